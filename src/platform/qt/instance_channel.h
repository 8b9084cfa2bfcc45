#pragma once

#include "core/durations.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;

namespace tn {

// One running application per user and settings folder. The first launch listens on a local socket in
// a folder only the user can enter; a later launch hands it its files (absolute local paths) and the
// request to show its window, then ends. A peer of another user is refused, as is anything that is not
// one short JSON line of local paths. Main thread only.
//
// The listening socket stays for the life of the channel: a connection that cannot be taken for want of
// descriptors (or memory) waits in the socket's backlog and is taken at a later try, and later launches
// still find this one.
//
// A socket that takes connections belongs to a running copy, answering or not (stopped, swapping, out of
// descriptors), and is never taken over; only one that refuses them, left by a copy that is gone, is. The
// listener holds a lock on "<socket>.lock" for its life, so of launches that come at the same moment one
// listens and the others hand their files to it.
struct InstanceChannelConfig {
    // After a failed accept, the next try comes this much later (the pending connection would wake the
    // channel at once, over and over, if it tried again as soon as it could).
    Ms acceptRetry{500};
    // How long a later launch waits for the running copy to answer.
    Ms answerWait{12000};
};

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    using Config = InstanceChannelConfig;

    // The largest request accepted, in bytes.
    static constexpr qint64 MaxRequestBytes = 64 * 1024;

    explicit InstanceChannel(QString socketPath, Config config = {}, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // "$XDG_RUNTIME_DIR/tarnovelle-instance/instance-<digest of the settings folder>" (the temporary
    // folder's "tarnovelle-instance-<uid>" without a runtime folder); the folder is claimed owner-only,
    // never through a symbolic link. When that name is taken by anything but a folder of this user, a
    // fresh owner-only folder in the temporary folder is used instead. Empty when neither can be had.
    static QString defaultSocketPath();

    enum class Launch {
        Run,        // this launch listens and runs (also when it cannot listen at all)
        HandedOver, // the running copy took the files: this launch ends
        Unanswered, // a copy runs but did not answer within answerWait (logged): this launch ends
    };
    // What a launch does: hands its files to the running copy, or else listens as the first. Blocks for
    // at most answerWait (it runs before the event loop starts).
    Launch launch(const QStringList& files);

    // Hands the files to a running instance and asks it to show its window; true when one took them.
    // Blocks for at most timeoutMs.
    bool forward(const QStringList& files, int timeoutMs = 3000);
    // Starts to listen, replacing a socket left behind by an instance that is gone. False when it cannot,
    // or when another copy holds the name.
    bool listen();
    bool isListening() const;

signals:
    // A later launch asked to show the window and open these files (absolute local paths, maybe none).
    void activationRequested(const QStringList& files);

private:
    enum class Handover { Taken, NobodyListens, NoAnswer };
    Handover handOver(const QStringList& files, const QDeadlineTimer& deadline) const;
    enum class Claim { Listening, Held, Failed };
    Claim claim();
    void acceptPending();
    void serve(int descriptor);
    void close();

    QString socketPath_;
    Config config_;
    int listener_ = -1;
    // The lock on the name, held while listening.
    int lock_ = -1;
    // The socket file made by the listener, so that only it is removed at the end.
    quint64 device_ = 0;
    quint64 inode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
    bool acceptFailing_ = false;
};

} // namespace tn
