// Capture file names and the private temporary store they are written to.
#include "capture/capture_file_name.h"
#include "capture/private_temp_store.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tn;

namespace {

// The date is fixed at 2025-03-03 09:05:07. The id queue is shared between copies of the source.
// Ids are taken from the front until one is left, and that one then repeats, so
// {"aaaa","aaaa","bbbb"} yields aaaa, aaaa, bbbb, bbbb and so on.
CaptureNameSource fixedSource(const QString& host, const QString& version, QStringList uuids = {QStringLiteral("3FA0B1C2-0000")})
{
    auto queue = std::make_shared<QStringList>(std::move(uuids));
    return {
        [] { return QDateTime(QDate(2025, 3, 3), QTime(9, 5, 7)); },
        [host] { return host; },
        [version] { return version; },
        [queue] { return queue->size() > 1 ? queue->takeFirst() : queue->first(); },
    };
}

// lstat reports a symbolic link's own mode, not its target's. The mask keeps the permission,
// setuid, setgid and sticky bits.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(CaptureFileName, DevicePartReplacesReservedAndInvisibleCharacters)
{
    // Each reserved or invisible character becomes one dash and runs are not merged ("///" gives
    // "---"). An empty host becomes "device", while spaces and non-ASCII letters or emoji are
    // kept.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("a/b:c"), QStringLiteral("a-b-c")},
        {QStringLiteral("//"), QStringLiteral("--")},
        {QStringLiteral("///"), QStringLiteral("---")},
        {QString(), QStringLiteral("device")},
        {QStringLiteral("x\u200Ey"), QStringLiteral("x-y")},
        {QStringLiteral("a\tb\\c*d?e\"f<g>h|i"), QStringLiteral("a-b-c-d-e-f-g-h-i")},
        {QStringLiteral("Studio Mac"), QStringLiteral("Studio Mac")},
        {QStringLiteral("工作站😀"), QStringLiteral("工作站😀")},
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(captureDevicePart(host), expected) << host.toStdString();
    }
}

TEST(CaptureFileName, JoinsDateDeviceVersionAndShortId)
{
    // The short id is the lower-cased first four characters of the id ("3FA0B1C2-0000" gives
    // "3fa0"), and an empty version is written as "0".
    EXPECT_EQ(makeCaptureFileName(QStringLiteral("png"), fixedSource(QStringLiteral("Studio Mac"), QStringLiteral("12"))),
              QStringLiteral("tn_2025-03-03-09-05-07_Studio Mac_12_3fa0.png"));
    EXPECT_EQ(makeCaptureFileName(QStringLiteral("txt"), fixedSource(QStringLiteral("pc"), QString())),
              QStringLiteral("tn_2025-03-03-09-05-07_pc_0_3fa0.txt"));
    // The system source: today's date, this build's version, a fresh lower-case id each time.
    static const QRegularExpression shape(QStringLiteral("^tn_\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d_.+_[^_]+_[0-9a-f]{4}\\.jpg$"));
    EXPECT_TRUE(shape.match(makeCaptureFileName(QStringLiteral("jpg"))).hasMatch());
}

class PrivateTempStoreTest : public ::testing::Test {
protected:
    // The store's folder is a not-yet-existing subfolder of this directory, which is removed when
    // the fixture ends.
    QTemporaryDir base_;
    QString rootPath() const { return base_.filePath(QStringLiteral("store")); }
};

TEST_F(PrivateTempStoreTest, WritesOwnerOnlyFilesIntoAnOwnerOnlyFolder)
{
    PrivateTempStore store(rootPath());
    auto written = store.writeCaptureFile(QStringLiteral("png"), "bytes", fixedSource(QStringLiteral("pc"), QStringLiteral("1")));
    ASSERT_TRUE(written.ok()) << written.error().description.toStdString();
    EXPECT_EQ(modeOf(store.root()), 0700u);
    EXPECT_EQ(modeOf(*written), 0600u);
    EXPECT_EQ(QFileInfo(*written).fileName(), QStringLiteral("tn_2025-03-03-09-05-07_pc_1_3fa0.png"));
    QFile file(*written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("bytes"));
}

