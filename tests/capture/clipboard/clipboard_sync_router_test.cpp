// The router's roads with recording stand-ins for the LAN phone, the cloud uploader, the extractor and
// the gateway: which road each item takes, its log line, and its one result.
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/clipboard/pasteboard_watcher.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "capture/text_limits.h"
#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/notification_names.h"
#include "documents/document_text_extractor.h"
#include "documents/extraction_error.h"
#include "support/exhausted_descriptors.h"
#include "support/extractor_config.h"
#include "support/fake_phone_link.h"
#include "support/fake_scheduler.h"
#include "support/fake_screen_platform.h"
#include "support/files.h"
#include "support/images.h"
#include "support/log_capture.h"
#include "support/plain_pdf.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdarg>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tn;
using namespace tn::test;

namespace {

// The log category whose lines routerLines() returns; the tests match whole router lines against
// the messages logged under it.
const QString kRouter = QStringLiteral("剪贴板路由");
// The category of the document-extraction lines, read in DocumentsGoAsMarkdownOverTheGateway to
// check each document's single outcome line.
const QString kDocuments = QStringLiteral("文档提取");

// One upload-result notification as the fixture saw it: whether it was the success or the failure
// notification, and its userInfo, which the tests read for "fileURL" and "itemID" to tell which
// item it belongs to.
struct Result {
    bool succeeded;
    QVariantMap userInfo;
};

// Fixture whose router has a recording lambda for every dependency, each reading the fixture's
// fields. A test steers the roads by setting connected, link.answer, cloudAnswer, gatewayTakes,
// markdown or nowMs before it routes, and reads the recorded lists afterwards.
class RouterTest : public ::testing::Test {
protected:
    RouterTest()
    {
        // The router is built before the observers are added; tests that need another config
        // replace it through makeRouter. The lambdas read fields at call time, so a field set
        // after construction still takes effect on the next call.
        router = makeRouter();
        // Both notifications feed the one results vector in arrival order, so a test can assert
        // exactly one result per item, whichever of the two it was.
        for (const char* name : {Notifications::FileUploadSucceeded, Notifications::FileUploadFailed}) {
            const bool ok = name == Notifications::FileUploadSucceeded;
            observers.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
                [this, ok](const Notification& n) { results.push_back({ok, n.userInfo}); }));
        }
        // The fake link starts installed; only the case that wants a connected client without a
        // link sets it false.
        link.installed = true;
    }

    // Every dependency captures this, so the fixture must outlive the router; router is the last
    // member declared, so it is destroyed first, before the fields its lambdas read.
    std::unique_ptr<ClipboardSyncRouter> makeRouter(ClipboardSyncRouterConfig config = {})
    {
        ClipboardSyncRouter::Dependencies deps;
        deps.phoneLink = &link;
        deps.isClientConnected = [this] { return connected; };
        deps.documentSyncMode = [] { return DocumentSyncMode::TextOnly; };
        // Records the file name, then answers from the real extractor when one is set, or else at
        // once, inside the call, with the fixture's markdown result.
        deps.extractMarkdown = [this](const QString& path, std::function<void(tn::Result<QString>)> done) {
            extracted << QFileInfo(path).fileName();
            if (extractor) {
                extractor->extractMarkdown(path, std::move(done));
                return;
            }
            done(markdown);
        };
        // The gateway's answer comes on a later main-thread turn, never inside the call, as a real
        // asynchronous send would.
        deps.sendGatewayText = [this](const QString& text, ClipboardSyncRouter::Done done) {
            gatewayTexts << text;
            answerLater(gatewayTakes, std::move(done));
        };
        deps.uploadClipboardText = [this](const QString& text, ClipboardSyncRouter::Done done) {
            cloudTexts << text;
            answerLater(cloudAnswer, std::move(done));
        };
        // Keeps the handle as well as the path, so tests can read back the bytes that were
        // actually opened. With cloudAnswer unset, done is parked in heldUploads for the test to
        // answer later.
        deps.uploadClipboardFile = [this](const FileHandle& file, ClipboardSyncRouter::Done done) {
            cloudFiles << file->path();
            cloudHandles.push_back(file);
            if (cloudAnswer) {
                answerLater(cloudAnswer, std::move(done));
            } else {
                heldUploads.push_back(std::move(done));
            }
        };
        deps.store = &store;
        deps.nowMs = [this] { return nowMs; };
        return std::make_unique<ClipboardSyncRouter>(std::move(deps), config);
    }

    // Posting defers done until after the router's call has returned. An empty answer drops done,
    // so that item gets no result unless something else answers it.
    static void answerLater(std::optional<bool> answer, ClipboardSyncRouter::Done done)
    {
        if (answer) {
            MainThread::post([done = std::move(done), ok = *answer] { done(ok); });
        }
    }

    // Waits until the item has its result (when one is expected), then lets the queued work run out, so
    // that a second result would show.
    void settle(bool expectResult = true)
    {
        // The wait's outcome is not checked here; the assertions that follow on results report a
        // missing result.
        if (expectResult) {
            waitFor([&] { return !results.empty(); }, 2000);
        }
        // Runs the queued work a little longer, so that a second, unwanted result would already be
        // in results when the test counts them.
        processEvents(5);
    }
    // Writes a file under the fixture's temporary folder, with "data" as its default content, and
    // returns its path.
    QString file(const QString& name, const QByteArray& content = "data") { return makeFile(files.path(), name, content); }
    // Lists the private store's files; the text tests expect none left once a send has ended.
    QStringList storeFiles() { return QDir(store.root()).entryList(QDir::Files); }
    QStringList routerLines() const { return log.messages(kRouter); }

    LogCapture log;
    QTemporaryDir files;
    QTemporaryDir storeDir;
    // Declared after storeDir, so the folder exists when the store is built from its path.
    PrivateTempStore store{storeDir.filePath(QStringLiteral("store"))};
    FakePhoneLink link;
    bool connected = true;
    tn::Result<QString> markdown = QStringLiteral("# 标题");
    DocumentTextExtractor* extractor = nullptr; // when set, documents are read for real
    bool gatewayTakes = true;
    // True or false answers uploads with that result. None holds each file upload's done in
    // heldUploads and leaves a text upload unanswered.
    std::optional<bool> cloudAnswer = true;
    QStringList extracted;
    QStringList gatewayTexts;
    QStringList cloudTexts;
    QStringList cloudFiles;
    std::vector<FileHandle> cloudHandles;
    std::vector<ClipboardSyncRouter::Done> heldUploads; // while cloudAnswer is none
    std::vector<Result> results;
    // The clock the router reads through nowMs. Tests move it past DuplicateScreenshotWindowMs so
    // that each screenshot counts as new.
    qint64 nowMs = 1000;
    std::vector<ObserverToken> observers;
    std::unique_ptr<ClipboardSyncRouter> router;
};

