// The whole LAN road with real processes on one machine: the application on an X11 display (Xvfb) and
// phone-sim find each other by the UDP probe on 127.0.0.1, the phone gets the server information and its
// text lands on the X11 clipboard. Signed out, probes go unanswered and the phone is refused.
#include "support/e2e_processes.h"
#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

using tn::test::runTool;
using tn::test::ToolResult;

// The application, signed in when a token is given.
class App : public tn::test::AppProcess {
public:
    explicit App(const std::optional<QString>& token) : AppProcess(QStringLiteral(TARNOVELLE_APP_BIN), token) {}
};

QString clipboardText()
{
    return runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 3000).output;
}

const QString kPhoneSim = QStringLiteral(PHONE_SIM_BIN);

} // namespace

TEST(LanEndToEnd, APhoneFindsTheDesktopAndItsTextLandsOnTheClipboard)
{
    App app(QStringLiteral("T-e2e"));
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();

    const QString text = QStringLiteral("来自手机 %1").arg(QDateTime::currentMSecsSinceEpoch());
    ToolResult phone;
    // Discovery starts just after the server: allow it a few tries.
    for (int attempt = 0; attempt < 10 && phone.exitCode != 0; ++attempt) {
        phone = runTool(kPhoneSim, {QStringLiteral("--discovery-port"), QString::number(app.discoveryPort()), QStringLiteral("--info"),
                                    QStringLiteral("--text"), text, QStringLiteral("--wait"), QStringLiteral("0.5")});
    }
    ASSERT_EQ(phone.exitCode, 0) << phone.output.toStdString();
    EXPECT_TRUE(phone.output.contains(QStringLiteral("\"port\":\"%1\"").arg(port))) << phone.output.toStdString();
    EXPECT_TRUE(phone.output.contains(QLatin1String("\"protocol\":\"tarnovelle-discovery-v1\"")));
    EXPECT_TRUE(phone.output.contains(QLatin1String("user_id=U-e2e")));
    EXPECT_TRUE(phone.output.contains(QStringLiteral("connected: ws://127.0.0.1:%1/ws").arg(port)));

    EXPECT_TRUE(tn::test::waitFor([&] { return clipboardText() == text; })) << clipboardText().toStdString();
    EXPECT_TRUE(tn::test::waitFor(
        [&] { return app.output().contains(QStringLiteral("已将来自 iOS 的文本写入剪贴板（%1 chars）").arg(text.size())); }))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(text)); // never in the log
}

TEST(LanEndToEnd, SignedOutTheProbeIsUnansweredAndThePhoneRefused)
{
    App app(std::nullopt);
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();

    const ToolResult probe =
        runTool(kPhoneSim, {QStringLiteral("--discovery-port"), QString::number(app.discoveryPort()), QStringLiteral("--info")});
    EXPECT_EQ(probe.exitCode, 2) << probe.output.toStdString();
    EXPECT_TRUE(probe.output.contains(QLatin1String("discovery: no reply")));

    const ToolResult direct = runTool(kPhoneSim, {QStringLiteral("--port"), QString::number(port), QStringLiteral("--wait"), QStringLiteral("5")});
    EXPECT_EQ(direct.exitCode, 5) << direct.output.toStdString();
    EXPECT_TRUE(direct.output.contains(QLatin1String("disconnected: code=1001"))) << direct.output.toStdString();
    EXPECT_TRUE(tn::test::waitFor([&] { return app.output().contains(QStringLiteral("客户端连接被拒绝：尚未登录 127.0.0.1:")); }));
}
