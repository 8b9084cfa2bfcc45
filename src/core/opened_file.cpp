/*
 * Opens a path as a regular file in three checks: stat or lstat on the name, a non-blocking open,
 * then fstat on the descriptor. The descriptor is wrapped in a shared OpenedFile that closes it on
 * destruction. A process-wide atomic counts live OpenedFile objects for openCount(). Reads go
 * through pread at explicit offsets and retry on EINTR, so the shared descriptor has no file
 * position for threads to contend over.
 */
#include "core/opened_file.h"

#include "core/process_limits.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn {

namespace {

AppError notRegular(const QString& path)
{
    return AppError::make(QStringLiteral("File"), OpenedFile::NotRegular,
                          QStringLiteral("不是普通文件：") + QFileInfo(path).fileName());
}

// Relaxed ordering: the count orders no other data, and readers take it as a snapshot.
std::atomic<int> openFiles{0};

} // namespace

int OpenedFile::openCount()
{
    return openFiles.load(std::memory_order_relaxed);
}

OpenedFile::OpenedFile(int fd, QString path, qint64 size)
    : fd_(fd)
    , path_(std::move(path))
    , size_(size)
{
    // Counted in the constructor, so handles made by adopt() count as well.
    openFiles.fetch_add(1, std::memory_order_relaxed);
}

OpenedFile::~OpenedFile()
{
    openFiles.fetch_sub(1, std::memory_order_relaxed);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<FileHandle> OpenedFile::open(const QString& path, Links links)
{
    const QByteArray name = QFile::encodeName(path);
    // The type first: a device is not opened at all (opening some has effects of its own).
    struct stat before {};
    // Follow uses stat, which reports the link's target; Refuse uses lstat, so a link in that
    // place shows as a link and is refused as not regular.
    const int looked = links == Links::Follow ? ::stat(name.constData(), &before) : ::lstat(name.constData(), &before);
    if (looked != 0) {
        return AppError::fromErrno(errno, QFileInfo(path).fileName());
    }
    if (!S_ISREG(before.st_mode)) {
        return notRegular(path);
    }
    // The name may name something else by now: the open neither waits nor follows where it must not,
    // and the descriptor's own type decides.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(name.constData(), flags);
    if (fd < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            // The process is short: what it starts meanwhile (a thread, a child process) gets the reserve.
            DescriptorReserve::shared().letGo();
        }
        // With O_NOFOLLOW, a link as the last component fails with ELOOP, and that is reported as
        // NotRegular, like the lstat check.
        return error == ELOOP ? notRegular(path) : AppError::fromErrno(error, QFileInfo(path).fileName());
    }
    struct stat st {};
    // The descriptor's own type decides. A name swapped for a FIFO or a folder between the lstat
    // and the open is refused and closed here, and the size comes from this fstat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(path);
    }
    return adopt(fd, path, static_cast<qint64>(st.st_size));
}

FileHandle OpenedFile::adopt(int fd, const QString& path, qint64 size)
{
    return FileHandle(new OpenedFile(fd, path, size));
}

QString OpenedFile::fileName() const
{
    return QFileInfo(path_).fileName();
}

qint64 OpenedFile::readAt(char* buffer, qint64 offset, qint64 length) const
{
    qint64 got = 0;
    while (got < length) {
        // pread may return fewer bytes than asked for. For example, with a length of 100, a first
        // call that gets 60 leads to a second call for 40 bytes at offset+60.
        const ssize_t n = ::pread(fd_, buffer + got, static_cast<size_t>(length - got), static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        // End of file ends the loop with a short count: 30 bytes left past the offset give 30 when
        // 100 were asked.
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

Result<QByteArray> OpenedFile::read(qint64 offset, qint64 length) const
{
    // A negative length gives an empty array, the read loop does not run, and the result is empty
    // bytes.
    QByteArray bytes(static_cast<qsizetype>(std::max<qint64>(length, 0)), Qt::Uninitialized);
    const qint64 got = readAt(bytes.data(), offset, bytes.size());
    if (got < 0) {
        // errno is still the value pread set, because readAt returns right after the failing call.
        return AppError::fromErrno(errno, fileName());
    }
    bytes.truncate(static_cast<qsizetype>(got));
    return bytes;
}

} // namespace tn
