/*
 * Keeps file records in an SQLite table inside a private folder, with the stored files in a
 * subfolder of it. Every database call runs on one serial queue that owns the single named
 * connection. open() opens that connection, and the destructor or stop() closes it. Once the queue
 * has stopped, a sync that did not run makes the query return stoppedError. Reads decode each row
 * strictly, and the bulk read skips bad rows. Deletion removes the row in a transaction before it
 * removes the stored file.
 */
#include "records/file_storage_db.h"

#include "core/app_logger.h"
#include "core/app_paths.h"
#include "core/ids.h"
#include "core/serial_queue.h"
#include "records/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace tn {

namespace {

const QString kDomain = QStringLiteral("FileStorageDB");

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS file_record("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "userId TEXT NOT NULL, "
    "createdAt DATETIME NOT NULL, "
    "fileName TEXT NOT NULL, "
    "fileSize INTEGER NOT NULL, "
    "mimeType TEXT, "
    "storageKey TEXT NOT NULL UNIQUE)";
const char* const kSelectColumns = "SELECT id, userId, createdAt, fileName, fileSize, mimeType, storageKey FROM file_record";

// The driver's native code is used when it is numeric, else -1. An empty driver message is
// replaced by the context, so the error always carries text.
AppError sqlError(const QSqlError& error, const QString& context)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    QString text = error.text().trimmed();
    if (text.isEmpty()) {
        text = context;
    }
    return AppError::make(kDomain, numeric ? code : -1, text, context);
}

// Creates a missing folder owner-only; an existing folder is accepted as it is.
Result<void> ensureFolder(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        return {};
    }
    if (!AppPaths::ensurePrivateDir(path)) {
        return AppError::make(kDomain, -1, QStringLiteral("无法创建目录：") + path);
    }
    return {};
}

// Decodes one row of kSelectColumns. Every column but id and mimeType must be present and readable.
Result<FileRecord> decodeRow(const QSqlQuery& query)
{
    FileRecord r;
    // A null id stays unset; its text, which is empty in that case, still labels the error
    // messages.
    const QVariant id = query.value(0);
    if (!id.isNull()) {
        r.id = id.toLongLong();
    }
    const auto required = [&](int column) -> std::optional<QVariant> {
        QVariant v = query.value(column);
        return v.isNull() ? std::nullopt : std::optional<QVariant>(std::move(v));
    };
    const auto fail = [&](const QString& why) {
        // Every decode failure uses code -2, which sets it apart from the -1 that the setup and
        // stopped errors in this file use.
        return AppError::make(kDomain, -2, QStringLiteral("记录 id=%1 无法读取：%2").arg(id.toString(), why));
    };
    const auto userId = required(1);
    const auto createdAt = required(2);
    const auto fileName = required(3);
    const auto fileSize = required(4);
    const auto storageKey = required(6);
    if (!userId || !createdAt || !fileName || !fileSize || !storageKey) {
        return fail(QStringLiteral("必填列为 NULL"));
    }
    // Numbers are not a stored form of createdAt: only text is read.
    if (createdAt->typeId() != QMetaType::QString) {
        return fail(QStringLiteral("createdAt 不是文本"));
    }
    const auto when = parseStoredDate(createdAt->toString());
    if (!when) {
        return fail(QStringLiteral("createdAt 无法解析：") + createdAt->toString());
    }
    bool sizeOk = false;
    // The conversion's ok flag decides, not the value: a column that cannot convert fails the row
    // instead of giving 0.
    r.fileSize = fileSize->toLongLong(&sizeOk);
    if (!sizeOk) {
        return fail(QStringLiteral("fileSize 不是整数"));
    }
    r.userId = userId->toString();
    r.createdAt = *when;
    r.fileName = fileName->toString();
    const QVariant mime = query.value(5);
    if (!mime.isNull()) {
        r.mimeType = mime.toString();
    }
    r.storageKey = storageKey->toString();
    return r;
}

} // namespace

// The name and handle of the queue's database connection. The name is unique per store, so several
// stores can coexist in QSqlDatabase's global registry.
struct FileStorageDB::Connection {
    QString name;
    QSqlDatabase db;
};

FileStorageDB::FileStorageDB(QString directory, QString filesDirectory)
    : directory_(std::move(directory))
    , filesDirectory_(std::move(filesDirectory))
    , queue_(std::make_unique<SerialQueue>("tarnovelle.filedb"))
{
}

FileStorageDB::~FileStorageDB()
{
    // The connection must be closed and dropped on the thread that made it.
    queue_->sync([this] { closeConnection(); });
}

void FileStorageDB::stop()
{
    // The closing task is handed to the queue as it stops, so the connection is closed on the
    // queue's thread.
    queue_->stop([this] { closeConnection(); });
}

