// What is copied reaches the phone, with real processes on one machine: the application on an X11
// display (Xvfb) signed in against dev-service, phone-sim as the LAN phone, xclip as the application the
// user copies in. Over the LAN: a text as a text message, a long text and a copied image as files with
// the same bytes, the phone's own text never sent back. Without a LAN phone, with the phone online on
// the gateway: the text is uploaded to dev-service's object storage and announced on the gateway.
// Hostile and real-desktop owners (selection-owner-helper): one that never answers, a clipboard manager
// taking the copy over, a fake PNG, a password manager's copy marked secret, one that trickles its answer
// without end; and a Wayland session, where the application runs on X11.
#include "platform/qt/instance_channel.h"
#include "support/e2e_processes.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/selection_owner.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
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
const QString kHelper = QStringLiteral(SELECTION_OWNER_HELPER);

// How many times the phone printed the line.
qsizetype timesSaid(PhoneProcess& phone, const QString& line)
{
    return phone.output().split(QLatin1Char('\n')).count(line);
}

// How many files whose name matches the phone has received.
qsizetype filesReceived(PhoneProcess& phone, const QRegularExpression& name)
{
    static const QRegularExpression line(QStringLiteral("file: (\\S+) \\d+ bytes -> "));
    qsizetype n = 0;
    for (auto it = line.globalMatch(phone.output()); it.hasNext();) {
        n += name.match(it.next().captured(1)).hasMatch() ? 1 : 0;
    }
    return n;
}

// Milliseconds until the running application answers a later launch on its socket; -1 without an answer.
qint64 answerTime(const QString& socketPath)
{
    tn::InstanceChannel launch(socketPath);
    QElapsedTimer timer;
    timer.start();
    return launch.forward({}, 10000) ? timer.elapsed() : -1;
}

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
    tn::test::waitFor([&] { return reply->isFinished(); });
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
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("网关 WS 已连接"))) << app.output().toStdString();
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

TEST_F(ClipboardEndToEnd, ACopyMarkedSecretReachesNeitherTheCloudNorTheLanPhone)
{
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString secretText = QStringLiteral("密码 ") + stamp;
    QTemporaryDir files;
    const QString png = makeFile(files.path(), QStringLiteral("secret.png"), encodedImage("PNG", {20, 20}, Qt::red));
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    const QString refused = QStringLiteral("剪贴板内容被密码管理器标记为机密，不同步");
    // A password manager's copy: a text in two forms, or an image, beside its hint.
    const QList<QStringList> secrets{
        {QStringLiteral("UTF8_STRING"), secretText, QStringLiteral("text/plain;charset=utf-8"), secretText, hint, QStringLiteral("secret")},
        {QStringLiteral("image/png"), QLatin1Char('@') + png, hint, QStringLiteral("secret")},
    };
    // Copies the secrets, then a plain text, which is sent: whatever the secrets had caused came before it.
    const auto copyAll = [&](const QString& plain) {
        for (const QStringList& targets : secrets) {
            const qsizetype before = app.output().count(refused);
            SelectionOwnerHelper owner(kHelper, QStringList{QStringLiteral("serve")} + targets);
            ASSERT_TRUE(owner.ready());
            ASSERT_TRUE(tn::test::waitFor([&] { return app.output().count(refused) > before; })) << app.output().toStdString();
        }
        XclipOwner copy(QStringLiteral("UTF8_STRING"), plain.toUtf8());
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("文字（%1 字符）").arg(plain.size()))) << app.output().toStdString();
    };

    // The cloud road: the phone online on the gateway, no LAN phone.
    const auto acks = [&] { return dev.output().count(QStringLiteral("ack_packet_id: \"P-")); };
    const qsizetype before = acks();
    ASSERT_EQ(dev.command(QStringLiteral("phone"), QStringLiteral("online")).exitCode, 0);
    ASSERT_TRUE(tn::test::waitFor([&] { return acks() > before; })) << dev.output().toStdString();
    const QString cloudText = QStringLiteral("云端 ") + stamp;
    copyAll(cloudText);
    const QString upload = QStringLiteral("POST /api/storage/v1/upload/multipart/init");
    ASSERT_TRUE(tn::test::waitFor([&] { return dev.output().contains(upload); })) << dev.output().toStdString();
    tn::test::waitFor([] { return false; }, 500);
    EXPECT_EQ(dev.output().count(upload), 1) << "the plain text alone: " << dev.output().toStdString();
    EXPECT_EQ(dev.output().count(QStringLiteral("mime_type: \"image/png\"")), 0) << dev.output().toStdString();

    // The LAN road.
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："))) << phone.output().toStdString();
    const QString lanText = QStringLiteral("局域网 ") + stamp;
    copyAll(lanText);
    EXPECT_TRUE(phone.waitFor(QStringLiteral("received text: ") + lanText)) << phone.output().toStdString();
    EXPECT_FALSE(phone.output().contains(secretText)) << phone.output().toStdString();
    EXPECT_EQ(filesReceived(phone, QRegularExpression(QStringLiteral("."))), 0) << phone.output().toStdString();
    EXPECT_EQ(app.output().count(refused), 4);
    EXPECT_FALSE(app.output().contains(secretText));
}

