// The tray item on a real X display and session bus: a StatusNotifierWatcher stands in for the
// desktop's tray host, and the test reads the exported menu the way a tray host does.
#include "platform/widgets/qt_status_item.h"
#include "support/qt_printers.h"
#include "support/tray_menu.h"
#include "support/wait.h"
#include "ui/kit/assets.h"
#include "ui/shell/status_menu.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

using namespace tn;

using test::MenuNode;
using test::TrayMenu;

TEST(Tray, ATrayHostReadsEveryItemOfTheMenuAndClicksThem)
{
    // The watcher process plays the tray host, and waitForReadyRead waits up to 10 s for its first
    // output before the tray check runs.
    QProcess watcherProcess;
    watcherProcess.start(QStringLiteral(FAKE_SNI_WATCHER_BIN), {});
    ASSERT_TRUE(watcherProcess.waitForReadyRead(10000)) << "the fake watcher did not start";
    // Checked after the watcher starts; the NoTray test expects false when none is running.
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    Observable<bool> connected{false};
    Observable<bool> autoCopy{true};
    Observable<bool> screenshot{true};
    QtStatusItem item;
    int opened = 0;
    // Only the open slot is given; the other five are empty. The counts are fixed at 2 and 5.
    StatusMenu menu({&item, [](const QString& name) { return Assets::icon(name); }, connected, autoCopy, screenshot, {}, {},
                     [] { return std::pair{2, 5}; }},
                    {[&] { ++opened; }, {}, {}, {}, {}, {}});
    menu.setupStatusItem();
    menu.setupObservers();
    ASSERT_NE(menu.menu(), nullptr);

    // A separate named bus connection reads the tray as an outside host would, apart from the
    // application's own connection.
    QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-reader"));
    ASSERT_TRUE(reader.isConnected());
    QStringList items;
    // Registration arrives asynchronously, so the registered items are polled for up to 8 s until
    // at least one appears.
    ASSERT_TRUE(test::waitFor([&] {
        items = test::registeredTrayItems(reader);
        return !items.isEmpty();
    }, 8000));
    const QString registered = items.first();
    // A registered entry is a service name followed by an object path; everything from the first
    // "/" on is the item's path, used below to read its pixmaps.
    const QString itemPath = registered.mid(registered.indexOf(QLatin1Char('/')));
    const TrayMenu tray = TrayMenu::of(reader, registered);
    ASSERT_FALSE(tray.menuPath.isEmpty());

    // Each call reads the layout from the bus again, so later checks see the menu as the host sees
    // it after a change.
    const auto layout = [&] { return tray.layout(reader); };
    // Renders the exported layout as rows like the unit test's: "[x]" or "[ ]" for checkmark items
    // and " (disabled)" only when enabled is present and false, so an absent enabled property
    // counts as enabled.
    const auto rows = [](const MenuNode& root) {
        QStringList out;
        for (const MenuNode& child : root.children) {
            if (child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
                out << QStringLiteral("-");
                continue;
            }
            QString row = child.properties.value(QStringLiteral("label")).toString();
            if (child.properties.value(QStringLiteral("toggle-type")).toString() == QLatin1String("checkmark")) {
                row += child.properties.value(QStringLiteral("toggle-state")).toInt() == 1 ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
            }
            if (child.properties.contains(QStringLiteral("enabled")) && !child.properties.value(QStringLiteral("enabled")).toBool()) {
                row += QStringLiteral(" (disabled)");
            }
            out << row;
        }
        return out;
    };

    MenuNode root = layout();
    EXPECT_EQ(rows(root), (QStringList{"打开主窗口", "-", "查看 IP 和 Port", "-", "自动复制 [x]", "自动截图 [x]", "测试截图", "-",
                                       "训练数据：2 正 / 5 负 (disabled)", "查看训练数据", "-", "关于", "-", "退出"}));

    // A click from the tray host on "自动截图" switches it off, and the host sees the check mark go.
    int screenshotId = -1;
    int openId = -1;
    // The ids come from the exported layout, so the clicks below address items the way a host
    // does, not through QAction.
    for (const MenuNode& child : root.children) {
        const QString label = child.properties.value(QStringLiteral("label")).toString();
        if (label == QStringLiteral("自动截图")) {
            screenshotId = child.id;
        } else if (label == QStringLiteral("打开主窗口")) {
            openId = child.id;
        }
    }
    // The screenshot item is clicked first, then open; each call must get a normal reply, not an
    // error reply.
    for (const int id : {screenshotId, openId}) {
        const QDBusMessage reply = tray.click(reader, id);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // The effects arrive through the event loop, so a wait comes before the hard assertions.
    test::waitFor([&] { return !screenshot.get() && opened == 1; });
    ASSERT_FALSE(screenshot.get());
    ASSERT_EQ(opened, 1);
    // The host only sees the mark go by reading the layout again, so that read is polled too.
    ASSERT_TRUE(test::waitFor([&] { return rows(layout()).contains(QStringLiteral("自动截图 [ ]")); }));

    // The picture the host shows: save it to look at.
    connected.set(true);
    if (const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR"); !dir.isEmpty()) {
        const QVariant pixmaps = test::dbusProperty(reader, tray.service, itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                                    QStringLiteral("IconPixmap"));
        const QDBusArgument arg = pixmaps.value<QDBusArgument>();
        // IconPixmap is an array of (width, height, bytes) structures, one per size; each becomes
        // its own numbered file.
        arg.beginArray();
        int n = 0;
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
            QImage image(w, h, QImage::Format_ARGB32);
            // The loop stops at w*h pixels or when the bytes run out, whichever comes first.
            for (int i = 0; i < w * h && (i + 1) * 4 <= data.size(); ++i) {
                const auto* p = reinterpret_cast<const uchar*>(data.constData()) + i * 4; // ARGB, network order
                // Bytes come as A, R, G, B, so colour is p[1..3] and alpha p[0]; pixel i lands at
                // column i % w and row i / w, e.g. i = 10 with w = 4 goes to (2, 2).
                image.setPixel(i % w, i / w, qRgba(p[1], p[2], p[3], p[0]));
            }
            image.save(QDir(dir).filePath(QStringLiteral("tray-icon-%1.png").arg(n++)));
        }
        arg.endArray();
    }
    // The watcher is killed and waited for, so it does not outlive the test.
    watcherProcess.kill();
    watcherProcess.waitForFinished();
}

TEST(NoTray, WithoutATrayHostTheItemIsNotCreated)
{
    QtStatusItem item;
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Run with no watcher: no tray is reported, and create() is expected to fail.
    EXPECT_FALSE(item.create());
}