void FileStorageDB::closeConnection()
{
    if (!connection_) {
        return;
    }
    // The name is copied first, because removeDatabase must be called after the handle held in
    // connection_ is destroyed; otherwise Qt warns that the connection is still in use.
    const QString name = connection_->name;
    connection_->db.close();
    connection_.reset();
    QSqlDatabase::removeDatabase(name);
}

AppError FileStorageDB::stoppedError()
{
    return AppError::make(kDomain, -1, QStringLiteral("文件记录存储已关闭"));
}

QString FileStorageDB::defaultDirectory()
{
    const QString support = AppPaths::appSupport();
    return support.isEmpty() ? QString() : support + QStringLiteral("/db");
}

Result<std::shared_ptr<FileStorageDB>> FileStorageDB::openDefault()
{
    const QString dir = defaultDirectory();
    if (dir.isEmpty()) {
        return AppError::make(kDomain, -1, QStringLiteral("无法确定 Application Support 目录"));
    }
    return open(dir);
}

Result<std::shared_ptr<FileStorageDB>> FileStorageDB::open(const QString& directory)
{
    // The path is made absolute and cleaned, so the stored directories do not depend on a later
    // working directory.
    const QString dir = QDir::cleanPath(QDir(directory).absolutePath());
    if (auto made = ensureFolder(dir); !made) {
        return made.error();
    }
    const QString files = dir + QLatin1Char('/') + QLatin1String(FilesFolderName);
    if (auto made = ensureFolder(files); !made) {
        return made.error();
    }
    // The store exists before its connection opens, because the connection is made on the store's
    // own queue.
    std::shared_ptr<FileStorageDB> store(new FileStorageDB(dir, files));
    const QString databasePath = dir + QLatin1Char('/') + QLatin1String(DatabaseFileName);
    // This is checked before opening, since opening creates the file. Only a file that this call
    // created is made private.
    const bool newFile = !QFileInfo::exists(databasePath);
    if (auto opened = store->openConnection(databasePath); !opened) {
        return opened.error();
    }
    if (newFile) {
        AppPaths::makePrivateFile(databasePath);
    }
    return store;
}

Result<void> FileStorageDB::openConnection(const QString& databasePath)
{
    Result<void> result;
    queue_->sync([&] {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
            result = AppError::make(kDomain, -1, QStringLiteral("SQLite 驱动不可用（QSQLITE）"));
            return;
        }
        auto conn = std::make_unique<Connection>();
        conn->name = QStringLiteral("tarnovelle.filedb.") + newUuidUpper();
        conn->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn->name);
        conn->db.setDatabaseName(databasePath);
        // SQLite waits up to BusyTimeoutMs for another program's lock before it fails, since the
        // rows are written by another program.
        conn->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        // connection_ is set before the open, so closeConnection can remove the registered name
        // even when the open below fails.
        connection_ = std::move(conn);
        QSqlDatabase& db = connection_->db;
        if (!db.open()) {
            result = sqlError(db.lastError(), QStringLiteral("打开数据库失败：") + databasePath);
            return;
        }
        // Creating the table inside a transaction makes the schema step all-or-nothing, and a
        // failure rolls it back.
        if (!db.transaction()) {
            result = sqlError(db.lastError(), QStringLiteral("开始事务失败"));
            return;
        }
        QSqlQuery create(db);
        if (!create.exec(QString::fromLatin1(kCreateTable))) {
            result = sqlError(create.lastError(), QStringLiteral("创建表 file_record 失败"));
            db.rollback();
            return;
        }
        if (!db.commit()) {
            result = sqlError(db.lastError(), QStringLiteral("提交事务失败"));
            db.rollback();
        }
    });
    return result;
}

std::optional<QUrl> FileStorageDB::localFileURL(const QString& storageKey) const
{
    // joinChecked returns empty for a key it rejects. Only the key's length is logged, never its
    // text.
    const QString path = AppPaths::joinChecked(filesDirectory_, storageKey);
    if (path.isEmpty()) {
        logWarn(LogCategory::FileStorageDB, QStringLiteral("拒绝不安全的 storageKey（长度 %1）").arg(storageKey.size()));
        return std::nullopt;
    }
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(path);
}

Result<std::optional<FileRecord>> FileStorageDB::record(qint64 id) const
{
    // The result starts as an empty optional, so a query with no row gives success with no record
    // rather than an error.
    Result<std::optional<FileRecord>> result{std::optional<FileRecord>{}};
    const bool ran = queue_->sync([&] {
        QSqlQuery query(connection_->db);
        // Forward-only lets the driver skip caching rows, since each row is read once.
        query.setForwardOnly(true);
        if (!query.prepare(QString::fromLatin1(kSelectColumns) + QStringLiteral(" WHERE id = ?"))) {
            result = sqlError(query.lastError(), QStringLiteral("读取记录失败"));
            return;
        }
        query.addBindValue(id);
        if (!query.exec()) {
            result = sqlError(query.lastError(), QStringLiteral("读取记录失败"));
            return;
        }
        if (!query.next()) {
            return;
        }
        auto row = decodeRow(query);
        if (!row) {
            result = row.error();
            return;
        }
        result = std::optional<FileRecord>(std::move(row).value());
    });
    return ran ? result : stoppedError();
}