// Opens of files in one folder fail with one error a given number of times, as in a shortage that the
// process's own count of its descriptors does not show (the system's file table full, the kernel short of
// memory). The test program is linked with --wrap=open: the application's opens come here first.
class FailingOpens {
public:
    // The settings are statics shared with __wrap_open, so only one FailingOpens may be alive at a
    // time, and building one replaces them. The trailing slash keeps a sibling folder whose name
    // merely starts the same from matching.
    FailingOpens(const QString& folder, int error, int times)
    {
        const std::lock_guard lock(mutex_);
        folder_ = QFile::encodeName(folder) + '/';
        error_ = error;
        left_ = times;
        failed_ = 0;
    }
    // Zeroing the count ends the failures, so opens after the scope go straight to the real open.
    ~FailingOpens()
    {
        const std::lock_guard lock(mutex_);
        left_ = 0;
    }
    FailingOpens(const FailingOpens&) = delete;
    FailingOpens& operator=(const FailingOpens&) = delete;

    // The number of opens failed so far. The order test expects 2: the first open and its first
    // retry.
    int failed() const
    {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

    // The error this open fails with, or 0.
    static int errorFor(const char* path)
    {
        // Each matching open uses up one remaining failure; paths outside the folder never fail
        // and are not counted. Example: with times 2, the first two opens under the folder fail
        // with the error and the third reaches the real open.
        const std::lock_guard lock(mutex_);
        if (left_ <= 0 || !QByteArray(path).startsWith(folder_)) {
            return 0;
        }
        --left_;
        ++failed_;
        return error_;
    }

private:
    // Static because __wrap_open is a free C function with no object to reach. The mutex guards
    // them, since opens may come from any thread.
    static inline std::mutex mutex_;
    static inline QByteArray folder_;
    static inline int error_ = 0;
    static inline int left_ = 0;
    static inline int failed_ = 0;
};

} // namespace

// With the linker's --wrap=open, the program's calls to open land in __wrap_open, and __real_open
// names the C library's own open.
extern "C" int __real_open(const char* path, int flags, ...);

// The mode argument is read only when the flags say one was passed: O_CREAT, or all of O_TMPFILE's
// bits, which it shares in part with O_DIRECTORY. Reading it otherwise would be undefined for a
// variadic call. Zero is passed on in that case, and the real open ignores it.
extern "C" int __wrap_open(const char* path, int flags, ...)
{
    int mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    // A failure sets errno and returns -1, as a failing open does, so the application meets an
    // ordinary ENOMEM or ENFILE.
    if (const int error = FailingOpens::errorFor(path)) {
        errno = error;
        return -1;
    }
    return __real_open(path, flags, mode);
}

// Each case sets the client flag, the link and the LAN answer, routes one text, then checks what
// went over the LAN as text or as a file, what went to the cloud, the single result and the
// router's log line.
TEST_F(RouterTest, TextRoads)
{
    const QString ascii8192(8192, QLatin1Char('a'));
    const QString ascii8193(8193, QLatin1Char('a'));
    // 0x4E2D takes three bytes in UTF-8, so 2731 of them are 8193 bytes, one over the limit,
    // though only 2731 characters long.
    const QString cjk8193(2731, QChar(0x4E2D)); // 8193 bytes in 2731 UTF-16 units
    struct Case {
        const char* name;
        QString text;
        bool connected;
        bool installed;
        std::optional<bool> lanAnswer;
        // What went where, and the one result.
        int lanTexts;
        int lanFiles;
        int cloudTexts;
        bool succeeded;
        QString line;
    };
    // The line between a LAN text message and a LAN file is 8192 bytes: 8192 go as one message and
    // 8193 as a file. A LAN refusal still ends in success, because the cloud fallback answers
    // true.
    const std::vector<Case> cases{
        {"8192 bytes as one message", ascii8192, true, true, true, 1, 0, 0, true, QStringLiteral("LAN 已连接，直接发送文本")},
        {"8193 bytes as a file", ascii8193, true, true, true, 0, 1, 0, true, QStringLiteral("文本过长（8193 bytes），LAN 改走文件分片发送")},
        {"bytes, not characters, count", cjk8193, true, true, true, 0, 1, 0, true, QStringLiteral("文本过长（8193 bytes），LAN 改走文件分片发送")},
        {"no LAN phone", QStringLiteral("t"), false, true, true, 0, 0, 1, true, QStringLiteral("LAN 未连接，文本走云端上传")},
        {"connected but no link", QStringLiteral("t"), true, false, true, 0, 0, 1, true, QStringLiteral("LAN 未连接，文本走云端上传")},
        {"LAN refuses the text", QStringLiteral("t"), true, true, false, 1, 0, 1, true, QStringLiteral("LAN 文本发送失败（1 字符），fallback 到云端")},
        {"LAN refuses the file", ascii8193, true, true, false, 0, 1, 1, true, QStringLiteral("LAN 长文本（8193 字符）发送失败，fallback 到云端")},
    };
    // State is cleared for each case because the router and the fake link carry over from one case
    // to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        results.clear();
        cloudTexts.clear();
        link.texts.clear();
        link.files.clear();
        connected = c.connected;
        link.installed = c.installed;
        link.answer = c.lanAnswer;
        router->routeText(c.text);
        settle();
        EXPECT_EQ(link.texts.size(), c.lanTexts);
        EXPECT_EQ(link.files.size(), c.lanFiles);
        EXPECT_EQ(cloudTexts.size(), c.cloudTexts);
        if (c.cloudTexts) {
            EXPECT_EQ(cloudTexts[0], c.text);
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].succeeded, c.succeeded);
        EXPECT_TRUE(routerLines().contains(c.line)) << routerLines().join(QLatin1Char('|')).toStdString();
        // The long text's file is written to the store only for its LAN send, and it must be gone
        // once that send ends, whether the send succeeded or fell back.
        EXPECT_TRUE(storeFiles().isEmpty()) << "the long text's file is gone once its send ended";
    }
}

