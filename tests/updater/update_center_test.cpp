// The update center against the fake service and its object storage on loopback, with a fake installer
// and relauncher: the version check, the download with its checksum, the installation and the relaunch.
#include "account/account_fixture.h"
#include "support/fake_installer_backend.h"
#include "support/fake_object_storage.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "updater/update_check_loop.h"
#include "updater/update_download_center.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace tn;
using namespace tn::test;

namespace {

// Lowercase hex MD5 of the bytes. Tests pass it upper-cased where they check that the checksum
// comparison ignores case.
QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Fixture around the fake service. It holds a token the fake accepts, in-memory settings, and the
// fields makeCenter wires into each center. A test sets those fields before creating the center,
// except appSupport and freeSpace, which are read again on every use.
class UpdateCenterTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // The token is both stored for the client and registered with the fake, so check requests
        // are authorised.
        storeToken(QStringLiteral("tok-secret-1"));
        fake.validTokens.insert(QStringLiteral("tok-secret-1"));
        settings = SettingsStore::inMemory();
    }

    // Builds a center around the fixture. Each call gets a fresh service client, and the center
    // gets the shared fake installer and relauncher. The fixed pid and application path are what
    // the relaunch test expects, and terminate only counts its calls.
    std::unique_ptr<UpdateDownloadCenter> makeCenter()
    {
        UpdateDownloadCenter::Dependencies deps;
        deps.settings = settings.get();
        deps.makeServiceClient = [this] { return std::make_unique<ServiceClient>(serviceConfig()); };
        // These lambdas capture the fixture, so changing appSupport or freeSpace after the center
        // exists affects its next start.
        deps.appSupport = [this] { return appSupport; };
        deps.availableBytes = [this](const QString&) { return freeSpace; };
        deps.installer = installer;
        deps.relauncher = relauncher;
        deps.processId = 4242;
        deps.applicationPath = QStringLiteral("/opt/tarnovelle/bin/tarnovelle");
        deps.terminate = [this] { ++terminations; };
        // The download limits are copied now, so a test that changes maxBytes or rateWindow must
        // make a new center afterwards.
        deps.download.rateWindow = rateWindow;
        deps.download.maxBytes = maxBytes;
        return std::make_unique<UpdateDownloadCenter>(deps);
    }

    // A package in the fake object storage, its address and its checksum.
    QString putPackage(const QString& key, const QByteArray& bytes)
    {
        fake.storage().putObject(key, bytes);
        return fake.storage().objectUrl(key);
    }

    // Starts a download and returns the completion's values as they come.
    std::shared_ptr<QList<bool>> start(UpdateDownloadCenter& center, const QString& url, const QString& md5, qint64 size = 0)
    {
        // Shared so the completion can append after this frame returns. An empty list means the
        // completion has not run yet, and a second entry would mean it ran twice.
        auto results = std::make_shared<QList<bool>>();
        center.startDownload(url, md5, size, [results](bool ok) { results->append(ok); });
        return results;
    }

    // Hidden files are listed too, so a dot-named partial download left in the folder is counted.
    QStringList updatesFolder() const { return QDir(appSupport + QStringLiteral("/Updates")).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir home;
    QString appSupport = home.filePath(QStringLiteral("Tarnovelle"));
    // 2^40 bytes free, far more than any package here needs.
    std::optional<qint64> freeSpace = qint64(1) << 40;
    // A 1 GiB limit by default; the failure test scales it down to 1 MiB.
    qint64 maxBytes = qint64(1) << 30;
    // Length of the window over which the minimum download rate is judged; the rate test shortens
    // it to 300 ms.
    Ms rateWindow{5000};
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<FakeInstallerBackend> installer = std::make_shared<FakeInstallerBackend>();
    std::shared_ptr<FakeRelauncher> relauncher = std::make_shared<FakeRelauncher>();
    // Number of calls to the terminate hook.
    int terminations = 0;
    LogCapture log;
};

} // namespace

TEST_F(UpdateCenterTest, CreationForgetsTheResumeState)
{
    settings->set(Settings::UpdateResumeState.key(), QStringLiteral("{}"));
    auto center = makeCenter();
    // Merely building a center removes any stored resume state.
    EXPECT_FALSE(Settings::UpdateResumeState.isStored(*settings));
}

