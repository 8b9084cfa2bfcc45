// A screenshot the desktop's own tool saves reaches the phone, with real processes on one machine: the
// application on an X11 display (Xvfb) signed in against dev-service, phone-sim as the LAN phone, and the
// test as the screenshot tool writing into the folder the application watches.
#include "support/e2e_processes.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace tn::test;

TEST(ScreenshotEndToEnd, AScreenshotSavedInTheFolderReachesTheLanPhoneAndStays)
{
    const QString token = QStringLiteral("T-shot-e2e");
    QTemporaryDir screenshots;
    QTemporaryDir received;
    DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), token});
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), token, dev.url(),
                   QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), screenshots.path()}});
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("系统截图文件监控已启动，目录：") + screenshots.path())) << app.output().toStdString();
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(phone.waitFor(QStringLiteral("connected:"))) << phone.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："), 5000)) << app.output().toStdString();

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
    const QString token = QStringLiteral("T-shot-zh");
    QTemporaryDir received;
    DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), token});
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    // A desktop in Chinese: its Pictures folder is "图片" (user-dirs.dirs) and GNOME saves to <Pictures>/截图.
    QString shots;
    AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), token, dev.url(), {},
                   [&](const QString& home, QProcessEnvironment& environment) {
                       environment.insert(QStringLiteral("HOME"), home);
                       environment.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
                       QFile dirs(home + QStringLiteral("/config/user-dirs.dirs"));
                       dirs.open(QIODevice::WriteOnly);
                       dirs.write("XDG_PICTURES_DIR=\"$HOME/\xe5\x9b\xbe\xe7\x89\x87\"\n");
                       shots = home + QStringLiteral("/图片/截图");
                       QDir().mkpath(shots);
                   });
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("系统截图文件监控已启动，目录：%1，文件名：截图…").arg(shots)))
        << app.output().toStdString();
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(phone.waitFor(QStringLiteral("connected:"))) << phone.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："), 5000)) << app.output().toStdString();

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
    const QString token = QStringLiteral("T-shot-hostile");
    QTemporaryDir screenshots;
    QTemporaryDir received;
    QTemporaryDir elsewhere;
    DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), token});
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), token, dev.url(),
                   QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), screenshots.path()}});
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("系统截图文件监控已启动，目录：") + screenshots.path())) << app.output().toStdString();
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(phone.waitFor(QStringLiteral("connected:"))) << phone.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："), 5000)) << app.output().toStdString();

    QFile secret(elsewhere.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("the secret");
    secret.close();
    ASSERT_TRUE(QFile::link(secret.fileName(), screenshots.filePath(QStringLiteral("Screenshot_1.png"))));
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