TEST_F(RouterTest, ALongTextTravelsAsAPrivateFileHoldingIt)
{
    // Without an answer the send stays open, so the store's file still exists for the checks
    // below.
    link.answer = std::nullopt; // the phone has not answered yet
    const QString text(3000, QChar(0x4E2D));
    router->routeText(text);
    ASSERT_EQ(link.files.size(), 1);
    const QFileInfo info(link.files[0]);
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("clipboard_text_")));
    EXPECT_EQ(info.absolutePath(), store.root());
    // The store's file must not be readable by group or others: both read bits must be clear.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    QFile f(link.files[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds the text as UTF-8: 3000 three-byte characters make 9000 bytes, over the LAN
    // message limit.
    EXPECT_EQ(f.readAll(), text.toUtf8());
}

TEST_F(RouterTest, TextIsCutBeforeEveryRoad)
{
    connected = false;
    // 204797 ASCII bytes plus two four-byte emoji make 204805 bytes, over the 204800 limit. The
    // cut keeps only whole characters: 204797 + 4 = 204801 would not fit, so both emoji go and
    // 204797 bytes remain.
    router->routeText(QString(204797, QLatin1Char('a')) + QStringLiteral("😀😀"));
    settle();
    ASSERT_EQ(cloudTexts.size(), 1);
    EXPECT_EQ(cloudTexts[0].toUtf8().size(), 204797); // stops before the emoji that would not fit
    EXPECT_EQ(routerLines().first(), QStringLiteral("文本超过 204800 bytes，已截断后发送"));

    // The cloud's failure is the item's failure.
    results.clear();
    // The cloud answers false; with no LAN client there is no other road, so the item must fail.
    cloudAnswer = false;
    router->routeText(QStringLiteral("x"));
    settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].succeeded);
}

TEST_F(RouterTest, FileRoads)
{
    struct Case {
        const char* name;
        QString file;
        bool isScreenshot;
        bool connected;
        std::optional<bool> lanAnswer;
        // The road: "lan", "cloud", "lan+cloud", "document" or "skip".
        const char* road;
        bool succeeded;
    };
    // A document is known by its extension whatever its case (.PDF) and goes to extraction even as
    // a screenshot with a LAN phone. An image that is not a screenshot goes to the cloud although
    // a phone is connected. A screenshot without an extension still takes the LAN.
    const std::vector<Case> cases{
        {"a document, whatever else", QStringLiteral("Report.PDF"), true, true, true, "document", true},
        {"an image goes to the cloud with a LAN phone", QStringLiteral("a.png"), false, true, true, "cloud", true},
        {"a screenshot goes to the LAN", QStringLiteral("a.png"), true, true, true, "lan", true},
        {"a screenshot the LAN refuses", QStringLiteral("a.png"), true, true, false, "lan+cloud", true},
        {"a screenshot without a LAN phone", QStringLiteral("a.png"), true, false, true, "cloud", true},
        {"a screenshot without an extension", QStringLiteral("x"), true, true, true, "lan", true},
        {"a type that is not sent", QStringLiteral("notes.txt"), false, true, true, "skip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        results.clear();
        link.files.clear();
        cloudFiles.clear();
        extracted.clear();
        connected = c.connected;
        link.answer = c.lanAnswer;
        // Without this, a case's screenshot could fall within the window of the one before it and
        // be dropped as a duplicate.
        nowMs += ClipboardSyncRouter::DuplicateScreenshotWindowMs + 1; // each case a screenshot of its own
        const QString path = file(c.file);
        router->routeFile(QUrl::fromLocalFile(path), c.isScreenshot);
        settle();
        const QString road = QString::fromLatin1(c.road);
        // The road string holds the expectation: a "lan" prefix means one LAN file and a "cloud"
        // suffix one cloud upload, so "lan+cloud" expects both.
        EXPECT_EQ(link.files.size(), road.startsWith(QLatin1String("lan")) ? 1 : 0);
        EXPECT_EQ(cloudFiles.size(), road.endsWith(QLatin1String("cloud")) ? 1 : 0);
        EXPECT_EQ(extracted.size(), road == QLatin1String("document") ? 1 : 0);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].succeeded, c.succeeded);
        // The result echoes the item's fileURL, which is how the duplicate test below finds each
        // screenshot's result.
        EXPECT_EQ(results[0].userInfo.value(QStringLiteral("fileURL")).toUrl(), QUrl::fromLocalFile(path));
        EXPECT_TRUE(QFileInfo::exists(path)) << "a file handed in is never deleted";
        // The first router line names the file, the sync mode and the screenshot flag, written as
        // "true" or "false".
        EXPECT_EQ(routerLines().first(), QStringLiteral("处理文件 %1，同步模式=只发文本，截图=%2")
                                             .arg(c.file, c.isScreenshot ? QStringLiteral("true") : QStringLiteral("false")));
    }
    EXPECT_TRUE(routerLines().contains(QStringLiteral("剪贴板文件类型不在白名单，跳过传输：notes.txt")));
}

