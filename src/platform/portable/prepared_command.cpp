#include "platform/portable/prepared_command.h"

#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

extern char **environ;

namespace {

// How long a crash waits for the command: long enough for a settings tool to
// start and write, short enough that a hung one does not hold the crash up.
constexpr int waitSteps = 100;
constexpr long stepNanoseconds = 20'000'000;

} // namespace

PreparedCommand::PreparedCommand(const QString &program, const QStringList &arguments)
{
    strings_.push_back(QFile::encodeName(program).toStdString());
    for (const QString &argument : arguments)
        strings_.push_back(argument.toStdString());
    for (std::string &text : strings_)
        argv_.push_back(text.data());
    argv_.push_back(nullptr);
}

void PreparedCommand::run() noexcept
{
    const pid_t child = ::_Fork();
    if (child < 0)
        return;
    if (child == 0) {
        ::execve(argv_[0], argv_.data(), environ);
        ::_exit(127);
    }
    for (int step = 0; step < waitSteps; ++step) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) != 0)
            return;
        const timespec pause{0, stepNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}
