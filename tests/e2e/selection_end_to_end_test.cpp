// Selected text reaches the phone, with real processes on one X11 display (Xvfb): the application signed
// in against dev-service, phone-sim as the LAN phone, xdotool as the user's hand and xclip as the
// application the text is selected in (it owns PRIMARY).
#include "support/e2e_processes.h"
#include "support/run_tool.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace tn::test;

// Another application selects text: it owns PRIMARY once xclip answers for it.
std::unique_ptr<XclipOwner> selectElsewhere(const QString& text)
{
    auto owner = std::make_unique<XclipOwner>(QStringLiteral("UTF8_STRING"), text.toUtf8(), QStringLiteral("primary"));
    waitFor([&] {
        return runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")})
                   .output
            == text;
    });
    return owner;
}

} // namespace

TEST(SelectionEndToEnd, ADragInAnotherWindowReachesTheLanPhoneOnce)
{
    const QString token = QStringLiteral("T-selection-e2e");
    DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), token});
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), token, dev.url());
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();
    QTemporaryDir received;
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("客户端已连接"))) << app.output().toStdString();

    const QString text = QStringLiteral("选中的文字 ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(xdotool({"mousemove", "300", "300", "mousedown", "1"}));
    auto owner = selectElsewhere(text);
    ASSERT_TRUE(xdotool({"mousemove", "420", "310", "sleep", "0.1", "mouseup", "1"}));
    EXPECT_TRUE(phone.waitFor(QStringLiteral("received text: ") + text)) << app.output().toStdString();

    // Ctrl+A over the same text: read again, not sent again.
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    owner = selectElsewhere(text);
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("选中文本与上次相同，跳过重复上报"))) << app.output().toStdString();
    EXPECT_EQ(phone.output().count(QStringLiteral("received text: ") + text), 1);
    EXPECT_FALSE(app.output().contains(text)); // never in the log
}
