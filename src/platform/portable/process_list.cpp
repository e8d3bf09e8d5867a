#include "platform/portable/process_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <memory>

std::vector<std::string> runningProcessNames(uid_t owner)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    if (!proc)
        return names;
    while (dirent *entry = readdir(proc.get())) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        struct stat status {};
        if (::stat(("/proc/" + pid).c_str(), &status) != 0 || status.st_uid != owner)
            continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        if (comm && std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}
