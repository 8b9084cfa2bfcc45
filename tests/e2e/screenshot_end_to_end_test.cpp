// A screenshot the desktop's own tool saves reaches the phone, with real processes on one machine: the
// application on an X11 display (Xvfb) signed in against dev-service, phone-sim as the LAN phone, and the
// test as the screenshot tool writing into the folder the application watches.
#include "platform/qt/instance_channel.h"
#include "support/e2e_processes.h"
#include "support/files.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <cstdio>

using namespace tn::test;

namespace {

// dev-service, the application signed in against it, and phone-sim connected to the application over the
// LAN once the application has said which folder it watches.
struct ScreenshotSession {
    ScreenshotSession(const QString& token, const QJsonObject& settings, const AppProcess::Prepare& prepare = {})
        : dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), token}),
          app(QStringLiteral(TARNOVELLE_APP_BIN), token, dev.url(), settings, prepare)
    {
    }
    // Waits for the monitor's start line beginning with `startLine`, then connects the phone.
    ::testing::AssertionResult start(const QString& startLine)
    {
        if (dev.url().isEmpty()) {
            return ::testing::AssertionFailure() << dev.output().toStdString();
        }
        const int port = app.waitForServerPort();
        if (port <= 0 || !app.waitForOutput(startLine)) {
            return ::testing::AssertionFailure() << app.output().toStdString();
        }
        phone = std::make_unique<PhoneProcess>(QStringLiteral(PHONE_SIM_BIN), port, received.path());
        if (!phone->waitFor(QStringLiteral("connected:")) || !app.waitForOutput(QStringLiteral("客户端已连接："))) {
            return ::testing::AssertionFailure() << phone->output().toStdString() << app.output().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir received;
    DevServiceProcess dev;
    AppProcess app;
    std::unique_ptr<PhoneProcess> phone;
};

} // namespace

TEST(ScreenshotEndToEnd, AScreenshotSavedInTheFolderReachesTheLanPhoneAndStays)
{
    QTemporaryDir screenshots;
    ScreenshotSession session(QStringLiteral("T-shot-e2e"),
                              QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), screenshots.path()}});
    ASSERT_TRUE(session.start(QStringLiteral("系统截图文件监控已启动，目录：") + screenshots.path()));
    AppProcess& app = session.app;
    PhoneProcess& phone = *session.phone;

    // Written in place, as some tools do: the monitor waits until the file has stopped changing.
    const QString name = QStringLiteral("Screenshot from %1.png").arg(QDateTime::currentMSecsSinceEpoch());
    const QByteArray png = encodedImage("PNG", {320, 200}, QColor(20, 120, 220));
    QFile file(screenshots.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png.left(100));
    file.flush();
    file.write(png.mid(100));
    file.close();

    const QString path = phone.waitForFile(QRegularExpression(QRegularExpression::escape(name)));
    ASSERT_FALSE(path.isEmpty()) << phone.output().toStdString() << app.output().toStdString();
    QFile got(path);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), png);
    EXPECT_TRUE(app.output().contains(QStringLiteral("检测到系统截图文件：") + name));
    EXPECT_TRUE(QFile::exists(screenshots.filePath(name))); // the user's file is never removed
    // Reported once.
    EXPECT_EQ(app.output().count(QStringLiteral("检测到系统截图文件：") + name), 1);
}

TEST(ScreenshotEndToEnd, OnAChineseDesktopAScreenshotInItsTranslatedFolderReachesThePhone)
{
    // A desktop in Chinese: its Pictures folder is "图片" (user-dirs.dirs) and GNOME saves to <Pictures>/截图.
    QString shots;
    ScreenshotSession session(QStringLiteral("T-shot-zh"), {}, [&](const QString& home, QProcessEnvironment& environment) {
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        QFile dirs(home + QStringLiteral("/config/user-dirs.dirs"));
        dirs.open(QIODevice::WriteOnly);
        dirs.write("XDG_PICTURES_DIR=\"$HOME/\xe5\x9b\xbe\xe7\x89\x87\"\n");
        shots = home + QStringLiteral("/图片/截图");
        QDir().mkpath(shots);
    });
    ASSERT_TRUE(session.start(QStringLiteral("系统截图文件监控已启动，目录：%1，文件名：截图…").arg(shots)));
    AppProcess& app = session.app;
    PhoneProcess& phone = *session.phone;

    const QString name = QStringLiteral("截图 %1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")));
    const QByteArray png = encodedImage("PNG", {320, 200}, QColor(220, 40, 40));
    QFile file(shots + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();

    const QString path = phone.waitForFile(QRegularExpression(QRegularExpression::escape(name)));
    ASSERT_FALSE(path.isEmpty()) << phone.output().toStdString() << app.output().toStdString();
    QFile got(path);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), png);
}

