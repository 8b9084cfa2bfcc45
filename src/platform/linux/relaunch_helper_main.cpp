// tarnovelle-relaunch: starts the application again once the process that asked for it has ended.
//
//   tarnovelle-relaunch [--initial-delay-ms N] [--poll-ms N] PID PROGRAM [ARGS...]
//
// PID is a number from 1 to the largest process id; anything else ends it with status 2.
// The updater starts it, detached, just before the old version quits. It leaves the old process's
// session and streams (so closing a terminal cannot take it down, and nothing it or the new instance
// prints goes to a closed pipe), waits N ms (2000 by default), then waits for PID to end — through a
// pidfd, which names exactly that process, else by probing with kill(PID, 0) every poll interval
// (500 ms by default) — and executes PROGRAM with ARGS in its place. No shell is involved.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

void sleepMs(long ms)
{
    if (ms <= 0) {
        return;
    }
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0 || errno == EPERM;
}

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void detachStreams()
{
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) {
            close(null);
        }
    }
}

bool parseNumber(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0) {
        return false;
    }
    out = v;
    return true;
}

// A process id: 1 up to the largest pid_t (a larger number would wrap around to another process).
bool parseProcessId(const char* text, pid_t& out)
{
    long value = 0;
    if (!parseNumber(text, value) || value < 1 || value > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    out = static_cast<pid_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long initialDelayMs = 2000;
    long pollMs = 500;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        long* target = option == "--initial-delay-ms" ? &initialDelayMs : option == "--poll-ms" ? &pollMs : nullptr;
        if (!target) {
            break;
        }
        if (!parseNumber(argv[i + 1], *target)) {
            return 2;
        }
    }
    pid_t pid = 0;
    if (argc - i < 2 || !parseProcessId(argv[i], pid)) {
        return 2;
    }
    char** program = argv + i + 1;

    // Opened before anything else, while the old process is most likely still there: from now on the
    // descriptor names that process and no later one that might reuse its number.
    const int pidfd = openPidfd(pid);
    const bool alreadyGone = pidfd < 0 && errno == ESRCH;
    setsid();
    signal(SIGHUP, SIG_IGN);
    detachStreams();

    sleepMs(initialDelayMs);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        close(pidfd);
    } else if (!alreadyGone) {
        while (alive(pid)) {
            sleepMs(pollMs > 0 ? pollMs : 1);
        }
    }
    signal(SIGHUP, SIG_DFL);
    execv(program[0], program);
    return 127;
}