TEST_F(RouterTest, AFileTheLanDidNotSendGoesByTheCloudAndTheLogSaysWhetherItFailedOrIsUnknown)
{
    struct Case {
        PhoneLink::FileResult lan;
        const char* line;
    };
    // A failed and an unknown LAN result both fall back to the cloud; only the log line tells them
    // apart.
    for (const Case& c : std::vector<Case>{{PhoneLink::FileResult::Failed, "LAN 文件发送失败，fallback 到云端：a.png"},
                                           {PhoneLink::FileResult::Unknown, "LAN 文件发送结果未知，fallback 到云端：a.png"}}) {
        SCOPED_TRACE(c.line);
        log.clear();
        results.clear();
        link.handles.clear();
        cloudHandles.clear();
        link.fileAnswer = c.lan;
        nowMs += ClipboardSyncRouter::DuplicateScreenshotWindowMs + 1;
        router->routeFile(QUrl::fromLocalFile(file(QStringLiteral("a.png"))), true);
        settle();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].succeeded);
        ASSERT_EQ(cloudHandles.size(), 1u);
        // The cloud upload gets the very handle the LAN send read, so the file is opened once and
        // not opened again by its name.
        EXPECT_EQ(cloudHandles[0], link.handles.at(0)); // the descriptor the LAN read
        EXPECT_TRUE(routerLines().contains(QString::fromUtf8(c.line))) << routerLines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(RouterTest, FilesAreOpenedOnceWithoutWaitingAndOnlyRegularFilesGo)
{
    // A copied file, a dropped file and a file opened with the application all arrive as a bare
    // "fileURL"; the application's own screenshots come marked as screenshots.
    QTemporaryDir elsewhere;
    const QByteArray png = encodedImage("PNG", {8, 6}, Qt::blue);
    const QString target = makeFile(elsewhere.path(), QStringLiteral("target.png"), png);
    // Each kind gives the path a different file type: a regular file, a symbolic link to target, a
    // FIFO, or the /dev/zero device.
    enum class Kind { Regular, Link, Fifo, Device };
    struct Case {
        const char* name;
        Kind kind;
        bool isScreenshot;
        const char* road; // "lan", "cloud" or "refused"
    };
    // For a file the user named, a link is followed to its file, but a screenshot that is a link
    // is refused; FIFOs and devices are refused either way. Since no writer ever comes, a blocking
    // read-only open of the FIFO would hang, so the result arriving shows the open did not wait.
    const std::vector<Case> cases{
        {"a file the user named", Kind::Regular, false, "cloud"},
        {"a link the user named leads to its file", Kind::Link, false, "cloud"},
        {"a FIFO the user named", Kind::Fifo, false, "refused"},
        {"a device the user named", Kind::Device, false, "refused"},
        {"a screenshot", Kind::Regular, true, "lan"},
        {"a screenshot that is a link", Kind::Link, true, "refused"},
        {"a screenshot that is a FIFO", Kind::Fifo, true, "refused"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        results.clear();
        link.files.clear();
        link.handles.clear();
        cloudFiles.clear();
        cloudHandles.clear();
        nowMs += ClipboardSyncRouter::DuplicateScreenshotWindowMs + 1;
        // A fresh name each round, so nothing left from an earlier case sits under the path.
        const QString name = QStringLiteral("item-%1.png").arg(round++);
        QString path = files.filePath(name);
        switch (c.kind) {
        case Kind::Regular:
            writeFile(path, png);
            break;
        case Kind::Link:
            ASSERT_TRUE(QFile::link(target, path));
            break;
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0); // no writer ever comes
            break;
        case Kind::Device:
            path = QStringLiteral("/dev/zero");
            break;
        }
        router->routeFile(QUrl::fromLocalFile(path), c.isScreenshot);
        settle();
        ASSERT_EQ(results.size(), 1u);
        const QString road = QString::fromLatin1(c.road);
        // A refused item ends with one failure and exactly one router line naming it; neither road
        // is tried.
        if (road == QLatin1String("refused")) {
            EXPECT_FALSE(results[0].succeeded);
            EXPECT_TRUE(link.files.isEmpty());
            EXPECT_TRUE(cloudFiles.isEmpty());
            EXPECT_EQ(routerLines(), QStringList{QStringLiteral("不是普通文件（管道、设备或链接），跳过传输：") + QFileInfo(path).fileName()});
            continue;
        }
        EXPECT_TRUE(results[0].succeeded);
        const std::vector<FileHandle>& sent = road == QLatin1String("lan") ? link.handles : cloudHandles;
        ASSERT_EQ(sent.size(), 1u);
        // What goes is what was opened: a file that takes the name afterwards changes nothing.
        QFile::remove(path);
        writeFile(path, "something else");
        EXPECT_EQ(sent[0]->read(0, sent[0]->size()).value(), png);
        EXPECT_EQ(sent[0]->path(), path);
    }
}

