#pragma once

#include <QtGlobal>

namespace tn {

// An AddressSanitizer build reserves terabytes of shadow memory at start, so there the address space of a
// child is left unlimited (its other limits stay).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kChildAddressSpaceLimited = false;
#else
inline constexpr bool kChildAddressSpaceLimited = true;
#endif

// What a child process that reads untrusted input may use. The limits are set soft and hard alike, so
// the child cannot raise them again.
struct ChildProcessLimits {
    quint64 addressSpaceBytes = 1ULL << 30;
    // CPU time: SIGXCPU once it is used up, SIGKILL a second later; 0: not limited.
    quint64 cpuSeconds = 0;
};

// For a child between fork and exec (it calls only async-signal-safe functions): puts the child in a
// process group of its own (so that killing the group ends whatever it started), applies the limits,
// forbids core dumps and has the child killed when the thread that started it ends.
void applyChildProcessLimits(const ChildProcessLimits& limits) noexcept;

// Closes every file descriptor above standard error (those a program inherited by mistake).
void closeInheritedDescriptors() noexcept;

// Lets this process (and what it starts) create, change or remove files only under folder; reading is
// not restricted. False where the kernel offers no such restriction (Landlock) or it could not be set.
bool restrictWritesTo(const char* folder) noexcept;

// Keeps this process (and whatever it executes) from starting another process: fork, vfork and clone
// without CLONE_THREAD fail with EPERM, while threads may still be started; clone3, whose flags a filter
// cannot read, fails with ENOSYS, so that the C library starts its threads through clone. Where the
// kernel offers no such filter (seccomp), a process limit of 0 stands in, which binds no privileged
// user and keeps threads from starting too. False when neither could be set. In an AddressSanitizer
// build, the filter lets LeakSanitizer's tracer start, so that the process can still check for leaks.
bool forbidNewProcesses() noexcept;

} // namespace tn
