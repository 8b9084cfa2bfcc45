/*
 * Exercises FileStorageDB on a real SQLite file: opening creates the folder, its Files subfolder
 * and the table; reads decode each field and parse several stored date forms, returning records
 * newest first; unreadable rows are skipped and logged; stop ends a read under way and fails every
 * later call; deletes remove the row first and then its stored item, only inside Files. Rows come
 * from test::RawFileDb, as if written by another program, and two tests use threads to check the
 * store under concurrent reads, deletes and an outside lock.
 */
#include "records/file_storage_db.h"
#include "records/raw_file_db.h"
#include "support/files.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace tn;

namespace {

// The store folder is two levels below the temporary path and does not exist yet, so open must
// create the whole chain.
struct StoreTest : ::testing::Test {
    QTemporaryDir tmp;
    QString dir() const { return tmp.path() + QStringLiteral("/support/db"); }
    QString dbPath() const { return dir() + QStringLiteral("/files.sqlite"); }
    QString files() const { return dir() + QStringLiteral("/Files"); }

    // On failure the test goes on with a recorded, non-fatal failure that gives the store's error
    // description, and a null pointer is returned.
    std::shared_ptr<FileStorageDB> open()
    {
        auto store = FileStorageDB::open(dir());
        EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().description.toStdString());
        return store.ok() ? store.value() : nullptr;
    }
};

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

TEST_F(StoreTest, OpeningCreatesFoldersAndTableAndReopeningKeepsRows)
{
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(QFileInfo(files()).isDir());
    EXPECT_EQ(store->filesDirectory(), files());
    // Neither group nor others may read the database file.
    EXPECT_EQ(QFileInfo(dbPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    auto empty = store->allRecords();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
    {
        // The scope closes the raw connection before the store is closed and reopened, so the row
        // must come from the file itself.
        test::RawFileDb raw(dbPath());
        EXPECT_GT(raw.insert(QStringLiteral("2024-05-01 08:30:00.000"), QStringLiteral("a.pdf"), QStringLiteral("k1")), 0);
    }
    store.reset();
    store = open();
    auto rows = store->allRecords();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].storageKey, QStringLiteral("k1"));
}

TEST_F(StoreTest, OpeningFailsWhenTheFolderCannotBeMade)
{
    // A regular file named blocker makes any folder below it impossible to create.
    test::writeFile(tmp.path() + QStringLiteral("/blocker"));
    auto store = FileStorageDB::open(tmp.path() + QStringLiteral("/blocker/db"));
    ASSERT_FALSE(store.ok());
    EXPECT_FALSE(store.error().description.isEmpty());
}

TEST_F(StoreTest, RecordsComeNewestFirstWithEveryFieldDecoded)
{
    auto store = open();
    test::RawFileDb raw(dbPath());
    // Three stored forms: the documented one, ISO with "Z", and one with an offset that text order gets wrong.
    const qint64 oldest = raw.insert(QStringLiteral("2024-05-01 08:30:00.000"), QStringLiteral("old.pdf"), QStringLiteral("k1"),
                                     QVariant(), 42, QStringLiteral("u9"));
    raw.insert(QStringLiteral("2024-05-03T10:00:00Z"), QStringLiteral("new.pdf"), QStringLiteral("k2"));
    // The text 12:00 looks later than new.pdf's 10:00, but +08:00 makes it 04:00 UTC, so order
    // follows the parsed times.
    raw.insert(QStringLiteral("2024-05-03 12:00:00+08:00"), QStringLiteral("mid.pdf"), QStringLiteral("k3"));

    auto rows = store->allRecords();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 3u);
    EXPECT_EQ(rows.value()[0].fileName, QStringLiteral("new.pdf"));
    EXPECT_EQ(rows.value()[1].fileName, QStringLiteral("mid.pdf"));
    EXPECT_EQ(rows.value()[1].createdAt, utc("2024-05-03T04:00:00Z"));

    // Fields go id, userId, createdAt, fileName, fileSize, mimeType, storageKey; the NULL mime
    // type decodes to nullopt.
    FileRecord expected{oldest, QStringLiteral("u9"), utc("2024-05-01T08:30:00Z"), QStringLiteral("old.pdf"), 42,
                        std::nullopt, QStringLiteral("k1")};
    EXPECT_EQ(rows.value()[2], expected);
    auto one = store->record(oldest);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value(), expected);
    // An unknown id is a successful read of nothing, not an error.
    auto none = store->record(oldest + 100);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
}