TEST_F(UpdateCenterTest, TheCheckAsksForThisPlatformsPackageWithTheTokenThatNeverReachesTheOutput)
{
    auto center = makeCenter();
    bool done = false;
    center->checkForUpdate([&] { done = true; });
    // The check completes asynchronously, so the test waits for its callback before reading the
    // requests the fake recorded.
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Exactly one POST must reach the check endpoint, with a JSON body naming the expected
    // artifact and platform.
    const auto requests = fake.requestsTo(QStringLiteral("/api/v1/pc_upgrade/check"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
              (QJsonObject{{QStringLiteral("artifact"), QStringLiteral("Orvik_Pallinor.deb")},
                           {QStringLiteral("platform"), QStringLiteral("linux")}}));
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer tok-secret-1"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    // The bearer token travels only in the header and must not appear in anything printed. The
    // endpoint path may appear.
    EXPECT_FALSE(printedText().contains("tok-secret-1"));
    EXPECT_TRUE(printedText().contains("/api/v1/pc_upgrade/check"));
}

TEST_F(UpdateCenterTest, AnswersOpenTheRightCardOrOnlyLogAFailure)
{
    // A complete optional offer whose package_size is a string parsed to 1024. The other answers
    // differ from it by one change each.
    const QJsonObject optional{{QStringLiteral("has_update"), true},      {QStringLiteral("version"), QStringLiteral("2.0.1")},
                               {QStringLiteral("download_url"), QStringLiteral("https://h/a.deb")},
                               {QStringLiteral("package_size"), QStringLiteral("1024")},
                               {QStringLiteral("package_md5"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                               {QStringLiteral("force_update"), false},   {QStringLiteral("changelog"), QStringLiteral("x")}};
    QJsonObject forced = optional;
    forced[QStringLiteral("force_update")] = true;
    QJsonObject forcedWithoutChecksum = forced;
    forcedWithoutChecksum.remove(QStringLiteral("package_md5"));
    QJsonObject tooLarge = optional;
    // One byte over the 1 GiB default limit: 1073741825 = 2^30 + 1.
    tooLarge[QStringLiteral("package_size")] = QStringLiteral("1073741825");
    struct Case {
        const char* name;
        FakeReply reply;
        // Which update card, if any, the answer should open.
        bool optionalCard, forcedCard;
        const char* warning; // prefix of the WARN line, or none
        std::optional<UpdateFailure> refusal = std::nullopt; // the offer is judged unfit on arrival
    };
    // Transport and parse failures log one warning and open no card. Empty and no-update answers
    // stay silent. An offer may arrive wrapped in a data object. An unfit offer opens no update
    // card, but its refusal is recorded and its version kept.
    const Case cases[] = {
        {"500", FakeReply::text("oops", 500), false, false, "版本检查失败：请求失败(status=500) body=oops"},
        {"not json", FakeReply::text("<html>502</html>"), false, false, "版本检查失败：无法解析版本检查结果：<html>502</html>"},
        {"wrong type", FakeReply::json({{QStringLiteral("hasUpdate"), QStringLiteral("yes")}}), false, false,
         "版本检查失败：无法解析版本检查结果"},
        {"no fields", FakeReply::json({}), false, false, nullptr},
        {"no update", FakeReply::json({{QStringLiteral("has_update"), false}}), false, false, nullptr},
        {"optional", FakeReply::json(optional), true, false, nullptr},
        {"forced", FakeReply::json(forced), false, true, nullptr},
        {"wrapped", FakeReply::json({{QStringLiteral("data"), optional}}), true, false, nullptr},
        // Refused at once: the failure card says why in place of an update card that could never work.
        {"forced without checksum", FakeReply::json(forcedWithoutChecksum), false, false,
         "更新 v2.0.1 无法下载：服务端未返回 packageMd5", UpdateFailure::PackageRefused},
        {"above the limit", FakeReply::json(tooLarge), false, false, "更新 v2.0.1 无法下载：安装包大小超过上限",
         UpdateFailure::PackageTooLarge},
    };
    for (const auto& c : cases) {
        auto center = makeCenter();
        // Each case starts with the failure card open, to show whether the answer closes it.
        center->showDownloadFailed.set(true);
        log.clear();
        fake.enqueue("POST", QStringLiteral("/api/v1/pc_upgrade/check"), c.reply);
        bool done = false;
        center->checkForUpdate([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; })) << c.name;
        EXPECT_EQ(center->showOptionalUpdate.get(), c.optionalCard) << c.name;
        EXPECT_EQ(center->showForceUpdate.get(), c.forcedCard) << c.name;
        const bool offered = c.optionalCard || c.forcedCard;
        EXPECT_EQ(center->showDownloadFailed.get(), !offered) << c.name; // a new offer closes the failure card
        EXPECT_EQ(center->offerFailure.get(), c.refusal) << c.name;
        // The version is kept both for a shown offer and for a refused one, so the failure card
        // can name it.
        EXPECT_EQ(center->pendingVersion, offered || c.refusal ? QStringLiteral("2.0.1") : QString()) << c.name;
        if (offered) {
            EXPECT_EQ(center->pendingDownloadUrl, "https://h/a.deb");
            EXPECT_EQ(center->pendingPackageSize, 1024);
            EXPECT_EQ(center->pendingMd5, "0123456789abcdef0123456789abcdef");
            EXPECT_EQ(center->pendingChangelog, "x");
        }
        if (c.refusal) {
            EXPECT_EQ(center->lastFailure, *c.refusal) << c.name;
        }
        // Only lines of the updater's category count, and a case with a warning must write exactly
        // one.
        const QStringList lines = log.messages(QStringLiteral("升级"));
        if (c.warning) {
            ASSERT_EQ(lines.size(), 1) << c.name;
            EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.warning))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.name;
        }
    }
}

namespace {

// An answer offering version `version` of a package that may be downloaded, unless `extra` spoils it.
PCUpgradeCheckResponse soundOffer(const char* version, bool force = false, const char* extra = "")
{
    // Raw JSON rather than a QJsonObject so extra can append fields after force_update. The
    // refused-offer test relies on a repeated package_md5 there overriding the earlier one.
    const QByteArray json = QByteArray(R"({"has_update":true,"download_url":"https://h/a.deb",)"
                                       R"("package_md5":"0123456789abcdef0123456789abcdef","version":")")
        + version + R"(","force_update":)" + (force ? "true" : "false") + extra + "}";
    return *decodeResponse<PCUpgradeCheckResponse>(json);
}

} // namespace

