#include "platform/win/kill_on_close_job.h"

#include <windows.h>

namespace win {

KillOnCloseJob::KillOnCloseJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return;
    }
    job_ = job;
}

KillOnCloseJob::~KillOnCloseJob()
{
    if (job_)
        CloseHandle(job_);
}

bool KillOnCloseJob::assign(unsigned long pid)
{
    if (!job_)
        return false;
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const bool ok = AssignProcessToJobObject(job_, process);
    const DWORD error = GetLastError();
    CloseHandle(process);
    SetLastError(error);
    return ok;
}

} // namespace win