TEST(StoredDate, ReadsTheDocumentedFormAndCommonIsoForms)
{
    const QDateTime t = utc("2024-05-01T08:30:00.250Z");
    // The stored form is UTC "yyyy-MM-dd HH:mm:ss.zzz", and it parses back to the same instant.
    EXPECT_EQ(formatStoredDate(t), QStringLiteral("2024-05-01 08:30:00.250"));
    EXPECT_EQ(parseStoredDate(formatStoredDate(t)), t);
    struct Case {
        const char* text;
        const char* expected; // nullptr: unreadable
    };
    // Text without an offset is read as UTC, and an offset is folded in: 10:30+02:00 is 08:30Z,
    // and 08:30-01:00 is 09:30Z. Empty text, words and out-of-range months or hours are
    // unreadable.
    const Case cases[] = {
        {"2024-05-01 08:30:00", "2024-05-01T08:30:00Z"},
        {"2024-05-01T08:30:00.250", "2024-05-01T08:30:00.250Z"},
        {"2024-05-01T10:30:00+02:00", "2024-05-01T08:30:00Z"},
        {"2024-05-01T08:30:00-01:00", "2024-05-01T09:30:00Z"},
        {"", nullptr},
        {"yesterday", nullptr},
        {"2024-13-01 08:30:00", nullptr},
        {"2024-05-01 25:30:00", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = parseStoredDate(QString::fromLatin1(c.text));
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, utc(c.expected)) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

TEST_F(StoreTest, UnreadableRowsAreSkippedAndLoggedNotHidingTheOthers)
{
    // Another program made the table without the NOT NULL constraints; it is kept as it is.
    QDir().mkpath(dir());
    {
        test::RawFileDb raw(dbPath());
        ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TABLE file_record(id INTEGER PRIMARY KEY AUTOINCREMENT, userId TEXT, "
                                            "createdAt DATETIME, fileName TEXT, fileSize INTEGER, mimeType TEXT, "
                                            "storageKey TEXT UNIQUE)")));
    }
    auto store = open();
    test::RawFileDb raw(dbPath());
    const QString date = QStringLiteral("2024-05-01 08:30:00.000");
    raw.insert(date, QStringLiteral("good.pdf"), QStringLiteral("k0"));
    // The id is kept to ask for this unreadable row directly later.
    const qint64 badDate = raw.insert(QStringLiteral("not a date"), QStringLiteral("a"), QStringLiteral("k1"));
    raw.insert(1714550400, QStringLiteral("b"), QStringLiteral("k2")); // a number is not the stored form
    // The remaining bad rows have a NULL date, a NULL file name, a NULL storage key and a text
    // file size; together with the two above that makes six.
    raw.insert(QVariant(), QStringLiteral("c"), QStringLiteral("k3"));
    raw.insert(date, QVariant(), QStringLiteral("k4"));
    raw.insert(date, QStringLiteral("e"), QVariant());
    raw.insert(date, QStringLiteral("f"), QStringLiteral("k6"), QVariant(), QStringLiteral("many"));

    // Capture starts after opening, so only messages from this read are counted.
    test::LogCapture log;
    auto rows = store->allRecords();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].fileName, QStringLiteral("good.pdf"));
    int skipped = 0;
    for (const QString& m : log.messages(QStringLiteral("FileStorageDB"))) {
        skipped += m.startsWith(QStringLiteral("跳过无法读取的记录")) ? 1 : 0;
    }
    // Each skipped row is logged once under the FileStorageDB category.
    EXPECT_EQ(skipped, 6);
    // One row asked for by id is an error, and so is its delete.
    EXPECT_FALSE(store->record(badDate).ok());
    EXPECT_FALSE(store->deleteRecord(badDate).ok());
}