TEST_F(UpdateCenterTest, ALaterAnswerWithoutUpdateLeavesTheShownCard)
{
    auto center = makeCenter();
    // No reply is queued, so the check gets the fake's default answer. The card and pending
    // version shown by offerUpdate must survive it.
    center->offerUpdate(soundOffer("2"));
    bool done = false;
    center->checkForUpdate([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(center->showOptionalUpdate.get());
    EXPECT_EQ(center->pendingVersion, "2");
}

TEST_F(UpdateCenterTest, TheLoopChecksOnceAtTheFirstSignInThenEveryIntervalAndStopsOnSignOut)
{
    auto center = makeCenter();
    FakeScheduler scheduler;
    // A 1000 ms interval on a scheduler the test advances by hand.
    UpdateCheckLoop loop(*center, scheduler, {Ms{1000}});
    auto checks = [&] { return fake.count(QStringLiteral("/api/v1/pc_upgrade/check")); };

    loop.restart(true);
    // Waits for both the request and a newly pending timer, since the check finishes
    // asynchronously before rescheduling.
    ASSERT_TRUE(waitFor([&] { return checks() == 1 && scheduler.pendingCount() == 1; }));
    // One millisecond short of the interval: no second check yet. The next millisecond reaches
    // 1000 ms, fires and reschedules.
    scheduler.advance(999);
    processEvents();
    EXPECT_EQ(checks(), 1);
    scheduler.advance(1);
    ASSERT_TRUE(waitFor([&] { return checks() == 2 && scheduler.pendingCount() == 1; }));

    // Signing out cancels the pending timer, so even 5 s of scheduler time later no check runs.
    loop.restart(false);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(5000);
    processEvents();
    EXPECT_EQ(checks(), 2);

    // Signing in again in the same process: no immediate check, the first one an interval later.
    loop.restart(true);
    // Gives an immediate check the chance to run; none may, because this process has already
    // signed in once.
    processEvents();
    EXPECT_EQ(checks(), 2);
    scheduler.advance(1000);
    ASSERT_TRUE(waitFor([&] { return checks() == 3; }));
}

TEST_F(UpdateCenterTest, AVerifiedPackageIsInstalledThenTheRelaunchIsArrangedBeforeTheQuit)
{
    auto center = makeCenter();
    const QByteArray package(300 * 1024, 'p');
    // The address carries a secret in its query. The log must show the query replaced by *** while
    // the path stays readable.
    const QString url = putPackage(QStringLiteral("releases/App-2.0.deb"), package) + QStringLiteral("?Signature=s3cr3t");
    QList<double> progress;
    auto subscription = center->downloadProgress.subscribeChanges([&](const std::optional<double>& p) {
        if (p) {
            progress << *p;
        }
    });
    // An existing file of that name is replaced.
    QDir().mkpath(appSupport + QStringLiteral("/Updates"));
    QFile old(appSupport + QStringLiteral("/Updates/App-2.0.deb"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    // The checksum goes in upper case while the log shows the computed one in lower case, so the
    // match proves the comparison ignores case.
    auto results = start(*center, url, md5Of(package).toUpper(), package.size());
    // isDownloading turns true within startDownload itself, before any data arrives.
    EXPECT_TRUE(center->isDownloading.get());
    // Once the installer runs, the download, checksum and move into place are done. The completion
    // has not fired because it reports the whole update, installation included.
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    const QString path = appSupport + QStringLiteral("/Updates/App-2.0.deb");
    EXPECT_EQ(installer->packages, QStringList{path});
    QFile stored(path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), package);
    EXPECT_TRUE(center->isInstalling.get());
    EXPECT_FALSE(center->isDownloading.get());
    // Progress is cleared when the download ends. The values seen before run from 0 to 1 without
    // going back.
    EXPECT_FALSE(center->downloadProgress.get());
    EXPECT_TRUE(results->isEmpty());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(updatesFolder(), QStringList{QStringLiteral("App-2.0.deb")}); // no partial file left

    // A successful install resolves the completion with true. The relaunch is then arranged with
    // the pid and path from makeCenter, and terminate is called once, in the order the log below
    // records.
    installer->finish(0, {}, "Setting up tarnovelle (2.0) ...\n");
    EXPECT_FALSE(center->isInstalling.get());
    EXPECT_EQ(*results, QList<bool>{true});
    ASSERT_EQ(relauncher->arranged.size(), 1);
    EXPECT_EQ(relauncher->arranged[0], qMakePair(qint64(4242), QStringLiteral("/opt/tarnovelle/bin/tarnovelle")));
    EXPECT_EQ(terminations, 1);

    const QStringList lines = log.messages(QStringLiteral("升级"));
    // The updater's whole log, in order, from the start of the download to the call that quits.
    const QStringList expected{
        QStringLiteral("开始下载安装包：") + fake.storage().objectUrl(QStringLiteral("releases/App-2.0.deb")) + QStringLiteral("?***"),
        QStringLiteral("handleDownloadFinished 被调用，expectedMd5=") + md5Of(package).toUpper(),
        QStringLiteral("MD5 校验：expect=") + md5Of(package).toUpper() + QStringLiteral(" actual=") + md5Of(package),
        QStringLiteral("安装包已下载：") + path,
        QStringLiteral("安装包大小：%1 bytes").arg(package.size()),
        QStringLiteral("启动 pkexec 调 installer：pkg=") + path,
        QStringLiteral("installer 结束：success=true, status=0"),
        QStringLiteral("installer 输出：Setting up tarnovelle (2.0) ..."),
        QStringLiteral("安装成功，准备重启应用"),
        QStringLiteral("已安排重启脚本：/opt/tarnovelle/bin/tarnovelle"),
        QStringLiteral("调用 terminate 退出旧版本"),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("s3cr3t")));
}

TEST_F(UpdateCenterTest, EveryFailureEndsInFalseWithItsReasonAndLeavesNoPackage)
{
    const QByteArray package("debian package bytes");
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    // One redirect to the real object, one to a plain http address off loopback, and one to
    // itself.
    fake.storage().redirects.insert(QStringLiteral("moved.deb"), url);
    fake.storage().redirects.insert(QStringLiteral("away.deb"), QStringLiteral("http://example.invalid/App.deb"));
    fake.storage().redirects.insert(QStringLiteral("loop.deb"), fake.storage().objectUrl(QStringLiteral("loop.deb")));
    // Bodies far larger than announced, made while they are sent.
    fake.storage().putGenerated(QStringLiteral("huge.deb"), qint64(3000) << 20);
    const QString huge = fake.storage().objectUrl(QStringLiteral("huge.deb"));
    // Longer than announced but well within the limit: only the announced size stops it.
    fake.storage().putGenerated(QStringLiteral("long.deb"), 512 * 1024);
    const QString longer = fake.storage().objectUrl(QStringLiteral("long.deb"));
    struct Case {
        const char* name;
        QString url;
        QString md5;
        qint64 size;
        bool contentLength;   // the storage names the body's length
        const char* warning;  // the WARN line's start; none: no line
        bool requested;       // the storage saw a request
        std::optional<UpdateFailure> failure; // none: it installs
    };
    // Addresses under the fake bucket for keys that are only redirects or do not exist.
    const QString base = fake.storage().baseUrl() + QLatin1Char('/') + fake.storage().bucket + QLatin1Char('/');
    const QString good = md5Of(package);
    const qint64 size = package.size();
    // Cases with requested false are refused before the storage sees anything: bad checksum, bad
    // address, announced size above the limit, closed port. A size mismatch is judged on the
    // length header when the storage sends one, otherwise on the bytes as they arrive.
    const Case cases[] = {
        {"match", url, good, size, true, nullptr, true, std::nullopt},
        {"redirect", base + QStringLiteral("moved.deb"), good, 0, true, nullptr, true, std::nullopt},
        {"no length named", url, good, size, false, nullptr, true, std::nullopt},
        {"other checksum", url, md5Of("other"), size, true, "MD5 不一致：expect=", true, UpdateFailure::PackageWrong},
        {"no checksum", url, QString(), size, true, "服务端未返回 packageMd5", false, UpdateFailure::PackageRefused},
        {"trailing blank", url, good + QLatin1Char(' '), size, true, "服务端返回的 packageMd5 不是 32 位", false,
         UpdateFailure::PackageRefused},
        {"31 digits", url, good.left(31), size, true, "服务端返回的 packageMd5 不是 32 位", false, UpdateFailure::PackageRefused},
        {"not hex", url, QString(32, QLatin1Char('g')), size, true, "服务端返回的 packageMd5 不是 32 位", false,
         UpdateFailure::PackageRefused},
        {"404", base + QStringLiteral("missing.deb"), good, 0, true, "下载失败：下载失败(status=404)", true, UpdateFailure::ServerError},
        {"redirect away", base + QStringLiteral("away.deb"), good, 0, true, "下载失败：重定向到不接受的地址", true,
         UpdateFailure::ServerError},
        {"redirect loop", base + QStringLiteral("loop.deb"), good, 0, true, "下载失败：重定向次数过多（超过 10 次）", true,
         UpdateFailure::RedirectLoop},
        {"closed port", QStringLiteral("http://127.0.0.1:9/App.deb"), good, 0, true, "下载失败：", false, UpdateFailure::Unreachable},
        {"plain http", QStringLiteral("http://example.invalid/App.deb"), good, 0, true, "安装包地址不可用", false,
         UpdateFailure::PackageRefused},
        {"file", QStringLiteral("file:///etc/passwd"), good, 0, true, "安装包地址不可用", false, UpdateFailure::PackageRefused},
        {"empty", QString(), good, 0, true, "服务端未返回可用的安装包地址", false, UpdateFailure::PackageRefused},
        {"announced above the limit", url, good, (qint64(1) << 30) + 1, true, "安装包大小超过上限", false,
         UpdateFailure::PackageTooLarge},
        {"length disagrees", huge, good, size, true, "下载失败：安装包大小与更新信息不符", true, UpdateFailure::PackageWrong},
        {"longer than announced", huge, good, size, false, "下载失败：安装包超过了宣布的大小", true, UpdateFailure::PackageWrong},
        {"longer than announced, within the limit", longer, good, size, false, "下载失败：安装包超过了宣布的大小", true,
         UpdateFailure::PackageWrong},
        {"length above the limit", huge, good, 0, true, "下载失败：安装包大小超过上限", true, UpdateFailure::PackageWrong},
        {"longer than the limit", huge, good, 0, false, "下载失败：安装包超过了 1048576 bytes 的上限", true,
         UpdateFailure::PackageWrong},
    };
    for (const auto& c : cases) {
        // The limit of 1 GiB, scaled down to 1 MiB; an announced size above it is judged by the real one.
        maxBytes = QByteArray(c.name) == "announced above the limit" ? qint64(1) << 30 : qint64(1) << 20;
        auto center = makeCenter();
        fake.storage().clearRecords();
        fake.storage().delivery.contentLength = c.contentLength;
        log.clear();
        // Seeded with an unrelated failure, so the check below proves every failure overwrites it.
        center->lastFailure = UpdateFailure::InstallerError;
        auto results = start(*center, c.url, c.md5, c.size);
        // The three sound cases must reach the installer, and an exit status of 0 ends them with
        // true.
        if (!c.failure) {
            ASSERT_TRUE(waitFor([&] { return installer->isRunning(); })) << c.name;
            installer->finish(0);
            EXPECT_EQ(*results, QList<bool>{true}) << c.name;
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !results->isEmpty(); })) << c.name;
        // One more event turn, so state published after the completion has settled before it is
        // read.
        processEvents();
        EXPECT_EQ(*results, QList<bool>{false}) << c.name;
        EXPECT_EQ(center->lastFailure, *c.failure) << c.name;
        // The failure card opens, and the row's state says the same, whoever started the download.
        EXPECT_TRUE(center->showDownloadFailed.get()) << c.name;
        EXPECT_EQ(center->offerFailure.get(), c.failure) << c.name;
        EXPECT_FALSE(center->isDownloading.get()) << c.name;
        EXPECT_FALSE(center->downloadProgress.get()) << c.name;
        EXPECT_FALSE(center->isInstalling.get()) << c.name;
        // An empty record of requests shows the download was refused before it reached the
        // storage.
        EXPECT_EQ(fake.storage().requestLines().isEmpty(), !c.requested) << c.name;
        // Neither a partial nor a finished file may remain, even after a checksum mismatch.
        EXPECT_TRUE(updatesFolder().isEmpty()) << c.name << " " << updatesFolder().join(' ').toStdString();
        bool warned = false;
        for (const QString& line : log.messages(QStringLiteral("升级"))) {
            // Any line of the category may match; only its start is compared.
            warned = warned || line.startsWith(QString::fromUtf8(c.warning));
        }
        EXPECT_TRUE(warned) << c.name << ": " << log.messages().join('\n').toStdString();
    }
    // Back to the default delivery for the tests that follow.
    fake.storage().delivery = {};
    // Only the match, redirect and no-length cases handed a package to the installer.
    EXPECT_EQ(installer->packages.size(), 3);
}