TEST(ScreenshotEndToEnd, LinksFifosHugeFilesAndFakeImagesInTheFolderSendNothing)
{
    QTemporaryDir screenshots;
    QTemporaryDir elsewhere;
    ScreenshotSession session(QStringLiteral("T-shot-hostile"),
                              QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), screenshots.path()}});
    ASSERT_TRUE(session.start(QStringLiteral("系统截图文件监控已启动，目录：") + screenshots.path()));
    AppProcess& app = session.app;
    PhoneProcess& phone = *session.phone;

    const QString secret = makeFile(elsewhere.path(), QStringLiteral("secret.txt"), "the secret");
    ASSERT_TRUE(QFile::link(secret, screenshots.filePath(QStringLiteral("Screenshot_1.png"))));
    ASSERT_EQ(runTool(QStringLiteral("mkfifo"), {screenshots.filePath(QStringLiteral("Screenshot_2.png"))}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("2G"),
                                                   screenshots.filePath(QStringLiteral("Screenshot_3.png"))}).exitCode, 0);
    QFile fake(screenshots.filePath(QStringLiteral("Screenshot_4.png")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write(encodedImage("PNG").left(16) + QByteArray(100000, '\x7f'));
    fake.close();
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("跳过截图文件：Screenshot_%1.png（").arg(i))) << app.output().toStdString();
    }

    // A real screenshot after them still goes, alone.
    const QByteArray png = encodedImage("PNG", {64, 48}, QColor(20, 200, 20));
    QFile real(screenshots.filePath(QStringLiteral("Screenshot_5.png")));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.write(png);
    real.close();
    ASSERT_FALSE(phone.waitForFile(QRegularExpression(QStringLiteral("Screenshot_5"))).isEmpty())
        << phone.output().toStdString() << app.output().toStdString();
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(phone.output().contains(QStringLiteral("Screenshot_%1").arg(i))) << phone.output().toStdString();
        EXPECT_EQ(app.output().count(QStringLiteral("跳过截图文件：Screenshot_%1.png（").arg(i)), 1);
    }
    EXPECT_FALSE(phone.output().contains(QStringLiteral("the secret")));
}

TEST(ScreenshotEndToEnd, AScreenshotSwappedRightAfterItWasNoticedNeitherHoldsTheApplicationNorSendsAnotherFile)
{
    QTemporaryDir screenshots;
    QTemporaryDir elsewhere;
    ScreenshotSession session(QStringLiteral("T-shot-swap"),
                              QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), screenshots.path()}});
    ASSERT_TRUE(session.start(QStringLiteral("系统截图文件监控已启动，目录：") + screenshots.path()));
    AppProcess& app = session.app;
    PhoneProcess& phone = *session.phone;
    const QString secret = makeFile(elsewhere.path(), QStringLiteral("secret.txt"), "the secret");

    // Each screenshot is put in place whole; as soon as the application says it noticed it, its name is
    // given to something else (prepared under a hidden name, which the monitor never takes, and renamed
    // over it in one step).
    const auto swapAfterNoticed = [&](const QString& name, const QByteArray& png, const std::function<bool(const QString&)>& prepare) {
        const QString path = screenshots.filePath(name);
        const QString hidden = screenshots.filePath(QLatin1Char('.') + name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
            return false;
        }
        file.close();
        if (!prepare(hidden) || !app.waitForOutput(QStringLiteral("检测到系统截图文件：") + name)) {
            return false;
        }
        return ::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(path).constData()) == 0;
    };
    const auto received = [&](const QString& name) {
        const QString path = phone.waitForFile(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(name) + QStringLiteral("$")));
        QFile got(path);
        return !path.isEmpty() && got.open(QIODevice::ReadOnly) ? got.readAll() : QByteArray();
    };

    // A FIFO that no program ever opens for writing.
    const QByteArray first = encodedImage("PNG", {320, 200}, QColor(200, 20, 20));
    ASSERT_TRUE(swapAfterNoticed(QStringLiteral("Screenshot_fifo.png"), first, [](const QString& hidden) {
        return runTool(QStringLiteral("mkfifo"), {hidden}).exitCode == 0;
    })) << app.output().toStdString();
    tn::InstanceChannel launch(app.instanceSocket());
    EXPECT_TRUE(launch.forward({}, 5000)) << "the application answers a later launch";
    EXPECT_EQ(received(QStringLiteral("Screenshot_fifo.png")), first) << phone.output().toStdString() << app.output().toStdString();

    // A link to another file.
    const QByteArray second = encodedImage("PNG", {320, 200}, QColor(20, 200, 20));
    ASSERT_TRUE(swapAfterNoticed(QStringLiteral("Screenshot_link.png"), second, [&](const QString& hidden) {
        return QFile::link(secret, hidden);
    })) << app.output().toStdString();
    EXPECT_EQ(received(QStringLiteral("Screenshot_link.png")), second) << phone.output().toStdString();

    // The next screenshot goes as usual.
    const QByteArray third = encodedImage("PNG", {320, 200}, QColor(20, 20, 200));
    QFile next(screenshots.filePath(QStringLiteral("Screenshot_next.png")));
    ASSERT_TRUE(next.open(QIODevice::WriteOnly));
    next.write(third);
    next.close();
    EXPECT_EQ(received(QStringLiteral("Screenshot_next.png")), third) << phone.output().toStdString();
    EXPECT_FALSE(phone.output().contains(QStringLiteral("secret"))) << phone.output().toStdString();
}
