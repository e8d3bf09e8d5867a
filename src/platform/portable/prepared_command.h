#pragma once

#include "platform/crash_guard.h"

#include <QStringList>

#include <string>
#include <vector>

// A crash action that runs `program` with `arguments` in this process's
// environment and waits a bounded time for it, its argument vector prepared
// in memory now. Only _Fork, execve, waitpid, nanosleep and _exit, all
// async-signal-safe.
class PreparedCommand : public CrashAction {
public:
    PreparedCommand(const QString &program, const QStringList &arguments);
    void run() noexcept override;

private:
    std::vector<std::string> strings_;
    std::vector<char *> argv_;
};
