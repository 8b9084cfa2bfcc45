#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tn {

// Turns SIGINT, SIGTERM and SIGHUP into a callback on the main thread, so that a request to end the
// process takes the application's own quit path. The signal handler only writes the signal number into
// a pipe; a socket notifier reads it on the main thread. One instance per process; the previous
// handlers come back when it is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be set up (the signals then keep their defaults).
    bool isInstalled() const { return installed_; }

private:
    void readPending();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace tn