// The application quits while the store reads many records: the read ends at its next row with an error,
// the rows after it never read; a call waiting behind it fails, and so does every call after the stop.
TEST_F(StoreTest, AStopEndsTheReadUnderWayAndFailsEveryCallAfterIt)
{
    auto store = open();
    {
        test::RawFileDb raw(dbPath());
        // Read newest first: an unreadable row (said as it is read), many good ones, another unreadable one.
        raw.insert(QStringLiteral("2030-01-01 00:00:00.000"), QStringLiteral("first"), QStringLiteral("bad-first"),
                   QStringLiteral("application/pdf"), QStringLiteral("many"));
        // The recursive query inserts 200000 good rows with keys k1 to k200000, dated between the
        // two unreadable rows.
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "INSERT INTO file_record(userId, createdAt, fileName, fileSize, mimeType, storageKey) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
            "SELECT 'u', '2025-01-01 00:00:00.000', 'n.pdf', 1, 'application/pdf', 'k' || i FROM n")));
        raw.insert(QStringLiteral("2020-01-01 00:00:00.000"), QStringLiteral("last"), QStringLiteral("bad-last"),
                   QStringLiteral("application/pdf"), QStringLiteral("many"));
    }
    test::LogCapture log;
    const auto skipped = [&] { return log.messages(QStringLiteral("FileStorageDB")).filter(QStringLiteral("跳过无法读取的记录")).size(); };
    std::optional<Result<std::vector<FileRecord>>> read;
    std::thread reader([&] { read = store->allRecords(); });
    // Waits up to 30 s for the first skip message, that is, until the read has passed its first
    // row.
    for (QDeadlineTimer deadline(30000); skipped() == 0 && !deadline.hasExpired();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::optional<Result<std::optional<FileRecord>>> behind;
    // Id 2 is the first generated row; this call is expected to wait behind the read that is still
    // running.
    std::thread waiter([&] { behind = store->record(2); });
    store->stop();
    reader.join();
    waiter.join();
    ASSERT_TRUE(read && behind);
    EXPECT_FALSE(read->ok());
    EXPECT_FALSE(behind->ok());
    // Only one skip means the read ended before it reached the last unreadable row.
    EXPECT_EQ(skipped(), 1);
    EXPECT_FALSE(store->record(2).ok());
    EXPECT_FALSE(store->allRecords().ok());
    EXPECT_FALSE(store->deleteRecord(2).ok());
    // Stopping deletes nothing; all 200002 rows are still in the file.
    EXPECT_EQ(test::RawFileDb(dbPath()).count(), 200002);
}

TEST_F(StoreTest, DuplicateStorageKeyIsRefused)
{
    auto store = open();
    test::RawFileDb raw(dbPath());
    EXPECT_GT(raw.insert(QStringLiteral("2024-05-01 08:30:00.000"), QStringLiteral("a"), QStringLiteral("same")), 0);
    // The table the store creates refuses a second row with the same storage key, and the raw
    // insert reports -1 with the constraint's error text.
    EXPECT_EQ(raw.insert(QStringLiteral("2024-05-02 08:30:00.000"), QStringLiteral("b"), QStringLiteral("same")), -1);
    EXPECT_TRUE(raw.lastError.contains(QStringLiteral("UNIQUE"))) << raw.lastError.toStdString();
}

