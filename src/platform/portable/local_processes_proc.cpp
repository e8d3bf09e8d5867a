/*
 * Finds which local processes listen on a loopback TCP port, and inspects or signals processes by
 * pid, reading only Linux's /proc. listenersOnLoopback first collects the inodes of matching
 * listening sockets from /proc/net/tcp and tcp6. It then scans every readable /proc/PID/fd for
 * links to those sockets. Inodes that no visible process holds add one empty Listener. startTime
 * and isRunning parse /proc/PID/stat, and end sends SIGTERM or SIGKILL.
 */
#include "platform/local_processes.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace local_processes {

namespace {

// The state column of /proc/net/tcp prints the listening state as this hex code.
constexpr const char *listenState = "0A";

// /proc/net/tcp* print each 32-bit word of an address as the kernel holds it
// (network order) read as a native integer.
std::uint32_t hexWord(const std::string &text)
{
    return std::uint32_t(std::stoul(text, nullptr, 16));
}

bool takesLoopbackV4(const std::string &address)
{
    const std::uint32_t word = hexWord(address);
    return word == htonl(INADDR_LOOPBACK) || word == htonl(INADDR_ANY);
}

// Every address (::), or 127.0.0.1 and 0.0.0.0 mapped into IPv6.
bool takesLoopbackV6(const std::string &address)
{
    // An IPv6 address is printed as 32 hex digits, four words of eight.
    if (address.size() != 32)
        return false;
    std::array<std::uint32_t, 4> words{};
    for (size_t i = 0; i < 4; ++i)
        words[i] = hexWord(address.substr(i * 8, 8));
    if (words[0] != 0 || words[1] != 0)
        return false;
    if (words[2] == 0 && words[3] == 0)
        return true;
    // A third word of ffff marks an IPv4-mapped address, whose fourth word is then tested like an
    // IPv4 one.
    return words[2] == htonl(0xffff) && (words[3] == htonl(INADDR_LOOPBACK) || words[3] == htonl(INADDR_ANY));
}

// The inodes of the listening sockets that take connections to 127.0.0.1:port.
std::set<std::string> listeningInodes(std::uint16_t port)
{
    std::set<std::string> inodes;
    const struct {
        const char *table;
        bool (*takesLoopback)(const std::string &);
    } tables[] = {{"/proc/net/tcp", takesLoopbackV4}, {"/proc/net/tcp6", takesLoopbackV6}};
    for (const auto &table : tables) {
        std::ifstream in(table.table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Lines with fewer than ten fields are skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.find(':');
            if (state != listenState || colon == std::string::npos)
                continue;
            try {
                // The port after the colon is plain hex, e.g. 1F90 for 8080. A malformed number
                // makes stoul throw, which skips just that line.
                if (hexWord(local.substr(colon + 1)) == port && table.takesLoopback(local.substr(0, colon)))
                    inodes.insert(inode);
            } catch (const std::exception &) {
            }
        }
    }
    return inodes;
}

bool isPidName(const char *name)
{
    return name[0] && std::isdigit(static_cast<unsigned char>(name[0]));
}

// The processes with one of `inodes` among their open files; what they
// hold is removed from `inodes`.
std::vector<Pid> holders(std::set<std::string> &inodes)
{
    std::set<std::string> found;
    std::vector<Pid> pids;
    std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    if (!proc)
        return pids;
    while (const dirent *process = readdir(proc.get())) {
        if (!isPidName(process->d_name))
            continue;
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        std::unique_ptr<DIR, int (*)(DIR *)> fds(opendir(fdFolder.c_str()), closedir);
        if (!fds)
            continue; // another user's process
        bool holds = false;
        while (const dirent *fd = readdir(fds.get())) {
            if (!isPidName(fd->d_name))
                continue;
            char target[64];
            // Socket links read as "socket:[12345]", from which inode "12345" is taken. readlink
            // does not null-terminate, so the returned length builds the string.
            const ssize_t length = readlink((fdFolder + '/' + fd->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            const std::string link(target, size_t(length));
            if (link.rfind("socket:[", 0) != 0 || link.back() != ']')
                continue;
            const std::string inode = link.substr(8, link.size() - 9);
            if (inodes.count(inode)) {
                found.insert(inode);
                holds = true;
            }
        }
        if (holds)
            pids.push_back(Pid(std::stoul(process->d_name)));
    }
    // Inodes are erased only after the whole scan, so a socket shared by several processes lists
    // each of them.
    for (const std::string &inode : found)
        inodes.erase(inode);
    return pids;
}

// The fields of /proc/PID/stat after the command name, which may itself
// hold spaces and parentheses: [0] is the state, [19] the start time.
std::vector<std::string> statFields(Pid pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return {};
    // The last ')' ends the command name even when the name itself contains one, so the rest
    // splits cleanly on spaces.
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return {};
    std::istringstream rest(text.substr(end + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

} // namespace

std::vector<Listener> listenersOnLoopback(std::uint16_t port)
{
    std::set<std::string> inodes = listeningInodes(port);
    std::vector<Listener> listeners;
    if (inodes.empty())
        return listeners;
    for (const Pid pid : holders(inodes)) {
        std::error_code error;
        // An exe link that cannot be read gives an empty path through the error code instead of an
        // exception.
        listeners.push_back({pid, std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error)});
    }
    if (!inodes.empty())
        listeners.push_back({}); // sockets whose owner this user cannot see
    return listeners;
}

std::optional<std::uint64_t> startTime(Pid pid)
{
    const std::vector<std::string> fields = statFields(pid);
    // fields[19] is the start time in clock ticks after boot. A process whose stat cannot be read,
    // or has too few fields, gives no value.
    if (fields.size() < 20)
        return std::nullopt;
    try {
        return std::stoull(fields[19]);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool isRunning(Pid pid)
{
    const std::vector<std::string> fields = statFields(pid);
    // Z is a zombie and X a dead task; a process whose stat cannot be read counts as not running.
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

bool end(Pid pid, bool force)
{
    // The pid > 0 test keeps kill from reaching process groups, which a pid of 0 or a negative pid
    // would signal.
    return pid > 0 && ::kill(pid_t(pid), force ? SIGKILL : SIGTERM) == 0;
}

} // namespace local_processes
