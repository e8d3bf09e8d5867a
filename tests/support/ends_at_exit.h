#pragma once

#include "platform/local_processes.h"

#include <QtGlobal>

namespace testing_support {

// A process the test started detached, ended when the test leaves however
// it leaves.
struct EndsAtExit {
    qint64 pid = 0;
    ~EndsAtExit()
    {
        const auto id = local_processes::Pid(pid);
        if (pid > 0 && local_processes::isRunning(id))
            local_processes::end(id, true);
    }
};

} // namespace testing_support