TEST_F(StoreTest, DeleteRemovesRowThenStoredItem)
{
    auto store = open();
    test::RawFileDb raw(dbPath());
    const QString date = QStringLiteral("2024-05-01 08:30:00.000");
    // One key names a file, one names a folder with nested content, and one names an item that
    // does not exist on disk.
    const qint64 withFile = raw.insert(date, QStringLiteral("a.pdf"), QStringLiteral("a.pdf"));
    const qint64 withFolder = raw.insert(date, QStringLiteral("b"), QStringLiteral("bundle"));
    const qint64 missing = raw.insert(date, QStringLiteral("c.pdf"), QStringLiteral("gone.pdf"));
    test::writeFile(files() + QStringLiteral("/a.pdf"));
    QDir().mkpath(files() + QStringLiteral("/bundle/inner"));
    test::writeFile(files() + QStringLiteral("/bundle/inner/x.txt"));

    // localFileURL gives a URL only for an item that exists under Files, whether a file or a
    // folder.
    EXPECT_TRUE(store->localFileURL(QStringLiteral("a.pdf")).has_value());
    EXPECT_EQ(store->localFileURL(QStringLiteral("bundle")), QUrl::fromLocalFile(files() + QStringLiteral("/bundle")));
    EXPECT_FALSE(store->localFileURL(QStringLiteral("gone.pdf")).has_value());

    // An unknown id deletes nothing.
    auto unknown = store->deleteRecord(withFile + 1000);
    // An unknown id succeeds with false and leaves every row and file in place.
    ASSERT_TRUE(unknown.ok());
    EXPECT_FALSE(unknown.value());
    EXPECT_EQ(raw.count(), 3);
    EXPECT_TRUE(QFile::exists(files() + QStringLiteral("/a.pdf")));

    // Each delete succeeds with true, including the nested folder and the missing file, whose
    // absence does not stop its row from going.
    for (qint64 id : {withFile, withFolder, missing}) {
        auto deleted = store->deleteRecord(id);
        ASSERT_TRUE(deleted.ok()) << id;
        EXPECT_TRUE(deleted.value()) << id;
        EXPECT_EQ(raw.count(QStringLiteral("id = %1").arg(id)), 0) << id;
    }
    EXPECT_FALSE(QFileInfo::exists(files() + QStringLiteral("/a.pdf")));
    EXPECT_FALSE(QFileInfo::exists(files() + QStringLiteral("/bundle")));
    // The Files folder itself stays after its last item goes.
    EXPECT_TRUE(QFileInfo(files()).isDir());
}

TEST_F(StoreTest, KeysNeverReachOutsideTheFilesFolder)
{
    auto store = open();
    test::RawFileDb raw(dbPath());
    const QString outside = tmp.path() + QStringLiteral("/secret.txt");
    const QString outsideDir = tmp.path() + QStringLiteral("/keep");
    test::writeFile(outside);
    QDir().mkpath(outsideDir);
    test::writeFile(outsideDir + QStringLiteral("/precious.txt"));
    // These links sit inside Files but point outside it, at the file and at the folder.
    ASSERT_TRUE(QFile::link(outside, files() + QStringLiteral("/link.txt")));
    ASSERT_TRUE(QFile::link(outsideDir, files() + QStringLiteral("/linkdir")));
    test::writeFile(dir() + QStringLiteral("/sibling.txt")); // "Files/../sibling.txt"

    // The keys cover parent steps, a backslash form, an embedded NUL, an absolute path, ".", an
    // empty key and the two links.
    const QString keys[] = {QStringLiteral("../sibling.txt"), QStringLiteral("../../secret.txt"), QStringLiteral(".."),
                            QStringLiteral("."), QStringLiteral(""), QStringLiteral("..\\sibling.txt"),
                            QStringLiteral("a") + QChar(0) + QStringLiteral("b"), outside,
                            QStringLiteral("link.txt"), QStringLiteral("linkdir")};
    const QString date = QStringLiteral("2024-05-01 08:30:00.000");
    for (const QString& key : keys) {
        // None of these keys yields a URL.
        EXPECT_FALSE(store->localFileURL(key).has_value()) << key.toStdString();
        const qint64 id = raw.insert(date, QStringLiteral("n"), key);
        ASSERT_GT(id, 0) << raw.lastError.toStdString();
        auto deleted = store->deleteRecord(id);
        ASSERT_TRUE(deleted.ok());
        EXPECT_TRUE(deleted.value()); // the row goes, no file outside is touched
    }
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(outsideDir + QStringLiteral("/precious.txt")));
    EXPECT_TRUE(QFile::exists(dir() + QStringLiteral("/sibling.txt")));
    EXPECT_TRUE(QFile::exists(dbPath()));
    // The links themselves are gone.
    EXPECT_FALSE(QFileInfo(files() + QStringLiteral("/link.txt")).isSymLink());
    EXPECT_FALSE(QFileInfo(files() + QStringLiteral("/linkdir")).isSymLink());
    EXPECT_EQ(raw.count(), 0);
}