// In a shortage that the process's count of its descriptors does not show, the reserve is taken back at
// the next look and the first file waiting is tried again at once: it stays first, and the files keep
// the order they came in.
TEST_F(RouterTest, FilesWaitingForDescriptorsKeepTheirOrderWhileTheFirstIsTriedAgain)
{
    ClipboardSyncRouterConfig config;
    config.waitingFileRetry = Ms{20};
    router = makeRouter(config);
    // With no LAN client every file is uploaded, so cloudFiles records the order in which the
    // files were opened.
    connected = false; // every file takes the cloud road, in the order it is opened
    struct Case {
        const char* name;
        int error;
    };
    // Both errors are shortages that the process's own count of its descriptors does not show.
    for (const Case& c : {Case{"ENOMEM", ENOMEM}, Case{"ENFILE", ENFILE}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        results.clear();
        cloudFiles.clear();
        QStringList names;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            names << QStringLiteral("order_%1.png").arg(i);
            paths << file(names.last());
        }
        {
            // With two failures, the first file's open and its first retry both fail; cloudFiles
            // equal to paths then shows it kept its place ahead of the two files routed after it.
            FailingOpens failing(files.path(), c.error, 2); // the first open, and the first try again
            for (const QString& path : paths) {
                router->routeFile(QUrl::fromLocalFile(path), false);
            }
            ASSERT_TRUE(waitFor([&] { return results.size() == 3; }));
            EXPECT_EQ(failing.failed(), 2);
        }
        EXPECT_EQ(cloudFiles, paths);
        for (const auto& result : results) {
            EXPECT_TRUE(result.succeeded);
        }
        // The waiting line names only the first file, the one whose open met the shortage.
        EXPECT_TRUE(routerLines().contains(QStringLiteral("文件描述符或内存不足，稍后再打开文件：order_0.png")));
    }
}

// Opens that succeed again end a shortage: a later one waits its own limit before its files fail.
TEST_F(RouterTest, ALaterShortageOfDescriptorsGetsALimitOfItsOwn)
{
    ClipboardSyncRouterConfig config;
    config.waitingFileRetry = Ms{20};
    // The limit is 300 ms, yet the 400 ms pause below must not fail the second file: an open that
    // succeeds ends the shortage, and a later one starts its own clock.
    config.descriptorShortageLimit = Ms{300};
    router = makeRouter(config);
    connected = false;
    const QString first = file(QStringLiteral("first.png"));
    const QString second = file(QStringLiteral("second.png"));
    {
        // Holds the process's descriptors for the scope; the file waits, and leaving the scope
        // frees them so that its retry succeeds.
        ExhaustedDescriptors exhausted;
        ASSERT_TRUE(exhausted.ok());
        router->routeFile(QUrl::fromLocalFile(first), false);
    }
    ASSERT_TRUE(waitFor([&] { return results.size() == 1; }));
    // Only runs events for 400 ms, so more than the 300 ms limit has passed since the first
    // shortage began.
    waitFor([] { return false; }, 400); // longer than the limit since the first shortage began
    {
        ExhaustedDescriptors exhausted;
        ASSERT_TRUE(exhausted.ok());
        router->routeFile(QUrl::fromLocalFile(second), false);
        EXPECT_EQ(results.size(), 1u) << "the file waits for descriptors";
    }
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
    EXPECT_TRUE(results[0].succeeded);
    EXPECT_TRUE(results[1].succeeded);
    EXPECT_EQ(cloudFiles, (QStringList{first, second}));
    // No "cannot open" line means neither file reached a limit.
    EXPECT_TRUE(log.messages().filter(QStringLiteral("无法打开文件")).isEmpty());
}

TEST_F(RouterTest, AScreenshotSwappedRightAfterItsCheckIsSentAsChecked)
{
    // The folder monitor checks a screenshot; between its check and the router, the test puts something
    // else in its place. The phone gets the picture that was checked, whatever took its name.
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString secret = makeFile(elsewhere.path(), QStringLiteral("secret.txt"), "the secret");
    test::FakeScreenshotLocation location;
    location.folder = folder.path();
    // The fake scheduler drives the monitor's polling through advance, and the lambda supplies its
    // clock, so the test decides when each file is seen.
    test::FakeScheduler scheduler;
    QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    ScreenshotFileMonitor monitor({&location, &scheduler, [&] { return now; }});
    std::function<void(const QString&)> swap;
    // The swap runs inside the detection callback, after the monitor has opened and checked the
    // file and before the router gets it; the handle passed on is the one that was checked.
    monitor.onScreenshotDetected = [&](const FileHandle& file) {
        swap(file->path());
        PasteboardWatcher::handleScreenshotDetected(file);
    };
    // Listening has to be on for the screenshot handed on above to reach this router.
    router->startListening();
    monitor.start();

    // Four things that may take the name: a FIFO, a link to a file outside the folder, other
    // content, or nothing at all. In every case the phone must get the checked PNG.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> swaps{
        {"a FIFO", [](const QString& path) {
             QFile::remove(path);
             ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"a link to another file", [&](const QString& path) {
             QFile::remove(path);
             ASSERT_TRUE(QFile::link(secret, path));
         }},
        {"another file", [](const QString& path) {
             QFile::remove(path);
             writeFile(path, "not the picture");
         }},
        {"nothing", [](const QString& path) { QFile::remove(path); }},
    };
    int round = 0;
    for (const auto& [name, action] : swaps) {
        SCOPED_TRACE(name);
        results.clear();
        link.handles.clear();
        swap = action;
        // Each round's picture has its own colour, so its bytes differ from earlier rounds and the
        // duplicate check does not drop it.
        const QByteArray png = encodedImage("PNG", {16, 12}, QColor(10 * round, 100, 200));
        const QString path = folder.filePath(QStringLiteral("Screenshot_%1.png").arg(round++));
        writeFile(path, png);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The modification time is set a second behind the monitor's clock; the clock and the
        // scheduler then move one second, so the next poll picks the file up.
        ASSERT_TRUE(file.setFileTime(now.addMSecs(-1000), QFileDevice::FileModificationTime));
        file.close();
        now = now.addSecs(1);
        scheduler.advance(1000);
        ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
        processEvents(5);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].succeeded);
        ASSERT_EQ(link.handles.size(), 1u);
        EXPECT_EQ(link.handles[0]->read(0, link.handles[0]->size()).value(), png);
    }
}

