#include "platform/linux/child_process_limits.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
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

namespace {

// The architecture whose system calls the filter knows; clone takes its flags first on each of them.
#if defined(__x86_64__)
constexpr __u32 kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr __u32 kAuditArch = AUDIT_ARCH_RISCV64;
#else
constexpr __u32 kAuditArch = 0;
#endif

bool filterNewProcesses() noexcept
{
#if defined(SECCOMP_MODE_FILTER) && defined(SYS_clone)
    if (kAuditArch == 0) {
        return false;
    }
#ifdef SECCOMP_RET_KILL_PROCESS
    constexpr __u32 kForeign = SECCOMP_RET_KILL_PROCESS;
#else
    constexpr __u32 kForeign = SECCOMP_RET_KILL;
#endif
    constexpr __u32 kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    // The low half of clone's first argument holds CLONE_THREAD.
    constexpr __u32 kFlagsLow = offsetof(struct seccomp_data, args) + (__BYTE_ORDER == __LITTLE_ENDIAN ? 0 : 4);
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kForeign), // another architecture's calls (32-bit ones on x86-64)
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __x86_64__
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1), // the x32 calls
        BPF_STMT(BPF_RET | BPF_K, kForeign),
#endif
#ifdef SYS_clone3
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
#endif
#ifdef SYS_fork
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
#endif
#ifdef SYS_vfork
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
#endif
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer's check stops the process's threads from a tracer it starts through clone with
        // CLONE_UNTRACED (which no way of starting a program uses): let it through in that build.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_UNTRACED, 1, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
#endif
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const struct sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    return false;
#endif
}

} // namespace

bool forbidNewProcesses() noexcept
{
    if (filterNewProcesses()) {
        return true;
    }
    const struct rlimit none{0, 0};
    return ::setrlimit(RLIMIT_NPROC, &none) == 0;
}

} // namespace tn
