// Selection auto-copy on a real X11 display (Xvfb): xdotool drives the pointer and the keyboard through
// XTest, xclip owns PRIMARY as another application would, and the service posts what was selected.
#include "capture/selection/accessibility_selection_reader.h"
#include "capture/selection/primary_selection_reader.h"
#include "capture/selection/selection_auto_copy_service.h"
#include "core/notification_names.h"
#include "core/settings_store.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_accessibility_trust.h"
#include "platform/linux/x11_active_app_provider.h"
#include "platform/linux/x11_global_input_monitor.h"
#include "platform/qt/qt_pasteboard.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/run_tool.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

#include <memory>
#include <vector>

using namespace tn;

namespace {

// Other applications selecting text: each new owner of PRIMARY is an xclip of its own.
class PrimaryOwners {
public:
    // Makes text the PRIMARY selection and returns once this application has seen it change hands.
    bool select(const QString& text)
    {
        const int before = QtPasteboard::selection().changeCount();
        owners_.push_back(std::make_unique<test::XclipOwner>(QStringLiteral("UTF8_STRING"), text.toUtf8(),
                                                             QStringLiteral("primary")));
        return test::waitFor([&] { return QtPasteboard::selection().changeCount() != before; });
    }

private:
    std::vector<std::unique_ptr<test::XclipOwner>> owners_;
};

} // namespace

TEST(SelectionAutoCopyOnX11, SendsWhatADragOrADoubleClickSelectedOnce)
{
    // Double clicks from separate xdotool runs must not fall apart on a busy machine.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(3000);
    QWidget window; // the pointer works over a window of ours: its events count once
    window.setGeometry(0, 0, 400, 300);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible(); }));

    X11GlobalInputMonitor input;
    X11ActiveAppProvider activeApp;
    X11AccessibilityTrust trust;
    AtspiDesktop desktop; // no accessibility bus here: the PRIMARY reader answers
    AccessibilitySelectionReader accessibility(desktop, activeApp, Scheduler::main());
    PrimarySelectionReader primary(QtPasteboard::selection(), activeApp);
    ChainedSelectionReader reader({&accessibility, &primary});
    auto settings = SettingsStore::inMemory();
    SelectionAutoCopyConfig config;
    config.readDelay = Ms(600); // room for xclip to take PRIMARY after a Ctrl+A
    SelectionAutoCopyService service({input, activeApp, trust, reader, Scheduler::main(), *settings,
                                      [] { return true; }, [] { return true; }},
                                     config);

    QStringList posts;
    ObserverToken observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveText), nullptr, NotificationCenter::Delivery::Posting,
        [&](const Notification& n) { posts << n.userInfo.value(QStringLiteral("text")).toString(); });
    test::LogCapture log;
    PrimaryOwners owners;
    const auto waitForLine = [&](const QString& line) { return test::waitFor([&] { return log.contains(line); }); };

    service.startSelectionMonitoring();
    ASSERT_TRUE(input.isRunning());

    // A drag: PRIMARY changes hands while the button is down.
    ASSERT_TRUE(test::xdotool({"mousemove", "50", "50", "mousedown", "1"}));
    ASSERT_TRUE(owners.select(QStringLiteral("  dragged text \n")));
    ASSERT_TRUE(test::xdotool({"mousemove", "150", "60", "sleep", "0.1", "mouseup", "1"}));
    ASSERT_TRUE(test::waitFor([&] { return posts.size() == 1; })) << log.messages().join('\n').toStdString();
    EXPECT_EQ(posts, QStringList{QStringLiteral("dragged text")});
    EXPECT_EQ(log.messages().count(QStringLiteral("检测到拖拽选中文本")), 1);

    // A double click on a word.
    ASSERT_TRUE(test::xdotool({"mousemove", "200", "100", "click", "1"}));
    ASSERT_TRUE(owners.select(QStringLiteral("word")));
    ASSERT_TRUE(test::xdotool({"click", "1"}));
    ASSERT_TRUE(test::waitFor([&] { return posts.size() == 2; })) << log.messages().join('\n').toStdString();
    EXPECT_EQ(posts.last(), QStringLiteral("word"));
    EXPECT_TRUE(log.contains(QStringLiteral("检测到左键多击选中（clickCount=2）")));

    // Ctrl+A selecting the same text again: read, but not sent twice. The selection is claimed anew
    // before the key, so that the read the key starts finds it however slowly a loaded machine runs.
    ASSERT_TRUE(owners.select(QStringLiteral("word")));
    ASSERT_TRUE(test::xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(waitForLine(QStringLiteral("选中文本与上次相同，跳过重复上报"))) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("延迟 0.6s 后开始读取选中文本 [⌘A]")));

    // A drag that selects nothing (PRIMARY unchanged since the last read) reads nothing.
    ASSERT_TRUE(test::xdotool({"mousemove", "50", "200", "mousedown", "1", "sleep", "0.1", "mousemove", "150", "200",
                               "sleep", "0.1", "mouseup", "1"}));
    ASSERT_TRUE(waitForLine(QStringLiteral("PRIMARY 选区自上次读取后未变化，跳过读取")));

    // Switched off, nothing is watched or read.
    service.setEnabled(false);
    EXPECT_FALSE(input.isRunning());
    log.clear();
    ASSERT_TRUE(test::xdotool({"mousemove", "50", "250", "mousedown", "1"}));
    ASSERT_TRUE(owners.select(QStringLiteral("not while off")));
    ASSERT_TRUE(test::xdotool({"mousemove", "150", "250", "sleep", "0.1", "mouseup", "1"}));
    test::waitFor([] { return false; }, 900); // longer than the read delay
    EXPECT_EQ(posts.size(), 2);
    EXPECT_TRUE(log.messages(QStringLiteral("选中复制")).isEmpty()) << log.messages().join('\n').toStdString();

    for (const QString& line : log.messages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("dragged")) || line.contains(QStringLiteral("word")));
    }
}
