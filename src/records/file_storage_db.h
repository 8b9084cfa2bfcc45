#pragma once

#include "core/app_error.h"
#include "records/file_record.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tn {

class SerialQueue;

// The file-record store: "files.sqlite" with the table "file_record", and beside it the folder "Files"
// holding each record's stored file under its storage key.
//
// Every database access runs on the store's own serial queue, which owns the one connection (QtSql
// connections belong to the thread that made them). The calls themselves are synchronous and may come
// from any thread. Two stores on the same folder are two connections; a busy time-out lets them wait
// for each other instead of failing with "database is locked".
class FileStorageDB {
public:
    static constexpr const char* DatabaseFileName = "files.sqlite";
    static constexpr const char* FilesFolderName = "Files";
    static constexpr int BusyTimeoutMs = 5000;

    // Opens or creates the store in directory: the folder, "Files" and the table when missing.
    static Result<std::shared_ptr<FileStorageDB>> open(const QString& directory);
    // The same at the default location, <Application Support>/Tarnovelle/db.
    static Result<std::shared_ptr<FileStorageDB>> openDefault();
    // Empty when the platform gives no data location.
    static QString defaultDirectory();

    ~FileStorageDB();
    FileStorageDB(const FileStorageDB&) = delete;
    FileStorageDB& operator=(const FileStorageDB&) = delete;

    QString directory() const { return directory_; }
    QString filesDirectory() const { return filesDirectory_; }

    // The stored file (or folder) of a key, when one exists there. A key that is not one plain name,
    // or a symbolic link in "Files", gives nothing: nothing outside "Files" is ever handed out.
    std::optional<QUrl> localFileURL(const QString& storageKey) const;

    // The row with that id; nothing when there is none. An unreadable row is an error.
    Result<std::optional<FileRecord>> record(qint64 id) const;

    // Every readable row, newest createdAt first. Rows that cannot be read are skipped and logged.
    Result<std::vector<FileRecord>> allRecords() const;

    // Deletes the row (in a transaction), then its stored file. False when no row has that id.
    // A stored file that cannot be removed stays behind and is logged; a symbolic link is removed
    // itself, never its target; a key that is not one plain name touches no file.
    Result<bool> deleteRecord(qint64 id);

    // The application quits: a read of all records under way ends at its next row, calls waiting for the
    // store fail, the connection closes and the store's thread ends. Every later call fails.
    void stop();

private:
    struct Connection;
    FileStorageDB(QString directory, QString filesDirectory);
    Result<void> openConnection(const QString& databasePath);
    void closeConnection(); // on the queue
    static AppError stoppedError();
    void removeStoredItem(const QString& storageKey) const;

    const QString directory_;
    const QString filesDirectory_;
    std::unique_ptr<Connection> connection_; // used on queue_ only
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace tn
