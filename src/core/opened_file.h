#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

namespace tn {

class OpenedFile;
// A file opened once for a send, shared by every step that reads it; closed with the last of them.
using FileHandle = std::shared_ptr<const OpenedFile>;

// A regular file open for reading. Everything sent of a file is read through this one descriptor, never by
// opening its name again: a name that is swapped for a link, a FIFO or another file after the open changes
// nothing that is sent. Reads are positioned, so any thread may read at any offset.
class OpenedFile {
public:
    // Whether a symbolic link as the path's last component is followed (a file the user named) or refused
    // (a file the application found or wrote itself).
    enum class Links { Follow, Refuse };

    // The code of the error (domain "File") for a path that names no regular file: a FIFO, a device, a
    // socket, a folder, or a link where links are refused.
    static constexpr int NotRegular = -2;

    // Opens the path without waiting for anything: the type is looked at first, so a device is never
    // opened, and the open does not block (a FIFO put in the file's place meanwhile is taken without a
    // writer and then refused). Only a regular file comes back; errors of the file system come as errno. An
    // open that finds the process short of descriptors (EMFILE, ENFILE, ENOMEM) lets the descriptor reserve go.
    static Result<FileHandle> open(const QString& path, Links links);
    // Takes over a descriptor that the caller opened and checked to be a regular file of `size` bytes
    // (`path` names it); the handle closes it.
    static FileHandle adopt(int fd, const QString& path, qint64 size);

    // How many are open in this process now: the descriptors that sends hold, waiting or under way.
    static int openCount();

    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // The name the file was opened by, for the names shown and sent and for log lines; never opened again.
    const QString& path() const { return path_; }
    QString fileName() const;
    // The size when it was opened (or checked): what a send takes of it.
    qint64 size() const { return size_; }

    // Reads up to `length` bytes at `offset` into `buffer`: the count read, fewer only at the end of the
    // file, or -1 with errno set.
    qint64 readAt(char* buffer, qint64 offset, qint64 length) const;
    // The same into a byte array; the error of the read when it fails.
    Result<QByteArray> read(qint64 offset, qint64 length) const;

private:
    OpenedFile(int fd, QString path, qint64 size);

    const int fd_;
    const QString path_;
    const qint64 size_;
};

} // namespace tn

Q_DECLARE_METATYPE(tn::FileHandle)
