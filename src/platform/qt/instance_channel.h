#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace tn {

// One running application per user and settings folder. The first launch listens on a local socket in
// a folder only the user can enter; a later launch hands it its files (absolute local paths) and the
// request to show its window, then ends. A peer of another user is refused, as is anything that is not
// one short JSON line of local paths. Main thread only.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // The largest request accepted, in bytes.
    static constexpr qint64 MaxRequestBytes = 64 * 1024;

    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // "$XDG_RUNTIME_DIR/tarnovelle-instance/instance-<digest of the settings folder>" (the temporary
    // folder's "tarnovelle-instance-<uid>" without a runtime folder); the folder is claimed owner-only,
    // never through a symbolic link. When that name is taken by anything but a folder of this user, a
    // fresh owner-only folder in the temporary folder is used instead. Empty when neither can be had.
    static QString defaultSocketPath();

    // Hands the files to a running instance and asks it to show its window; true when one took them.
    // Blocks for at most timeoutMs (it runs before the event loop starts).
    bool forward(const QStringList& files, int timeoutMs = 3000);
    // Starts to listen, replacing a socket left behind by an instance that is gone. False when it cannot.
    bool listen();
    bool isListening() const;

signals:
    // A later launch asked to show the window and open these files (absolute local paths, maybe none).
    void activationRequested(const QStringList& files);

private:
    void acceptPending();

    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace tn
