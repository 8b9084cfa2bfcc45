/*
 * Unpacks a ZIP-based Office package, read from a file or from memory, into an existing folder
 * through libzip. Both public entry points open the archive read-only and pass it to
 * unpackArchive, which walks the entries in order, refuses names that could reach outside the
 * folder and entries that are neither files nor folders, and creates folders through descriptors
 * opened without following symbolic links. Each accepted file is streamed in 64 KiB chunks and
 * counted against its own cap and the package's total. With cutAtLimit an oversized part is cut at
 * its cap and named in cutParts; otherwise any cap overrun is an error.
 */
#include "documents/office_package_unpacker.h"

#include "core/unique_fd.h"

#include <QFile>

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tn {

namespace {

// The AppError codes failure attaches, so a caller can tell a refused name from a corrupt,
// oversized or cancelled package.
enum Code : int { Refused = 1, Corrupt = 2, TooLarge = 3, WriteFailed = 4, Cancelled = 5 };

AppError failure(Code code, const QString& reason)
{
    return AppError::make(QString::fromLatin1(OfficePackageUnpacker::Domain), code,
                          QStringLiteral("Office package could not be unpacked"), reason);
}

// zip_discard closes the read-only archive without writing anything back.
struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// Splits an entry name into its path components; empty when the name is refused.
std::vector<std::string> safeComponents(const std::string& name, bool* isDirectory, QString* reason)
{
    std::vector<std::string> parts;
    // An empty vector is how every refusal is signalled, always with reason set.
    if (name.empty()) {
        *reason = QStringLiteral("empty entry name");
        return {};
    }
    if (name.front() == '/') {
        *reason = QStringLiteral("absolute entry name");
        return {};
    }
    // A backslash is refused outright so that '/' is the only separator the walk below has to
    // police.
    if (name.find('\\') != std::string::npos) {
        *reason = QStringLiteral("backslash in entry name");
        return {};
    }
    *isDirectory = name.back() == '/';
    size_t start = 0;
    // Using <= lets the final component be taken even with no trailing '/'; a trailing '/' yields
    // an empty last part, which is dropped. For example "word//./document.xml" gives {"word",
    // "document.xml"}, while "a/../b" is refused.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            *reason = QStringLiteral("parent reference in entry name");
            return {};
        }
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    // A name such as "./" has only dropped parts, so it is refused like the others.
    if (parts.empty()) {
        *reason = QStringLiteral("entry name without a component");
    }
    return parts;
}

// Descends into (creating when missing) one folder below parent, never through a symbolic link.
UniqueFd enterFolder(int parent, const std::string& name)
{
    // EEXIST is accepted so that entries sharing a folder reuse it; O_NOFOLLOW makes an existing
    // symbolic link of that name fail to open instead of being entered.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return UniqueFd();
    }
    return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool writeAll(int fd, const char* data, size_t size)
{
    // Loops over partial writes, retrying only on EINTR.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Result<void> unpackArchive(zip_t* za, const QString& folder, const UnpackLimits& limits, const CancelToken& cancel,
                           QStringList* cutParts)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) {
        return failure(Corrupt, QStringLiteral("no central directory"));
    }
    // Checked before anything is written, so an archive with too many entries leaves the folder
    // untouched.
    if (count > limits.maxEntries) {
        return failure(TooLarge, QStringLiteral("too many entries: %1").arg(count));
    }
    // Every later path is resolved relative to this descriptor and the ones below it, so the
    // folder path is looked up only once.
    const UniqueFd root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        return AppError::fromErrno(errno, folder);
    }

    qint64 total = 0;
    std::vector<char> chunk(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancel.isCancelled()) {
            return failure(Cancelled, QStringLiteral("cancelled"));
        }
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
        if (rawName == nullptr) {
            return failure(Corrupt, QStringLiteral("unreadable entry name"));
        }
        const std::string name(rawName);
        bool isDirectory = false;
        QString reason;
        const std::vector<std::string> parts = safeComponents(name, &isDirectory, &reason);
        if (parts.empty()) {
            return failure(Refused, reason);
        }

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // The Unix mode lives in the upper 16 bits; a type of 0 is taken as a plain file, and
        // links, devices or pipes are refused.
        if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const mode_t type = (attributes >> 16) & S_IFMT;
            if (type == S_IFDIR) {
                isDirectory = true;
            } else if (type != 0 && type != S_IFREG) {
                return failure(Refused, QStringLiteral("entry is not a regular file: ") + QString::fromStdString(name));
            }
        }

        // Only the parts the readers use are written, each under its own cap.
        QString part;
        // The cleaned name joined by '/', e.g. "word/document.xml", is what partLimit and cutParts
        // see.
        for (const std::string& component : parts) {
            part += (part.isEmpty() ? QString() : QStringLiteral("/")) + QString::fromStdString(component);
        }
        // Without partLimit every file is written and only the package total bounds it.
        qint64 partCap = limits.maxTotalBytes;
        if (limits.partLimit) {
            // With partLimit, folder entries are skipped too; the folders a kept file needs are
            // created on its own walk below.
            const std::optional<qint64> cap = isDirectory ? std::nullopt : limits.partLimit(part);
            if (!cap) {
                continue;
            }
            partCap = *cap;
        }

        // Walk (and create) the folders; the last component is the file unless the entry is a folder.
        const size_t folderCount = isDirectory ? parts.size() : parts.size() - 1;
        UniqueFd current;
        int dirFd = root.get();
        for (size_t k = 0; k < folderCount; ++k) {
            UniqueFd next = enterFolder(dirFd, parts[k]);
            if (!next.valid()) {
                return failure(WriteFailed, QStringLiteral("cannot create folder for ") + QString::fromStdString(name));
            }
            current = std::move(next);
            dirFd = current.get();
        }
        if (isDirectory) {
            continue;
        }

        zip_stat_t st;
        zip_stat_init(&st);
        // The claimed size is only trusted for an early refusal when cutting is off; when cutting,
        // the real bytes decide below.
        if (!limits.cutAtLimit && zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
            && (st.size > static_cast<zip_uint64_t>(limits.maxTotalBytes - total)
                || st.size > static_cast<zip_uint64_t>(partCap))) {
            return failure(TooLarge, QStringLiteral("unpacked size over the cap"));
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(za, index, 0));
        if (!entry) {
            return failure(Corrupt, QStringLiteral("cannot open entry ") + QString::fromStdString(name) + QStringLiteral(": ")
                                        + QString::fromUtf8(zip_strerror(za)));
        }
        // O_TRUNC means a duplicate entry name overwrites the earlier file, and O_NOFOLLOW refuses
        // a symbolic link in its place.
        const UniqueFd out(::openat(dirFd, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) {
            return failure(WriteFailed, QStringLiteral("cannot create ") + QString::fromStdString(name));
        }
        // The claimed size above may be a lie: what is actually unpacked counts.
        qint64 partBytes = 0;
        for (;;) {
            if (cancel.isCancelled()) {
                return failure(Cancelled, QStringLiteral("cancelled"));
            }
            // got 0 is the entry's end; a negative value is a decompression or CRC error reported
            // by libzip.
            const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
            if (got < 0) {
                return failure(Corrupt, QStringLiteral("cannot read entry ") + QString::fromStdString(name) + QStringLiteral(": ")
                                            + QString::fromUtf8(zip_file_strerror(entry.get())));
            }
            if (got == 0) {
                break;
            }
            // What is left of the part's cap and of the package's.
            const qint64 room = std::min(partCap - partBytes, limits.maxTotalBytes - total);
            if (got > room) {
                if (!limits.cutAtLimit) {
                    return failure(TooLarge, QStringLiteral("unpacked size over the cap"));
                }
                if (room > 0 && !writeAll(out.get(), chunk.data(), static_cast<size_t>(room))) {
                    return failure(WriteFailed, QStringLiteral("cannot write ") + QString::fromStdString(name));
                }
                // partBytes is not advanced because the break ends this part; only the package
                // total carries over.
                total += std::max<qint64>(room, 0);
                if (cutParts) {
                    cutParts->append(part);
                }
                break;
            }
            total += got;
            partBytes += got;
            if (!writeAll(out.get(), chunk.data(), static_cast<size_t>(got))) {
                return failure(WriteFailed, QStringLiteral("cannot write ") + QString::fromStdString(name));
            }
        }
    }
    return Result<void>::success();
}

} // namespace