TEST_F(PrivateTempStoreTest, ATakenNameIsNeverReplacedButRetriedWithANewId)
{
    // The first write gets id aaaa. The second gets aaaa again, finds that name taken and retries
    // with bbbb, leaving the first file's contents intact.
    PrivateTempStore store(rootPath());
    const auto source = fixedSource(QStringLiteral("pc"), QStringLiteral("1"),
                                    {QStringLiteral("aaaa"), QStringLiteral("aaaa"), QStringLiteral("bbbb")});
    auto first = store.writeCaptureFile(QStringLiteral("txt"), "first", source);
    auto second = store.writeCaptureFile(QStringLiteral("txt"), "second", source);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_TRUE(second->endsWith(QStringLiteral("_bbbb.txt")));
    QFile file(*first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first"));

    // A name maker that only ever gives the taken name ends in an error, not a replacement.
    auto stuck = store.writeFile([] { return QStringLiteral("tn_2025-03-03-09-05-07_pc_1_aaaa.txt"); }, "x");
    EXPECT_FALSE(stuck.ok());
    // Names from outside are checked.
    EXPECT_FALSE(store.writeFile([] { return QStringLiteral("../escape.txt"); }, "x").ok());
    EXPECT_FALSE(QFileInfo::exists(base_.filePath(QStringLiteral("escape.txt"))));
}

TEST_F(PrivateTempStoreTest, ReleasesAndSweepsOnlyItsOwnFiles)
{
    PrivateTempStore store(rootPath());
    auto ours = store.writeFile([] { return QStringLiteral("ours.txt"); }, "x");
    ASSERT_TRUE(ours.ok());
    const QString foreign = base_.filePath(QStringLiteral("user.png"));
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A link in the store pointing at the user's file is not the store's file.
    const QString link = QDir(store.root()).filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(foreign, link));

    // A file is owned only if the store wrote it inside its folder; a link in the folder is not
    // owned even though its name sits there.
    EXPECT_TRUE(store.owns(*ours));
    EXPECT_FALSE(store.owns(foreign));
    EXPECT_FALSE(store.owns(link));
    // Releasing a file the store does not own leaves it untouched, and the link's target survives.
    store.release(foreign);
    store.release(link);
    EXPECT_TRUE(QFileInfo::exists(foreign));
    store.release(*ours);
    EXPECT_FALSE(QFileInfo::exists(*ours));

    ASSERT_TRUE(store.writeFile([] { return QStringLiteral("left-over.png"); }, "x").ok());
    // "ours" was already released, so the count is the left-over file plus the link itself.
    EXPECT_EQ(store.sweep(), 2); // the left-over file and the link, never what the link points at
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QDir(store.root()).isEmpty());
}

TEST_F(PrivateTempStoreTest, AFolderThatIsNotOursIsNotUsed)
{
    // A symbolic link where the folder should be (someone else's trap in a shared temporary folder).
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), rootPath()));
    // With a link where the folder should be, the store must settle on another real folder, still
    // owner-only, and write nothing into the link's target.
    PrivateTempStore store(rootPath());
    const QString root = store.root();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_NE(root, QFileInfo(elsewhere.path()).canonicalFilePath());
    EXPECT_EQ(modeOf(root), 0700u);
    auto written = store.writeFile([] { return QStringLiteral("a.txt"); }, "x");
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // The replacement root may lie outside the fixture's temporary directory, so it is removed
    // here.
    QDir(root).removeRecursively();

    // An existing folder of ours with loose permissions is tightened.
    const QString loose = base_.filePath(QStringLiteral("loose"));
    ASSERT_TRUE(QDir().mkpath(loose));
    ::chmod(QFile::encodeName(loose).constData(), 0755);
    PrivateTempStore looseStore(loose);
    EXPECT_EQ(looseStore.root(), QFileInfo(loose).canonicalFilePath());
    EXPECT_EQ(modeOf(loose), 0700u);
}
