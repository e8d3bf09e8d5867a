/*
 * Reduces this process to the relay's minimum rights in a fixed order: trim the capability
 * bounding set, keep capabilities across the id change, clear supplementary groups, change group
 * and user ids, and set the effective and permitted sets to the two kept capabilities. Then the
 * process flags and the parent-death signal are set. The first step that fails stops the sequence
 * and names itself in `error`.
 */
#include "privileges.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tun_helper {
namespace {

constexpr uid_t nobody = 65534;
constexpr int kept[] = { CAP_NET_ADMIN, CAP_NET_BIND_SERVICE };

// Writes the step name and the current errno text into `error` and returns false, so callers can
// return its result directly.
bool failed(std::string &error, const char *step)
{
    error = std::string(step) + ": " + std::strerror(errno);
    return false;
}

bool isKept(int capability)
{
    for (const int keep : kept)
        if (keep == capability)
            return true;
    return false;
}

} // namespace

bool keepOnlyRelayRights(std::string &error)
{
    const pid_t parent = getppid();
    // The bounding set first: dropping from it needs CAP_SETPCAP, which goes below.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        // EINVAL is passed over, so a capability number this kernel does not know does not stop
        // the loop.
        if (!isKept(capability) && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL)
            return failed(error, "capability bounding set");
    }
    // Without this, the change to a nonzero user id below would clear the permitted set before
    // capset could keep the two capabilities.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return failed(error, "keep capabilities");
    if (setgroups(0, nullptr) != 0)
        return failed(error, "groups");
    // In a user namespace without "nobody" the ids stay; the rights still go.
    if (setresgid(nobody, nobody, nobody) != 0 && errno != EINVAL)
        return failed(error, "group id");
    if (setresuid(nobody, nobody, nobody) != 0 && errno != EINVAL)
        return failed(error, "user id");

    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Only effective and permitted get the kept bits; inheritable stays empty.
    for (const int keep : kept) {
        data[CAP_TO_INDEX(keep)].effective |= CAP_TO_MASK(keep);
        data[CAP_TO_INDEX(keep)].permitted |= CAP_TO_MASK(keep);
    }
    if (syscall(SYS_capset, &header, data) != 0)
        return failed(error, "capabilities");
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return failed(error, "process flags");
    // Set last: a change of ids clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return failed(error, "parent death signal");
    // If the parent exited before the death signal was set, that signal never comes; a changed
    // parent id shows this, and it is reported as ESRCH.
    if (getppid() != parent) {
        errno = ESRCH;
        return failed(error, "parent");
    }
    return true;
}

} // namespace tun_helper