Result<void> OfficePackageUnpacker::unpackFile(const QString& packagePath, const QString& folder,
                                              const UnpackLimits& limits, const CancelToken& cancel, QStringList* cutParts)
{
    int err = 0;
    // On failure zip_open sets only an integer code, which is turned into libzip's text here.
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(QFile::encodeName(packagePath).constData(), ZIP_RDONLY, &err));
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return failure(Corrupt, reason);
    }
    return unpackArchive(za.get(), folder, limits, cancel, cutParts);
}

Result<void> OfficePackageUnpacker::unpackBuffer(const QByteArray& package, const QString& folder,
                                                const UnpackLimits& limits, const CancelToken& cancel,
                                                QStringList* cutParts)
{
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 libzip does not free the buffer, so package must stay alive while the archive
    // is read.
    zip_source_t* source = zip_source_buffer_create(package.constData(), static_cast<zip_uint64_t>(package.size()), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return failure(Corrupt, QStringLiteral("cannot read the package"));
    }
    std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        // A source whose open failed still belongs to the caller; after a successful open,
        // zip_discard frees it with the archive.
        zip_source_free(source);
        zip_error_fini(&error);
        return failure(Corrupt, reason);
    }
    zip_error_fini(&error);
    return unpackArchive(za.get(), folder, limits, cancel, cutParts);
}

} // namespace tn