TEST_F(UpdateCenterTest, InstallationFailuresSayWhatFailedAndTheirPackageGoesWithTheirCard)
{
    const QByteArray package("p");
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    struct Case {
        const char* name;
        InstallerRun run;
        UpdateFailure failure;
        QString detail;
    };
    // Runs that are left at their defaults apart from the fields set here: never launched, exit
    // 126, exit 127 with an authorisation error, a dpkg failure, and a crash.
    InstallerRun missing;
    missing.launched = false;
    missing.launchError = QStringLiteral("execve: No such file or directory");
    InstallerRun dismissed;
    dismissed.exitStatus = 126;
    InstallerRun refused;
    refused.exitStatus = 127;
    refused.standardError = "Error executing command as another user: Not authorized\n";
    InstallerRun dpkg;
    dpkg.exitStatus = 1;
    dpkg.standardOutput = "Selecting previously unselected package tarnovelle.\n";
    dpkg.standardError = "dpkg: error processing archive App.deb (--install):\n package architecture (arm64) does not match system (amd64)\n";
    InstallerRun crashed;
    crashed.exitStatus = 11;
    crashed.normalExit = false;
    // Exit 126 and exit 127 with that error both count as refused authentication. Only the dpkg
    // run yields a detail: the trimmed second line of its error output, without the line before it
    // or the standard output.
    const Case cases[] = {
        {"missing", missing, UpdateFailure::InstallerMissing, {}},
        {"dismissed", dismissed, UpdateFailure::AuthenticationRefused, {}},
        {"refused", refused, UpdateFailure::AuthenticationRefused, {}},
        {"dpkg", dpkg, UpdateFailure::InstallerError, QStringLiteral("package architecture (arm64) does not match system (amd64)")},
        {"crashed", crashed, UpdateFailure::InstallerError, {}},
    };
    const QString path = appSupport + QStringLiteral("/Updates/App.deb");
    for (const auto& c : cases) {
        auto center = makeCenter();
        auto results = start(*center, url, md5Of(package));
        ASSERT_TRUE(waitFor([&] { return installer->isRunning(); })) << c.name;
        installer->finishWith(c.run);
        // The completion has already resolved with false when finishWith returns, so no wait is
        // needed.
        EXPECT_EQ(*results, QList<bool>{false}) << c.name;
        EXPECT_EQ(center->lastFailure, c.failure) << c.name;
        EXPECT_EQ(center->lastFailureDetail, c.detail) << c.name;
        // The failed package waits for its card; closing the card deletes it.
        EXPECT_TRUE(QFile::exists(path)) << c.name;
        // Opening and then closing the failure card deletes the failed package. The deletion may
        // come later, hence the wait.
        center->showDownloadFailed.set(true);
        center->showDownloadFailed.set(false);
        EXPECT_TRUE(waitFor([&] { return !QFile::exists(path); })) << c.name;
    }
    // The refused-authentication card has an installation title, and a detail is appended to the
    // message on its own line.
    EXPECT_EQ(updateFailureText(UpdateFailure::AuthenticationRefused).title, QStringLiteral("安装失败"));
    EXPECT_EQ(updateFailureText(UpdateFailure::InstallerError, QStringLiteral("dpkg: error")).message,
              QStringLiteral("安装程序出错，更新未安装\ndpkg: error"));

    // Kept while nothing closes its card: the next start (or the next launch) clears the folder, so it
    // never holds more than the package of the offer in hand.
    auto center = makeCenter();
    start(*center, url, md5Of(package));
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    // A failed install with no card closed, so its package stays in the folder.
    installer->finish(1);
    QFile stray(appSupport + QStringLiteral("/Updates/.download-AbCdEf"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    EXPECT_EQ(updatesFolder().size(), 2);
    // A new center empties the whole Updates folder, hidden files included. Afterwards
    // discardFailedPackage must cope with its file already being gone.
    makeCenter();
    EXPECT_TRUE(waitFor([&] { return updatesFolder().isEmpty(); }));
    center->discardFailedPackage(); // nothing left to delete: no harm
}

TEST_F(UpdateCenterTest, SpaceRuleAndABusyCenterRefuseASecondStart)
{
    const QByteArray package(1000, 'x');
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    auto center = makeCenter();

    // One byte short of the announced 1000, so the start resolves false at once, before any
    // request.
    freeSpace = 999;
    EXPECT_EQ(*start(*center, url, md5Of(package), 1000), QList<bool>{false});
    EXPECT_FALSE(center->isDownloading.get());
    EXPECT_TRUE(fake.storage().requestLines().isEmpty());

    // An empty support folder path refuses the start too. It is read through the lambda, so this
    // existing center sees it.
    appSupport.clear();
    EXPECT_EQ(*start(*center, url, md5Of(package), 1000), QList<bool>{false}); // no Application Support
    appSupport = home.filePath(QStringLiteral("Tarnovelle"));

    // Equal to the announced size passes, so the space rule is available >= size.
    freeSpace = 1000; // exactly enough
    // Length header on, 100-byte pieces every 20 ms: about 0.2 s for the 1000 bytes, long enough
    // to try a second start meanwhile.
    fake.storage().delivery = {true, 100, 20};
    auto first = start(*center, url, md5Of(package), 1000);
    ASSERT_TRUE(center->isDownloading.get());
    // A start during a download is logged and ignored, and its completion never runs.
    auto second = start(*center, url, md5Of(package), 1000);
    EXPECT_TRUE(log.contains(QStringLiteral("已有下载任务进行中，忽略重复开始")));
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    // While the package is being installed nothing may download over it.
    auto third = start(*center, url, md5Of(package), 1000);
    EXPECT_TRUE(log.contains(QStringLiteral("安装进行中，忽略新的下载")));
    center->cancelDownload(); // an installation is not taken back
    EXPECT_TRUE(center->isInstalling.get());
    // Only the first start's completion runs, with false. A failed install neither terminates nor
    // arranges a relaunch.
    installer->finish(1, "Error executing command as another user: Request dismissed\n");
    EXPECT_EQ(*first, QList<bool>{false});
    EXPECT_TRUE(second->isEmpty());
    EXPECT_TRUE(third->isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("安装失败：Error executing command as another user: Request dismissed")));
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(relauncher->arranged.isEmpty());

    freeSpace = std::nullopt; // unknown: a warning, and the download goes on
    start(*center, url, md5Of(package), 1000);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("无法获取磁盘剩余空间：")));
    EXPECT_TRUE(center->isDownloading.get());
    center->cancelDownload();
}

