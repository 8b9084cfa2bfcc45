// A screenshot the desktop's own tool saves reaches the phone, with real processes on one machine: the
// application on an X11 display (Xvfb) signed in against dev-service, phone-sim as the LAN phone, and the
// test as the screenshot tool writing into the folder the application watches.
#include "support/e2e_processes.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <QDateTime>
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