TEST_F(ClipboardEndToEnd, PicturesABAReachThePhoneThreeTimesAndAFakePngNever)
{
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："))) << phone.output().toStdString();
    const QRegularExpression png(QStringLiteral("^tn_.+\\.png$"));
    const QByteArray a = encodedImage("PNG", {40, 30}, QColor(200, 30, 90));
    const QByteArray b = encodedImage("PNG", {30, 40}, QColor(20, 130, 90));
    int expected = 0;
    for (const QByteArray& picture : {a, b, a}) {
        XclipOwner copy(QStringLiteral("image/png"), picture);
        ++expected;
        ASSERT_TRUE(tn::test::waitFor([&] { return filesReceived(phone, png) == expected; }))
            << phone.output().toStdString() << app.output().toStdString();
    }

    // Random bytes behind the PNG signature: not sent, one line. Over 64 MiB: not read, one line.
    QByteArray fake = a.left(8);
    for (int i = 0; i < (1 << 20); ++i) {
        fake += char((i * 7919) ^ (i >> 5));
    }
    {
        XclipOwner copy(QStringLiteral("image/png"), fake);
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("剪贴板图片无法按 image/png 解码（1048584 bytes），不发送"))) << app.output().toStdString();
    }
    {
        XclipOwner copy(QStringLiteral("image/png"), a.left(8) + QByteArray(70 * 1024 * 1024, 'x'));
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("剪贴板图片超过 67108864 bytes，不读取也不发送"), 60000)) << app.output().toStdString();
    }
    tn::test::waitFor([] { return false; }, 1000);
    EXPECT_EQ(filesReceived(phone, png), 3);
    EXPECT_EQ(app.output().count(QStringLiteral("剪贴板图片无法按")), 1);
    EXPECT_EQ(app.output().count(QStringLiteral("剪贴板图片超过")), 1);
}