TEST_F(UpdateCenterTest, ACancelledDownloadReportsNothingAndLeavesNoFile)
{
    const QByteArray package(64 * 1024, 'c');
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    // No length header and 1 KiB every 20 ms: the 64 pieces take about 1.3 s, so the cancel lands
    // mid-download.
    fake.storage().delivery = {false, 1024, 20};
    auto center = makeCenter();
    QList<std::optional<double>> progress;
    auto subscription = center->downloadProgress.subscribeChanges([&](const std::optional<double>& p) { progress << p; });
    auto results = start(*center, url, md5Of(package), package.size());
    waitFor([] { return false; }, 150); // a few of the 64 pieces arrive meanwhile
    ASSERT_TRUE(results->isEmpty());
    // Cancelling clears the busy state and progress at once, and the completion is never called,
    // not even with false.
    center->cancelDownload();
    EXPECT_FALSE(center->isDownloading.get());
    EXPECT_FALSE(center->downloadProgress.get());
    const qsizetype seenAtCancel = progress.size();
    // A longer wait shows that pieces still in flight publish nothing and leave no file behind.
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(results->isEmpty());
    EXPECT_FALSE(center->downloadProgress.get());
    EXPECT_TRUE(updatesFolder().isEmpty());
    EXPECT_EQ(progress.size(), seenAtCancel); // nothing of it is reported after the cancellation
    EXPECT_EQ(progress.first(), 0.0);
    // The last value published is the cleared progress.
    EXPECT_EQ(progress.last(), std::nullopt);
    EXPECT_FALSE(installer->isRunning());
}

