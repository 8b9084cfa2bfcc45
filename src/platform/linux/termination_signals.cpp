/*
 * Turns SIGINT, SIGTERM and SIGHUP into callback calls on the object's thread through a
 * socketpair. The handler only writes the signal number as one byte, and a QSocketNotifier on the
 * other end runs readPending, which calls the callback once per byte. The descriptors and the
 * previous handlers are file-level, so only one instance at a time can install.
 */
#include "platform/linux/termination_signals.h"

#include "core/app_logger.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int pipeFds[2] = {-1, -1};
struct sigaction previous[3];

// Only write is called here, and errno is restored so the interrupted code sees its own value; if
// the non-blocking socket is full, the byte is dropped.
void onSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignalCallback, QObject* parent)
    : QObject(parent)
    , onSignal_(std::move(onSignalCallback))
{
    // A second instance finds the pair already open, installs nothing and only logs a warning.
    if (pipeFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        logWarn(QStringLiteral("App"), QStringLiteral("无法接管退出信号"));
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &previous[i]);
    }
    installed_ = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!installed_) {
        return;
    }
    // The old handlers are restored before the descriptors close, so a late signal cannot write to
    // a closed or reused descriptor.
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &previous[i], nullptr);
    }
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    ssize_t n;
    // The read is non-blocking, so the loop ends once the socket is empty instead of blocking the
    // thread.
    while ((n = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (onSignal_) {
                onSignal_(bytes[i]);
            }
        }
    }
}

} // namespace tn