TEST_F(RouterTest, FilesWrittenForTheSendAreDeletedWhenItEnds)
{
    // A screenshot the application wrote into the store: gone after its LAN send.
    auto shot = store.writeFile([] { return QStringLiteral("tn_shot.png"); }, "png");
    ASSERT_TRUE(shot.ok());
    router->routeFile(QUrl::fromLocalFile(*shot), true);
    settle();
    // A file in the store that the router sends is deleted once the send ends, unlike a file
    // handed in from elsewhere, which the file tests show is kept.
    ASSERT_EQ(link.files, QStringList{*shot});
    EXPECT_FALSE(QFileInfo::exists(*shot));

    // Image bytes are written as a PNG for the cloud, which is gone after the upload.
    results.clear();
    cloudAnswer = std::nullopt; // hold the upload to look at the file
    // The bytes are written to a store file with a clipboard_image_ prefix and a .png suffix, and
    // that file is what the cloud upload gets.
    router->routeImage("png bytes");
    ASSERT_EQ(cloudFiles.size(), 1);
    EXPECT_TRUE(QFileInfo(cloudFiles[0]).fileName().startsWith(QStringLiteral("clipboard_image_")));
    EXPECT_TRUE(QFileInfo(cloudFiles[0]).fileName().endsWith(QStringLiteral(".png")));
    EXPECT_TRUE(QFileInfo::exists(cloudFiles[0]));
    EXPECT_TRUE(results.empty()) << "no result before the upload ends";
}

TEST_F(RouterTest, DocumentsGoAsMarkdownOverTheGateway)
{
    struct Case {
        const char* name;
        tn::Result<QString> markdown;
        bool gatewayTakes;
        bool succeeded;
        QString line;
    };
    // 204800 ASCII characters plus é, two bytes in UTF-8, make 204802 bytes; the cut must leave no
    // more than 204800.
    const QString big = QString(204800, QLatin1Char('m')) + QStringLiteral("é");
    // The length in the log counts characters: "# 标题\n正文" has 7. The failures each log a line of
    // their own and end with one failed result.
    const std::vector<Case> cases{
        {"sent", QStringLiteral("# 标题\n正文"), true, true, QStringLiteral("已从文档提取 Markdown 并通过网关 WS 发送：d.docx 长度=7")},
        {"cut", big, true, true, QStringLiteral("文档提取文字超过 204800 bytes，已截断后发送")},
        {"no text", QString(), true, false, QStringLiteral("文档未提取到文字：d.docx")},
        {"the gateway is down", QStringLiteral("text"), false, false, QStringLiteral("文档 Markdown 未能通过网关 WS 发送：d.docx")},
        {"extraction fails", tn::Result<QString>(ExtractionError::timeout().toAppError()), true, false,
         QStringLiteral("文档 Markdown 提取失败：d.docx 错误=") + ExtractionError::timeout().description()},
    };
    const QString path = file(QStringLiteral("d.docx"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        results.clear();
        gatewayTexts.clear();
        markdown = c.markdown;
        gatewayTakes = c.gatewayTakes;
        router->routeFile(QUrl::fromLocalFile(path), true);
        settle();
        EXPECT_TRUE(link.files.isEmpty()) << "documents never take the LAN";
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].succeeded, c.succeeded);
        EXPECT_TRUE(log.messages(kDocuments).contains(c.line)) << log.messages(kDocuments).join(QLatin1Char('|')).toStdString();
        // Only when the gateway takes it and the markdown is non-empty must exactly one text reach
        // the gateway, and never above the byte cap.
        if (c.gatewayTakes && c.markdown.ok() && !c.markdown.value().isEmpty()) {
            ASSERT_EQ(gatewayTexts.size(), 1);
            EXPECT_LE(gatewayTexts[0].toUtf8().size(), 204800);
        }
        // A success line must never appear for an item that failed.
        EXPECT_FALSE(log.containsPrefix(QStringLiteral("已从文档提取")) && !c.succeeded);
    }

    // A document kind no reader knows (.ppt) goes to the phone as the file itself.
    results.clear();
    // With the extractor reporting an unsupported format and the file not a screenshot, the item
    // goes by the cloud and still succeeds.
    markdown = tn::Result<QString>(ExtractionError::unsupportedFormat(QStringLiteral("ppt")).toAppError());
    router->routeFile(QUrl::fromLocalFile(file(QStringLiteral("old.ppt"))), false);
    settle();
    EXPECT_EQ(cloudFiles.size(), 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].succeeded);
}

