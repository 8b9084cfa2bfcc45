#include "platform/linux/child_process_limits.h"

#include <csignal>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tn {

void applyChildProcessLimits(const ChildProcessLimits& limits) noexcept
{
    ::setpgid(0, 0);
    if constexpr (kChildAddressSpaceLimited) {
        const struct rlimit addressSpace{static_cast<rlim_t>(limits.addressSpaceBytes), static_cast<rlim_t>(limits.addressSpaceBytes)};
        ::setrlimit(RLIMIT_AS, &addressSpace);
    }
    if (limits.cpuSeconds > 0) {
        const struct rlimit cpu{static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(limits.cpuSeconds + 1)};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    const struct rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void closeInheritedDescriptors() noexcept
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
#endif
    // Kernels before 5.9: close what /proc lists.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    const int own = ::dirfd(dir);
    int fds[1024];
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = ::atoi(entry->d_name);
        if (fd > STDERR_FILENO && fd != own && count < 1024) {
            fds[count++] = fd;
        }
    }
    ::closedir(dir);
    for (int i = 0; i < count; ++i) {
        ::close(fds[i]);
    }
}

bool restrictWritesTo(const char* folder) noexcept
{
#if defined(SYS_landlock_create_ruleset) && defined(LANDLOCK_CREATE_RULESET_VERSION)
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        return false;
    }
    __u64 writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE
        | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
        | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
        | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
    if (abi >= 2) {
        writes |= LANDLOCK_ACCESS_FS_REFER;
    }
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
    if (abi >= 3) {
        writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
    }
#endif
    struct landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = writes;
    const int rulesetFd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
    if (rulesetFd < 0) {
        return false;
    }
    struct landlock_path_beneath_attr beneath{};
    beneath.allowed_access = writes;
    beneath.parent_fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool restricted = false;
    if (beneath.parent_fd >= 0
        && ::syscall(SYS_landlock_add_rule, rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0
        && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::syscall(SYS_landlock_restrict_self, rulesetFd, 0) == 0) {
        restricted = true;
    }
    if (beneath.parent_fd >= 0) {
        ::close(beneath.parent_fd);
    }
    ::close(rulesetFd);
    return restricted;
#else
    (void)folder;
    return false;
#endif
}

} // namespace tn