TEST_F(ClipboardEndToEnd, AClipboardManagerTakingTheLastCopyOverSendsNothing)
{
    SelectionOwnerHelper manager(kHelper, {QStringLiteral("manager")});
    ASSERT_TRUE(manager.ready());
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："))) << phone.output().toStdString();
    const QString text = QStringLiteral("复制后退出 ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString line = QStringLiteral("received text: ") + text;
    {
        XclipOwner copy(QStringLiteral("UTF8_STRING"), text.toUtf8());
        ASSERT_TRUE(phone.waitFor(line)) << phone.output().toStdString();
        tn::test::waitFor([] { return false; }, 2000); // the program the user copied in quits two seconds later
    }
    ASSERT_TRUE(manager.waitForLine(QStringLiteral("took over")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("剪贴板内容与刚同步的内容相同（剪贴板被重新接管），跳过"))) << app.output().toStdString();
    tn::test::waitFor([] { return false; }, 1000);
    EXPECT_EQ(timesSaid(phone, line), 1) << phone.output().toStdString();

    // The same picture, taken over: one file.
    const QRegularExpression png(QStringLiteral("^tn_.+\\.png$"));
    {
        XclipOwner copy(QStringLiteral("image/png"), encodedImage("PNG", {12, 34}, Qt::blue));
        ASSERT_TRUE(tn::test::waitFor([&] { return filesReceived(phone, png) == 1; })) << phone.output().toStdString();
    }
    ASSERT_TRUE(manager.waitForLine(QStringLiteral("took over"), 2));
    tn::test::waitFor([] { return false; }, 1500);
    EXPECT_EQ(filesReceived(phone, png), 1);

    // The user copying the same text again sends it again.
    XclipOwner again(QStringLiteral("UTF8_STRING"), text.toUtf8());
    EXPECT_TRUE(tn::test::waitFor([&] { return timesSaid(phone, line) == 2; })) << phone.output().toStdString();
}

TEST_F(ClipboardEndToEnd, AnOwnerThatNeverAnswersLeavesTheApplicationAnswering)
{
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："))) << phone.output().toStdString();
    ASSERT_TRUE(tn::test::waitFor([&] { return !app.instanceSocket().isEmpty(); }));
    ASSERT_GE(answerTime(app.instanceSocket()), 0);
    {
        // A hung program that claims the clipboard again every 0.4 s.
        SelectionOwnerHelper silent(kHelper, {QStringLiteral("silent"), QStringLiteral("--reclaim-ms"), QStringLiteral("400")});
        ASSERT_TRUE(silent.ready());
        QList<qint64> answers;
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 4000) {
            answers << answerTime(app.instanceSocket());
            tn::test::waitFor([] { return false; }, 100);
        }
        std::sort(answers.begin(), answers.end());
        std::printf("answer times over 4 s beside a silent owner (ms): median=%lld max=%lld n=%lld\n",
                    static_cast<long long>(answers[answers.size() / 2]), static_cast<long long>(answers.last()),
                    static_cast<long long>(answers.size()));
        EXPECT_GE(answers.first(), 0) << "every launch was answered";
        // Well under the second a main thread waiting on the silent owner would take, at each of its reads
        // (three or so in these four seconds); a loaded machine may hold up the odd answer for longer.
        ASSERT_GE(answers.size(), 2);
        EXPECT_LT(answers[answers.size() - 2], 500);
        EXPECT_EQ(app.output().count(QStringLiteral("未应答，放弃读取")), 1) << app.output().toStdString();
    }
    // Once another program copies, its text is read and sent.
    const QString text = QStringLiteral("又能读了 ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    XclipOwner copy(QStringLiteral("UTF8_STRING"), text.toUtf8());
    EXPECT_TRUE(phone.waitFor(QStringLiteral("received text: ") + text)) << phone.output().toStdString();
}

TEST_F(ClipboardEndToEnd, ATextCopiedBesideAnEndlessTrickleReachesThePhone)
{
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："))) << phone.output().toStdString();
    // An owner that answers with 100 bytes every 0.9 s, without end.
    const QString trickled(100, QLatin1Char('t'));
    SelectionOwnerHelper trickler(kHelper, {QStringLiteral("serve"), QStringLiteral("--incr"), QStringLiteral("100"),
                                            QStringLiteral("--every-ms"), QStringLiteral("900"), QStringLiteral("--endless"),
                                            QStringLiteral("UTF8_STRING"), trickled});
    ASSERT_TRUE(trickler.ready());
    ASSERT_TRUE(trickler.waitForLine(QStringLiteral("incr started"))) << app.output().toStdString();
    const QString text = QStringLiteral("旁边复制的 ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    QElapsedTimer sinceCopy;
    sinceCopy.start();
    XclipOwner copy(QStringLiteral("UTF8_STRING"), text.toUtf8());
    EXPECT_TRUE(phone.waitFor(QStringLiteral("received text: ") + text)) << phone.output().toStdString() << app.output().toStdString();
    std::printf("the text reached the phone %lld ms after the copy\n", static_cast<long long>(sinceCopy.elapsed()));
    // The trickled read ended when the other program took the clipboard, or at the latest at its 2 s
    // deadline; then the new owner was read.
    const QString log = app.output();
    EXPECT_TRUE(log.contains(QStringLiteral("CLIPBOARD 的所有者已更换，放弃读取上一个所有者的内容"))
                || log.contains(QStringLiteral("2000ms 内未传完，放弃读取")))
        << log.toStdString();
    EXPECT_FALSE(phone.output().contains(QStringLiteral("tttt"))) << phone.output().toStdString();
}

TEST(ClipboardInAWaylandSession, TheApplicationRunsOnX11)
{
    DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), kToken});
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    // A Wayland session with XWayland (the display of this test) on a desktop where Qt would pick Wayland.
    AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), kToken, dev.url(), {}, [](const QString&, QProcessEnvironment& env) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-tarnovelle-test"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    });
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("Wayland 会话：经 XWayland 以 X11 平台运行，以便读取剪贴板、选中文本和全局指针")));
    EXPECT_FALSE(app.output().contains(QStringLiteral("wayland\" in"))) << "Qt never looked for its Wayland platform";
    QTemporaryDir received;
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接："))) << phone.output().toStdString();
    const QString text = QStringLiteral("Wayland 下复制 ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    XclipOwner copy(QStringLiteral("UTF8_STRING"), text.toUtf8());
    EXPECT_TRUE(phone.waitFor(QStringLiteral("received text: ") + text)) << phone.output().toStdString() << app.output().toStdString();
}