TEST_F(RouterTest, ASmallPdfDroppedRightAfterAPdfBombReachesThePhoneAtOnce)
{
    // Read for real, in the extractor's worker: the bomb (its one page inflates to a gigabyte of text
    // operators) would keep it busy for long; the small PDF dropped right after it goes out meanwhile.
    DocumentExtractorConfig config = extractorConfig();
    // Long enough for the small one's worker to start on a loaded machine.
    config.timeout = Ms(4000);
    DocumentTextExtractor real(config);
    extractor = &real;
    const QString bomb = files.filePath(QStringLiteral("bomb.pdf"));
    const QString small = files.filePath(QStringLiteral("small.pdf"));
    // 1LL << 30 is one gibibyte of inflated page content.
    ASSERT_TRUE(writePdfBomb(bomb, 1LL << 30));
    ASSERT_TRUE(writeTextPdf(small, {QStringLiteral("Minutes of the meeting")}));

    // The bomb is routed first; the small PDF's result coming first shows one document's
    // extraction does not hold back the next.
    router->routeFile(QUrl::fromLocalFile(bomb), false);
    router->routeFile(QUrl::fromLocalFile(small), false);
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    EXPECT_TRUE(results[0].succeeded);
    EXPECT_EQ(gatewayTexts, QStringList({QStringLiteral("Minutes of the meeting")}));
    EXPECT_TRUE(log.contains(QStringLiteral("已从文档提取 Markdown 并通过网关 WS 发送：small.pdf 长度=22")));

    // The bomb's own end: its time-out.
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[1].succeeded);
    EXPECT_TRUE(log.contains(QStringLiteral("文档 Markdown 提取失败：bomb.pdf 错误=文档提取超时")));
    extractor = nullptr;
}

TEST_F(RouterTest, ObserversTakeOnlyWellTypedValuesAndEchoTheItemID)
{
    // Listening is started twice; each item must still get exactly one result.
    router->startListening();
    router->startListening();
    auto& center = NotificationCenter::defaultCenter();
    const QString png = file(QStringLiteral("a.png"));
    const QString didReceiveFile = QString::fromLatin1(Notifications::DidReceiveFileURL);
    struct Case {
        const char* name;
        QString notification;
        QVariantMap userInfo;
        int lanFiles;
        int cloud;
    };
    // Values count only with the exact type: isScreenshot only as a bool, so as a string or a
    // number the image is not a screenshot and goes to the cloud; fileURL only as a QUrl, so a
    // string path is ignored, as are an empty text and a text that is not a string.
    const std::vector<Case> cases{
        {"screenshot as a Boolean", didReceiveFile, {{"fileURL", QUrl::fromLocalFile(png)}, {"isScreenshot", true}}, 1, 0},
        {"screenshot as a string", didReceiveFile, {{"fileURL", QUrl::fromLocalFile(png)}, {"isScreenshot", QStringLiteral("true")}}, 0, 1},
        {"screenshot as a number", didReceiveFile, {{"fileURL", QUrl::fromLocalFile(png)}, {"isScreenshot", 1}}, 0, 1},
        {"fileURL as a string", didReceiveFile, {{"fileURL", png}, {"isScreenshot", true}}, 0, 0},
        {"no fileURL", didReceiveFile, {}, 0, 0},
        {"an empty text", QString::fromLatin1(Notifications::DidReceiveText), {{"text", QString()}}, 0, 0},
        {"a text that is not a string", QString::fromLatin1(Notifications::DidReceiveText), {{"text", 5}}, 0, 0},
        {"image bytes", QString::fromLatin1(Notifications::DidReceiveImage), {{"imageData", QByteArray("png")}}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        results.clear();
        link.files.clear();
        cloudFiles.clear();
        QVariantMap info = c.userInfo;
        info.insert(QStringLiteral("itemID"), QStringLiteral("id-") + QString::fromLatin1(c.name));
        center.post(c.notification, nullptr, info);
        // Waits for a result only when one is expected, so an ignored notification costs no
        // two-second wait.
        settle(c.lanFiles + c.cloud > 0);
        EXPECT_EQ(link.files.size(), c.lanFiles);
        EXPECT_EQ(cloudFiles.size(), c.cloud);
        if (c.lanFiles + c.cloud == 0) {
            EXPECT_TRUE(results.empty());
            EXPECT_TRUE(log.lines().empty()) << "an unusable notification leaves no trace";
            continue;
        }
        ASSERT_EQ(results.size(), 1u) << "one result, however often listening was started";
        // The item's own itemID must come back in its result's userInfo.
        EXPECT_EQ(results[0].userInfo.value(QStringLiteral("itemID")).toString(), info.value(QStringLiteral("itemID")).toString());
    }
}

// The application quits while screenshots are compared (their bytes hashed on the router's thread): the
// hash under way ends at its next piece, well within what the rest of it would take, and no screenshot goes
// further, neither those waiting for the hash nor one arriving later.
TEST_F(RouterTest, AStopEndsTheHashUnderWayAndNoScreenshotGoesFurther)
{
    using Source = ClipboardSyncRouter::ScreenshotSource;
    connected = false;
    // Just under the cap, taking no room on the disk.
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths << file(QStringLiteral("large-%1.png").arg(i), {});
        QFile large(paths.last());
        // Just under kMaxSentImageBytes, so the screenshot is still accepted; all five files hold
        // the same zero bytes.
        ASSERT_TRUE(large.resize(kMaxSentImageBytes - 1));
    }
    // What hashing one takes here and now, loaded as this machine may be: from its routing to its upload.
    QElapsedTimer timer;
    timer.start();
    router->routeFile(QUrl::fromLocalFile(paths.takeFirst()), true, {}, Source::Folder);
    ASSERT_TRUE(waitFor([&] { return !cloudFiles.isEmpty(); }));
    // The measure covers routing through hashing to the upload, on this machine as loaded as it is
    // now.
    const qint64 oneHashMs = timer.elapsed();
    settle();
    // A fresh router forgets the measured screenshot, whose identical bytes would otherwise make
    // the next ones duplicates of it.
    router = makeRouter();
    cloudFiles.clear();
    results.clear();

    for (const QString& path : paths) {
        router->routeFile(QUrl::fromLocalFile(path), true, {}, Source::Folder);
    }
    // Sleeping an eighth of one hash puts the stop inside the first hash; stop must return within
    // half a hash, so the hash has to look for a stop between its pieces.
    QThread::msleep(static_cast<unsigned long>(oneHashMs / 8)); // into the first hash
    timer.restart();
    router->stop();
    EXPECT_LT(timer.elapsed(), oneHashMs / 2) << "hashing one takes " << oneHashMs << " ms";
    // A screenshot routed after the stop, even one from the clipboard, gets neither an upload nor
    // a result.
    router->routeFile(QUrl::fromLocalFile(file(QStringLiteral("later.png"), "A")), true, {}, Source::Clipboard);
    processEvents(5);
    EXPECT_TRUE(cloudFiles.isEmpty());
    EXPECT_TRUE(results.empty());
}