TEST_F(UpdateCenterTest, AQuitConfirmedDuringTheInstallationHappensWhenItEndsWithoutARelaunch)
{
    const QByteArray package("p");
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    // Both a failed install (1) and a successful one (0) end in a single terminate call and no
    // relaunch once the user chose to quit.
    for (const int status : {1, 0}) {
        auto center = makeCenter();
        terminations = 0;
        relauncher->arranged.clear();
        auto results = start(*center, url, md5Of(package));
        ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
        center->showQuitConfirm.set(true);
        center->quitWhenInstallationEnds();
        EXPECT_TRUE(center->quitsWhenInstallationEnds());
        // Nothing quits while the installation is still running.
        EXPECT_EQ(terminations, 0);
        installer->finish(status);
        EXPECT_EQ(terminations, 1) << status;
        EXPECT_TRUE(relauncher->arranged.isEmpty()) << status; // the user chose to quit: nothing starts again
        EXPECT_EQ(*results, QList<bool>{status == 0});
        EXPECT_FALSE(center->showQuitConfirm.get()) << status; // nothing left to ask about
    }
    // Not installing: nothing to wait for.
    auto idle = makeCenter();
    // With no installation in progress, the request to quit when it ends is not kept.
    idle->quitWhenInstallationEnds();
    EXPECT_FALSE(idle->quitsWhenInstallationEnds());

    // A relaunch that cannot be arranged is logged; the application quits all the same.
    auto center = makeCenter();
    terminations = 0;
    // The fake relauncher refuses. Its reason is logged and terminate still runs once.
    relauncher->refuse = true;
    start(*center, url, md5Of(package));
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    installer->finish(0);
    EXPECT_TRUE(log.contains(QStringLiteral("安排重启失败：refused")));
    EXPECT_EQ(terminations, 1);
}

