#pragma once

#include "capture/capture_file_name.h"
#include "core/app_error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

namespace tn {

// The one private folder for everything the application writes only so that it can be sent: copied
// images, long copied texts, text uploads, processed screenshots. Clipboard content may be a password,
// so nothing of it lands in a shared temporary folder:
//
// - The folder is $XDG_RUNTIME_DIR/tarnovelle (per user, in memory, cleared at logout), else
//   <temp>/tarnovelle-<uid>; either is used only when it is a real folder of this user, and is made
//   owner-only (0700). When neither can be had, a fresh owner-only folder is made under <temp>.
// - Files are created owner-only (0600) and exclusively: a name that is taken is never replaced; the
//   name maker is asked for another name (a capture name has a new short id each time).
// - A file is the property of the send that reads it: whoever ends that send calls release(), which
//   deletes only files that lie directly in this folder. A file of this store posted to the content
//   router ("didReceiveFileURL") is released by the router once its send has ended. Files the user
//   handed in are never touched.
// - sweep() at start removes what an earlier run left behind.
//
// Thread-safe: the folder is prepared once under a lock; writes and deletes need none.
class PrivateTempStore {
public:
    static constexpr int maxNameAttempts = 16;

    // The application's store, in the preferred folder.
    static PrivateTempStore& shared();
    // $XDG_RUNTIME_DIR/tarnovelle when XDG_RUNTIME_DIR names a folder, else <temp>/tarnovelle-<uid>.
    static QString preferredRoot();

    // A store in rootPath (tests give a folder of their own); the folder is made on first use.
    explicit PrivateTempStore(QString rootPath = preferredRoot());
    PrivateTempStore(const PrivateTempStore&) = delete;
    PrivateTempStore& operator=(const PrivateTempStore&) = delete;

    // The folder in use, prepared on first call; empty when no private folder could be made.
    QString root();

    // Writes bytes to a new file whose name makeName gives; a taken name is retried with the next name
    // makeName gives. Returns the file's path, or the error (the folder, the name or the write).
    Result<QString> writeFile(const std::function<QString()>& makeName, const QByteArray& bytes);
    // The same, named by makeCaptureFileName with the extension.
    Result<QString> writeCaptureFile(const QString& extension, const QByteArray& bytes,
                                     const CaptureNameSource& names = CaptureNameSource::system());

    // The path is a file directly in this store's folder (and no symbolic link).
    bool owns(const QString& path);
    // Deletes the file when this store owns it; anything else is left alone. Failures are ignored.
    void release(const QString& path);
    // Deletes every file directly in the folder; returns how many were deleted.
    int sweep();

private:
    QString prepareLocked();

    std::mutex mutex_;
    const QString requestedRoot_;
    QString root_;        // the folder in use, once prepared
    bool prepared_ = false;
};

} // namespace tn
