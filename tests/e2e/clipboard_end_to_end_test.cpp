// What is copied reaches the phone, with real processes on one machine: the application on an X11
// display (Xvfb) signed in against dev-service, phone-sim as the LAN phone, xclip as the application the
// user copies in. Over the LAN: a text as a text message, a long text and a copied image as files with
// the same bytes, the phone's own text never sent back. Without a LAN phone, with the phone online on
// the gateway: the text is uploaded to dev-service's object storage and announced on the gateway.
#include "support/e2e_processes.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using namespace tn::test;

const QString kToken = QStringLiteral("T-clip-e2e");

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GET of a loopback URL (the object the gateway announced).
QByteArray download(const QString& url)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    tn::test::waitFor([&] { return reply->isFinished(); }, 10000);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

class ClipboardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
        port = app.waitForServerPort();
        ASSERT_GT(port, 0) << app.output().toStdString();
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("网关 WS 已连接"), 15000)) << app.output().toStdString();
    }

    DevServiceProcess dev{QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), kToken}};
    AppProcess app{QStringLiteral(TARNOVELLE_APP_BIN), kToken, dev.url()};
    int port = 0;
    QTemporaryDir received;
};

} // namespace

TEST_F(ClipboardEndToEnd, CopiesReachALanPhoneAndItsOwnTextIsNotSentBack)
{
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString fromPhone = QStringLiteral("手机发来的 ") + stamp;
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path(), fromPhone);
    ASSERT_TRUE(phone.waitFor(QStringLiteral("sent text:"))) << phone.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("已将来自 iOS 的文本写入剪贴板"))) << app.output().toStdString();

    // A text: one text message.
    const QString text = QStringLiteral("复制的文字 ") + stamp;
    {
        XclipOwner copy(QStringLiteral("UTF8_STRING"), text.toUtf8());
        EXPECT_TRUE(phone.waitFor(QStringLiteral("received text: ") + text)) << phone.output().toStdString();
    }

    // A text over 8192 bytes: a file holding it.
    const QByteArray longText = QString(3000, QChar(0x6587)).toUtf8() + stamp.toUtf8(); // 9000 bytes and the stamp
    {
        XclipOwner copy(QStringLiteral("UTF8_STRING"), longText);
        const QString path = phone.waitForFile(QRegularExpression(QStringLiteral("^clipboard_text_.+\\.txt$")));
        ASSERT_FALSE(path.isEmpty()) << phone.output().toStdString();
        EXPECT_EQ(contents(path), longText);
    }

    // A copied image: a PNG file with the same bytes, sent as a screenshot over the LAN.
    const QByteArray png = encodedImage("PNG", {40, 30}, QColor(200, 30, 90));
    {
        XclipOwner copy(QStringLiteral("image/png"), png);
        const QString path = phone.waitForFile(QRegularExpression(QStringLiteral("^tn_.+\\.png$")));
        ASSERT_FALSE(path.isEmpty()) << phone.output().toStdString();
        EXPECT_EQ(contents(path), png);
    }

    // A copied file (an image the user has): uploaded under its own name with the same bytes, announced
    // on the gateway, and still in place.
    QTemporaryDir userFiles;
    const QString photo = makeFile(userFiles.path(), QStringLiteral("photo-%1.png").arg(stamp), png);
    {
        XclipOwner copy(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(photo).toEncoded() + "\r\n");
        static const QRegularExpression announced(QStringLiteral("url: \"([^\"]+)\" name: \"photo-%1\\.png\"").arg(stamp));
        QString url;
        ASSERT_TRUE(tn::test::waitFor([&] {
            const auto m = announced.match(dev.output());
            url = m.captured(1);
            return m.hasMatch();
        }, 15000)) << dev.output().toStdString() << app.output().toStdString();
        EXPECT_EQ(download(url), png);
        EXPECT_TRUE(QFile::exists(photo));
    }

    // Every file written for a send is gone once the send ended.
    EXPECT_TRUE(tn::test::waitFor([&] { return QDir(app.privateStore()).entryList(QDir::Files).isEmpty(); }))
        << QDir(app.privateStore()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QFile::permissions(app.privateStore()) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther), 0);

    EXPECT_FALSE(phone.output().contains(QStringLiteral("received text: ") + fromPhone)) << phone.output().toStdString();
    // What was copied never shows in the log.
    EXPECT_FALSE(app.output().contains(text));
    EXPECT_FALSE(app.output().contains(fromPhone));
}

TEST_F(ClipboardEndToEnd, WithoutALanPhoneTheTextGoesThroughTheCloud)
{
    // The phone comes online on the gateway; the application acknowledges the notice once it has it.
    const auto acks = [&] { return dev.output().count(QStringLiteral("ack_packet_id: \"P-")); };
    const qsizetype before = acks();
    ASSERT_EQ(dev.command(QStringLiteral("phone"), QStringLiteral("online")).exitCode, 0);
    ASSERT_TRUE(tn::test::waitFor([&] { return acks() > before; })) << dev.output().toStdString();
    const QString text = QStringLiteral("云端文字 ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    XclipOwner copy(QStringLiteral("UTF8_STRING"), text.toUtf8());
    static const QRegularExpression announced(QStringLiteral("url: \"([^\"]+)\" name: \"(tn_[^\"]+\\.txt)\" size_bytes: (\\d+) mime_type: \"text/plain\""));
    QRegularExpressionMatch match;
    ASSERT_TRUE(tn::test::waitFor([&] {
        match = announced.match(dev.output());
        return match.hasMatch();
    }, 15000)) << dev.output().toStdString() << app.output().toStdString();
    EXPECT_EQ(download(match.captured(1)), text.toUtf8());
    EXPECT_EQ(match.captured(3).toInt(), text.toUtf8().size());
    EXPECT_TRUE(dev.output().contains(QStringLiteral("POST /api/storage/v1/upload/multipart/init")));
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("LAN 未连接，文本走云端上传")));
}