TEST_F(UpdateCenterTest, TheQuitCardClosesWhenTheDownloadItAsksAboutEnds)
{
    const QByteArray package(64 * 1024, 'c');
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    // 4 KiB pieces every 5 ms. The wrong checksum fails the download after its last piece, which
    // ends the busy state the quit card asks about.
    fake.storage().delivery = {true, 4096, 5};
    auto center = makeCenter();
    auto results = start(*center, url, md5Of("another package"));
    center->showQuitConfirm.set(true);
    ASSERT_TRUE(waitFor([&] { return !results->isEmpty(); }));
    EXPECT_FALSE(center->showQuitConfirm.get());

    // Between the download and the installation the updater stays busy: the card stays.
    fake.storage().delivery = {};
    start(*center, url, md5Of(package));
    center->showQuitConfirm.set(true);
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    EXPECT_TRUE(center->showQuitConfirm.get());
    installer->finish(1);
    EXPECT_FALSE(center->showQuitConfirm.get());
}

TEST_F(UpdateCenterTest, ARefusedOfferReplacesItsCardsUntilASoundOneBringsThemBack)
{
    auto center = makeCenter();
    center->offerUpdate(soundOffer("2"));
    EXPECT_TRUE(center->showOptionalUpdate.get());
    // A forced offer replaces the optional card rather than opening a second one.
    center->offerUpdate(soundOffer("3", true));
    EXPECT_FALSE(center->showOptionalUpdate.get());
    EXPECT_TRUE(center->showForceUpdate.get());

    // A forced offer without a checksum: no card that offers a download, the failure card at once.
    center->offerUpdate(soundOffer("4", true, R"(,"package_md5":"")"));
    EXPECT_FALSE(center->showForceUpdate.get());
    EXPECT_TRUE(center->showDownloadFailed.get());
    EXPECT_EQ(center->offerFailure.get(), UpdateFailure::PackageRefused);
    // The refused offer still records that it was forced.
    EXPECT_TRUE(center->pendingForceUpdate);
    EXPECT_EQ(center->lastFailureText().message, QStringLiteral("安装包信息不完整，无法安全下载"));
    center->showDownloadFailed.set(false);
    EXPECT_EQ(center->offerFailure.get(), UpdateFailure::PackageRefused); // the row still says so
    // Whoever asks to download it anyway is refused before any request.
    auto results = start(*center, center->pendingDownloadUrl, center->pendingMd5, center->pendingPackageSize);
    EXPECT_EQ(*results, QList<bool>{false});
    EXPECT_TRUE(center->showDownloadFailed.get());
    EXPECT_TRUE(fake.storage().requestLines().isEmpty());

    // An answer without an update withdraws the offer: nothing is left to say it cannot be downloaded.
    fake.enqueue("POST", QStringLiteral("/api/v1/pc_upgrade/check"), FakeReply::json({{QStringLiteral("has_update"), false}}));
    bool done = false;
    center->checkForUpdate([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(center->offerFailure.get(), std::nullopt);
    center->offerUpdate(soundOffer("4", true, R"(,"package_md5":"")"));
    EXPECT_EQ(center->offerFailure.get(), UpdateFailure::PackageRefused);

    // The next sound offer brings the usual card back and clears the refusal.
    center->offerUpdate(soundOffer("5", true));
    EXPECT_TRUE(center->showForceUpdate.get());
    EXPECT_FALSE(center->showDownloadFailed.get());
    EXPECT_EQ(center->offerFailure.get(), std::nullopt);
}

TEST_F(UpdateCenterTest, ADownloadOfUnknownSizePublishesTheAmountReceivedAndAKnownOneItsFraction)
{
    const QByteArray package(64 * 1024, 'u');
    const QString url = putPackage(QStringLiteral("App.deb"), package);
    struct Case {
        const char* name;
        qint64 announced;
        bool contentLength;
        bool sizeKnown; // from the announced size or from the answer's length
    };
    // The size is known from either the announced size or a length header. With neither, only the
    // received byte count can move.
    const Case cases[] = {
        {"neither", 0, false, false},
        {"length only", 0, true, true},
        {"announced only", package.size(), false, true},
    };
    for (const auto& c : cases) {
        auto center = makeCenter();
        // 16 pieces over about 0.8 s: the network layer reports progress at most every 150 ms.
        fake.storage().delivery = {c.contentLength, 4096, 50};
        QList<double> fractions;
        QList<qint64> amounts;
        // Only non-empty values are recorded, so the clearing at the end adds no entry.
        auto fractionsSeen = center->downloadProgress.subscribeChanges([&](const std::optional<double>& p) {
            if (p) {
                fractions << *p;
            }
        });
        auto amountsSeen = center->unsizedDownloadBytes.subscribeChanges([&](const std::optional<qint64>& b) {
            if (b) {
                amounts << *b;
            }
        });
        start(*center, url, md5Of(package), c.announced);
        ASSERT_TRUE(waitFor([&] { return installer->isRunning(); })) << c.name;
        // Exit 1 only ends the run; the progress under test was already complete.
        installer->finish(1);
        ASSERT_FALSE(fractions.isEmpty()) << c.name;
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << c.name;
        if (c.sizeKnown) {
            EXPECT_GT(fractions.size(), 3) << c.name; // it moves while the pieces arrive
            EXPECT_LE(amounts.size(), 1) << c.name; // at most the start's 0, before the length was known
        } else {
            // The fraction stays at 0 until the package is complete; the amount grows to the whole.
            EXPECT_EQ(fractions, (QList<double>{0.0, 1.0})) << c.name;
            EXPECT_GT(amounts.size(), 3) << c.name;
            EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end())) << c.name;
            EXPECT_EQ(amounts.last(), package.size()) << c.name;
        }
        EXPECT_EQ(center->unsizedDownloadBytes.get(), std::nullopt) << c.name; // gone with the download
    }
    fake.storage().delivery = {};
}

