#pragma once

namespace win {

// A job object that ends every process in it once its last handle closes:
// when its holder ends, however it ends (a crash, a kill from the task
// manager), the system closes the handle and the processes go too. The
// handle is not inherited, so the processes put in cannot keep the job open.
class KillOnCloseJob {
public:
    KillOnCloseJob();
    ~KillOnCloseJob();
    KillOnCloseJob(const KillOnCloseJob &) = delete;
    KillOnCloseJob &operator=(const KillOnCloseJob &) = delete;

    // Puts the running process `pid` into the job; false (with the system's
    // error left in GetLastError) when the job could not be made or the
    // process could not be put in.
    bool assign(unsigned long pid);

private:
    void *job_ = nullptr;
};

} // namespace win