TEST_F(RouterTest, TheSameScreenshotFromTheFolderAndTheClipboardGoesOnce)
{
    using Source = ClipboardSyncRouter::ScreenshotSource;
    // Uploads are answered per step, so the dedup decision shows in which paths were uploaded and
    // in each result.
    connected = false; // every screenshot is uploaded, and the upload's answer is the step's
    enum class Answer { Ok, Fails, Held };
    struct Step {
        Source source;
        const char* bytes;
        qint64 at;
        Answer answer = Answer::Ok;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Answers to the uploads held back, in order, after the last step.
        std::vector<bool> later;
        // Per step: uploaded, and its result.
        std::vector<bool> uploaded;
        std::vector<bool> succeeded;
    };
    const auto clip = Source::Clipboard;
    const auto folder = Source::Folder;
    // Only copies of the same content from the clipboard and the folder are merged: A, B, A from
    // the clipboard all go, and Source::Other always goes. A folder copy 2000 ms after the
    // clipboard's is dropped, one 10001 ms after is sent, and a copy after a failed send is sent.
    const std::vector<Case> cases{
        {"the clipboard's copy, then the folder's", {{clip, "A", 1000}, {folder, "A", 3000}}, {}, {true, false}, {true, false}},
        {"the folder's copy, then the clipboard's", {{folder, "A", 1000}, {clip, "A", 1500}}, {}, {true, false}, {true, false}},
        {"A, B and A again from the clipboard", {{clip, "A", 1000}, {clip, "B", 2000}, {clip, "A", 3000}}, {},
         {true, true, true}, {true, true, true}},
        {"the first send failed: the folder's copy goes",
         {{clip, "A", 1000, Answer::Fails}, {folder, "A", 2000}}, {}, {true, true}, {false, true}},
        {"the folder's copy after the window", {{clip, "A", 1000}, {folder, "A", 11001}}, {}, {true, true}, {true, true}},
        {"a capture of the same picture", {{clip, "A", 1000}, {Source::Other, "A", 2000}}, {}, {true, true}, {true, true}},
        {"the copy waits for the send under way, which succeeds",
         {{clip, "A", 1000, Answer::Held}, {folder, "A", 1500}}, {true}, {true, false}, {true, false}},
        {"the copy waits for the send under way, which fails",
         {{clip, "A", 1000, Answer::Held}, {folder, "A", 1500}}, {false}, {true, true}, {false, true}},
    };
    // The line a screenshot logs when it waits on a send of the same content still under way; a
    // rise in its count marks a step as taken up.
    const QString waiting = QStringLiteral("与正在发送的截图内容相同，等待其发送结果：");
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router = makeRouter();
        cloudFiles.clear();
        results.clear();
        heldUploads.clear();
        log.clear();
        QStringList paths;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const QString path = file(QStringLiteral("shot-%1-%2.png").arg(round).arg(i), step.bytes);
            paths << path;
            nowMs = step.at;
            // Held parks the upload's done in heldUploads; otherwise the upload is answered true
            // for Ok and false for Fails.
            cloudAnswer = step.answer == Answer::Held ? std::nullopt : std::optional<bool>(step.answer == Answer::Ok);
            const qsizetype uploads = cloudFiles.size();
            const size_t ended = results.size();
            const qsizetype waits = log.messages().filter(waiting).size();
            router->routeFile(QUrl::fromLocalFile(path), true, {}, step.source);
            // The bytes are hashed on a worker: wait until the step was uploaded, ended or set waiting.
            ASSERT_TRUE(waitFor([&] {
                // A step counts as taken once it was uploaded, ended with a result, or logged that
                // it waits.
                return cloudFiles.size() > uploads || results.size() > ended || log.messages().filter(waiting).size() > waits;
            }, 5000));
            processEvents(5);
        }
        // Held uploads are answered in order. cloudAnswer is set true first, so that a waiting
        // copy uploaded after a failure is answered at once.
        for (const bool ok : c.later) {
            ASSERT_FALSE(heldUploads.empty());
            cloudAnswer = true; // what follows is answered at once
            auto done = std::move(heldUploads.front());
            heldUploads.erase(heldUploads.begin());
            done(ok);
            processEvents(5);
        }
        ASSERT_TRUE(waitFor([&] { return results.size() == c.steps.size(); })) << results.size();
        processEvents(5);
        EXPECT_EQ(results.size(), c.steps.size()) << "one result per screenshot";
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(cloudFiles.contains(paths[i]), c.uploaded[i]);
            const auto result = std::find_if(results.begin(), results.end(), [&](const auto& r) {
                return r.userInfo.value(QStringLiteral("fileURL")).toUrl() == QUrl::fromLocalFile(paths[i]);
            });
            ASSERT_NE(result, results.end());
            EXPECT_EQ(result->succeeded, c.succeeded[i]);
        }
        // Each screenshot not uploaded must log exactly one skip line; a copy that waited and was
        // then sent logs none.
        const qsizetype dropped = std::count(c.uploaded.begin(), c.uploaded.end(), false);
        EXPECT_EQ(log.messages().filter(QStringLiteral("与刚发送的截图内容相同，跳过重复发送：")).size(), dropped);
        ++round;
    }
}