TEST_F(StoreTest, AFailedRowDeleteLeavesRowAndFileTogether)
{
    auto store = open();
    test::RawFileDb raw(dbPath());
    const qint64 id = raw.insert(QStringLiteral("2024-05-01 08:30:00.000"), QStringLiteral("a.pdf"), QStringLiteral("a.pdf"));
    test::writeFile(files() + QStringLiteral("/a.pdf"));
    // The trigger makes every row delete fail with the given message.
    ASSERT_TRUE(raw.exec(QStringLiteral(
        "CREATE TRIGGER keep BEFORE DELETE ON file_record BEGIN SELECT RAISE(ABORT, 'kept by trigger'); END")));

    auto deleted = store->deleteRecord(id);
    ASSERT_FALSE(deleted.ok());
    // The database's message is passed through in the error description.
    EXPECT_TRUE(deleted.error().description.contains(QStringLiteral("kept by trigger")));
    EXPECT_EQ(raw.count(), 1);
    // The row failed to go, so its file stays too; row and file are kept or removed together.
    EXPECT_TRUE(QFile::exists(files() + QStringLiteral("/a.pdf")));
}

TEST_F(StoreTest, ReadsAndDeletesWaitForAnotherConnectionsLock)
{
    auto windowStore = open();
    auto revealStore = open(); // a second connection to the same file
    test::RawFileDb raw(dbPath());
    // Forty rows with ids 1 to 40, one second apart in a single minute.
    for (int i = 0; i < 40; ++i) {
        raw.insert(QStringLiteral("2024-05-01 08:30:%1.000").arg(i % 60, 2, 10, QLatin1Char('0')), QStringLiteral("n"),
                   QStringLiteral("k%1").arg(i));
    }

    // A third connection holds an exclusive lock for a moment.
    std::atomic_bool locked{false};
    // A third connection holds an exclusive lock for 300 ms, during which every other connection
    // has to wait.
    std::thread holder([&] {
        test::RawFileDb other(dbPath());
        other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec(QStringLiteral("COMMIT"));
    });
    // Reads and deletes start only once the lock is surely held.
    while (!locked) {
        std::this_thread::yield();
    }

    // A background reader of one store while the other store deletes on this thread.
    std::atomic_bool deleting{true};
    std::atomic_int readErrors{0}, reads{0};
    std::thread reader([&] {
        // The loop keeps reading until the deletes are done, and it makes at least one read even
        // if they finish first.
        while (deleting || reads == 0) {
            auto rows = windowStore->allRecords();
            rows.ok() ? ++reads : ++readErrors;
        }
    });
    int deleteErrors = 0;
    for (int i = 1; i <= 40; ++i) {
        // Odd ids go through the second store and even ids through the first, so both connections
        // delete while the file is locked.
        auto deleted = (i % 2 ? revealStore : windowStore)->deleteRecord(i);
        if (!deleted.ok() || !deleted.value()) {
            ++deleteErrors;
        }
    }
    deleting = false;
    reader.join();
    holder.join();
    // No errors means every read and delete waited out the lock instead of failing on a busy
    // database.
    EXPECT_EQ(deleteErrors, 0);
    EXPECT_EQ(readErrors, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(raw.count(), 0);
}