Result<std::vector<FileRecord>> FileStorageDB::allRecords() const
{
    Result<std::vector<FileRecord>> result{std::vector<FileRecord>{}};
    // The token is taken before the queued work, so a stop requested during a long read can break
    // the row loop.
    const std::stop_token stop = queue_->stopToken();
    const bool ran = queue_->sync([&] {
        QSqlQuery query(connection_->db);
        query.setForwardOnly(true);
        // The SQL order is a first pass. The stable sort below fixes the forms whose text order
        // differs, and it keeps id DESC among equal times.
        if (!query.exec(QString::fromLatin1(kSelectColumns) + QStringLiteral(" ORDER BY createdAt DESC, id DESC"))) {
            result = sqlError(query.lastError(), QStringLiteral("读取记录失败"));
            return;
        }
        std::vector<FileRecord> records;
        while (query.next()) {
            if (stop.stop_requested()) {
                result = stoppedError();
                return;
            }
            auto row = decodeRow(query);
            if (!row) {
                // Rows come from another program: one bad row must not hide all the others.
                logWarn(LogCategory::FileStorageDB, QStringLiteral("跳过无法读取的记录：") + row.error().description);
                continue;
            }
            records.push_back(std::move(row).value());
        }
        // next returns false both at the end and on an error, so the error is checked after the
        // loop.
        if (query.lastError().isValid()) {
            result = sqlError(query.lastError(), QStringLiteral("读取记录失败"));
            return;
        }
        // Text order equals time order only for one stored form; offsets and other ISO forms are
        // put in order here.
        std::stable_sort(records.begin(), records.end(),
                         [](const FileRecord& a, const FileRecord& b) { return a.createdAt > b.createdAt; });
        result = std::move(records);
    });
    return ran ? result : stoppedError();
}

Result<bool> FileStorageDB::deleteRecord(qint64 id)
{
    // The row is read first for its storageKey. A missing id gives false, with nothing deleted.
    auto found = record(id);
    if (!found) {
        return found.error();
    }
    if (!found.value()) {
        return false;
    }
    const QString storageKey = found.value()->storageKey;

    // The row goes first: a failure then leaves the row and its file together.
    Result<void> deleted;
    const bool ran = queue_->sync([&] {
        QSqlDatabase& db = connection_->db;
        if (!db.transaction()) {
            deleted = sqlError(db.lastError(), QStringLiteral("开始事务失败"));
            return;
        }
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("DELETE FROM file_record WHERE id = ?"))) {
            deleted = sqlError(query.lastError(), QStringLiteral("删除记录失败"));
            db.rollback();
            return;
        }
        query.addBindValue(id);
        if (!query.exec()) {
            deleted = sqlError(query.lastError(), QStringLiteral("删除记录失败"));
            // finish releases the statement before the transaction ends, so no active statement is
            // left at rollback or commit.
            query.finish();
            db.rollback();
            return;
        }
        query.finish();
        if (!db.commit()) {
            deleted = sqlError(db.lastError(), QStringLiteral("提交事务失败"));
            db.rollback();
        }
    });
    if (!ran) {
        return stoppedError();
    }
    if (!deleted) {
        return deleted.error();
    }
    // The file is removed only after the commit. A failure to remove it is only logged, and the
    // call still returns true.
    removeStoredItem(storageKey);
    return true;
}

void FileStorageDB::removeStoredItem(const QString& storageKey) const
{
    if (!AppPaths::isPlainName(storageKey)) {
        logWarn(LogCategory::FileStorageDB, QStringLiteral("storageKey 不是单个文件名，不删除任何文件（长度 %1）").arg(storageKey.size()));
        return;
    }
    const QString path = filesDirectory_ + QLatin1Char('/') + storageKey;
    const QFileInfo info(path);
    // removed starts as true, so a key with nothing on disk counts as done and logs nothing.
    bool removed = true;
    if (info.isSymLink()) {
        removed = QFile::remove(path); // the link itself, never its target
    } else if (info.isDir()) {
        removed = QDir(path).removeRecursively(); // does not follow links inside
    } else if (info.exists()) {
        removed = QFile::remove(path);
    }
    if (!removed) {
        logWarn(LogCategory::FileStorageDB, QStringLiteral("删除存储文件失败：") + storageKey);
    }
}

} // namespace tn