TEST_F(UpdateCenterTest, ADownloadWhoseRateStaysUnderTheFloorOverItsWindowFailsAsANetworkFailure)
{
    // Windows of 300 ms, so the floor of 16 KiB/s asks for about 4.8 KiB in each (a floor that took no
    // account of the window's length would ask for 16 KiB in each).
    rateWindow = Ms{300};
    struct Case {
        const char* name;
        int bytes;
        FakeObjectStorage::Delivery delivery;
        bool fails;
    };
    // The floor per 300 ms window is 16 KiB/s × 0.3 s = 4.8 KiB. 1 KiB every 80 ms gives 3.75 KiB
    // per window, under it. 5 KiB every 150 ms gives 10 KiB per window, and 8 KiB every 20 ms
    // gives 120 KiB.
    const Case cases[] = {
        // A byte now and then: never silent for long, far too slow.
        {"a byte every 20 ms", 640 * 1024, {true, 1, 20}, true},
        {"a byte every 20 ms, no length", 640 * 1024, {false, 1, 20}, true},
        // About 0.8 of the floor, for longer than a window.
        {"just below the floor", 64 * 1024, {true, 1024, 80}, true},
        // About twice the floor (10 KiB in each window) over six windows: it completes. Each piece alone
        // is above a window's floor, so a piece late on a loaded machine does not fail it.
        {"just above the floor", 64 * 1024, {true, 5120, 150}, false},
        // Well above the floor over several whole windows (1.6 s in all): it completes.
        {"8 KiB every 20 ms", 640 * 1024, {true, 8 * 1024, 20}, false},
    };
    // Not a byte in a whole window: no floor lets that through, whatever its arithmetic.
    const QString nothingInAWindow = QStringLiteral("下载失败：下载速度过低：0.3 秒内只收到 0 bytes，");
    for (const auto& c : cases) {
        const QByteArray package(c.bytes, 'r');
        const QString url = putPackage(QStringLiteral("App.deb"), package);
        fake.storage().delivery = c.delivery;
        if (!c.fails) {
            // On a loaded machine the first piece can come later than a window (the fake sends it with the
            // head): that attempt tells nothing of the floor and is made again. A floor over the wrong length
            // fails the download with pieces in its window.
            bool completed = false;
            // Up to five attempts, each with a new center. An attempt succeeds when the installer
            // starts. Any failure must be the zero-bytes-in-a-window message, or the test stops.
            for (int attempt = 1; attempt <= 5 && !completed; ++attempt) {
                auto center = makeCenter();
                log.clear();
                auto results = start(*center, url, md5Of(package), package.size());
                ASSERT_TRUE(waitFor([&] { return installer->isRunning() || !results->isEmpty(); })) << c.name;
                completed = installer->isRunning();
                if (completed) {
                    installer->finish(1);
                } else {
                    ASSERT_TRUE(log.containsPrefix(nothingInAWindow))
                        << c.name << ", attempt " << attempt << ": " << log.messages().join('\n').toStdString();
                }
            }
            EXPECT_TRUE(completed) << c.name << ": every attempt waited a window for its first piece";
            continue;
        }
        auto center = makeCenter();
        log.clear();
        auto results = start(*center, url, md5Of(package), package.size());
        ASSERT_TRUE(waitFor([&] { return !results->isEmpty(); })) << c.name;
        EXPECT_EQ(*results, QList<bool>{false}) << c.name;
        // A rate under the floor is reported as unreachable, with the same card text as a network
        // failure.
        EXPECT_EQ(center->lastFailure, UpdateFailure::Unreachable) << c.name;
        EXPECT_EQ(center->lastFailureText().message, QStringLiteral("无法连接服务器，请稍后重试")) << c.name;
        EXPECT_TRUE(log.containsPrefix(QStringLiteral("下载失败：下载速度过低："))) << log.messages().join('\n').toStdString();
        // The partial file is removed, possibly after the completion, hence the wait.
        EXPECT_TRUE(waitFor([&] { return updatesFolder().isEmpty(); })) << c.name;
    }
    fake.storage().delivery = {};
}
