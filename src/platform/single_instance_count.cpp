#include "platform/single_instance.h"

int countProgramInTasklist(std::string_view tasklistOutput)
{
    constexpr std::string_view imageName = "Tarvo.exe";
    int count = 0;
    for (auto at = tasklistOutput.find(imageName); at != std::string_view::npos;
         at = tasklistOutput.find(imageName, at + imageName.size()))
        ++count;
    return count;
}
