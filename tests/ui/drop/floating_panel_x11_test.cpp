// The floating panel on a real X11 display: another program drags a file, the panel comes up at the
// bottom right, takes the drop and posts the file; an ordinary drag afterwards does not bring it back,
// and neither does a web link dragged as a browser offers it.
#include "capture/clipboard/send_results.h"
#include "core/notification_names.h"
#include "platform/global_drag_monitor.h"
#include "platform/linux/x11_global_drag_monitor.h"
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/drop/drop_feedback_view.h"
#include "ui/drop/mini_float_panel.h"
#include "ui/drop/drop_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tn;

namespace {

// Runs xdotool with the given steps while the test's event loop keeps running.
QProcess* xdotool(const QStringList& steps, QObject* parent)
{
    auto* p = new QProcess(parent);
    p->start(QStringLiteral("xdotool"), steps);
    return p;
}

QStringList move(QPoint at)
{
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
}

QStringList pause(double seconds)
{
    return {QStringLiteral("sleep"), QString::number(seconds)};
}

// A panel watching the real desktop's drags, a program to drag from, and what the panel posts.
struct FloatingPanelOnX11 : ::testing::Test {
    FloatingPanelOnX11()
    {
        postsToken = center.addObserver(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr,
                                        NotificationCenter::Delivery::Posting,
                                        [this](const Notification& n) { posts << n.userInfo; });
        // Room for a drag source slowed down by a loaded machine: a silent one counts as offering files.
        X11GlobalDragMonitor::Config config;
        config.filesTimeoutMs = 3000;
        std::unique_ptr<GlobalDragMonitor> m = X11GlobalDragMonitor::open(nullptr, nullptr, config);
        if (!m) {
            m = createGlobalDragMonitor(); // says why in the log, and isAvailable() fails the test
        }
        monitor = m.get();
        MiniFloatPanel::Dependencies deps{flags.gate(), [] {}, std::move(m), [] { return true; }, center};
        deps.config.resultHide = Ms{600};
        panel = std::make_unique<MiniFloatPanel>(std::move(deps));
    }
    // Starts the drag source with these arguments and waits until its window is up.
    bool startSource(const QStringList& arguments)
    {
        source.start(QStringLiteral(DRAG_SOURCE_HELPER), arguments);
        return source.waitForStarted()
            && test::waitFor([&] { return source.readAllStandardOutput().contains("ready"); });
    }
    // From the source's window down to the panel's place, released there. With beforeRelease, the
    // button is held near the panel until it holds (a loaded machine may take a while to notice the drag).
    QProcess* dragToPanel(const std::function<bool()>& beforeRelease = {})
    {
        const QPoint onPanel = MiniFloatPanel::bottomRightOrigin(QGuiApplication::primaryScreen()->availableGeometry())
            + QPoint(125, 160);
        const QStringList approach = move({100, 100}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}
            + move({110, 105}) + pause(0.1) + move({140, 120}) + pause(0.3) + move({400, 300}) + pause(0.3)
            + move(onPanel - QPoint(20, 20)) + pause(0.3);
        const QStringList release = move(onPanel) + pause(0.3) + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
        if (!beforeRelease) {
            return xdotool(approach + release, panel.get());
        }
        QProcess* first = xdotool(approach, panel.get());
        test::waitFor([&] { return first->state() == QProcess::NotRunning && beforeRelease(); });
        return xdotool(release, panel.get());
    }

    test::DropFlags flags;
    NotificationCenter center;
    QList<QVariantMap> posts;
    ObserverToken postsToken;
    GlobalDragMonitor* monitor = nullptr;
    std::unique_ptr<MiniFloatPanel> panel;
    QProcess source;
};

} // namespace

TEST_F(FloatingPanelOnX11, AFileDraggedFromAnotherProgramIsTakenAtTheBottomRight)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(monitor->isAvailable());
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(png));
    }
    ASSERT_TRUE(startSource({png}));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint plate = MiniFloatPanel::bottomRightOrigin(available);
    QProcess* drag = dragToPanel([&] { return panel->isVisible(); });

    ASSERT_TRUE(test::waitFor([&] { return panel->isVisible(); })) << "the panel did not come up";
    EXPECT_EQ(panel->plateGeometry(), QRect(plate, MiniFloatPanel::ContentSize));
    EXPECT_EQ(plate, QPoint(available.right() + 1 - 250 - 20, available.bottom() + 1 - 320 - 20));

    ASSERT_TRUE(test::waitFor([&] { return !posts.isEmpty(); })) << "nothing was dropped";
    drag->waitForFinished();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value(QStringLiteral("fileURL")).toUrl(), QUrl::fromLocalFile(png));
    EXPECT_EQ(panel->contentView()->state(), MiniPanelDisplayState::sending);
    test::saveScreenshots(*panel, QStringLiteral("x11-panel-sending"));
    // The whole screen, as the X server shows it (the panel keeps to its rounded shape without a compositor).
    if (const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(QStringLiteral("x11-screen-panel@1x.png")));
    }

    center.post(QString::fromLatin1(Notifications::FileUploadSucceeded), nullptr,
                {{QString::fromLatin1(SendResults::KeyItemID), posts[0].value(SendResults::KeyItemID)}});
    ASSERT_TRUE(test::waitFor([&] { return panel->contentView()->state() == MiniPanelDisplayState::success; }));
    QTest::qWait(250); // the change of face takes 0.2 s
    test::saveScreenshots(*panel, QStringLiteral("x11-panel-success"));
    ASSERT_TRUE(test::waitFor([&] { return !panel->isVisible(); })) << "the panel did not hide";
    source.waitForFinished(5000);

    // An ordinary drag (a selection, a window move) after the file drag: no panel.
    QProcess* ordinary = xdotool(move({300, 300}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}
                                     + move({340, 320}) + pause(0.1) + move({420, 360}) + pause(0.2)
                                     + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")},
                                 panel.get());
    ASSERT_TRUE(test::waitFor([&] { return ordinary->state() == QProcess::NotRunning; }));
    test::processEvents();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(FloatingPanelOnX11, AWebLinkDraggedFromAnotherProgramBringsNoPanel)
{
    ASSERT_TRUE(monitor->isAvailable());
    ASSERT_TRUE(startSource({QStringLiteral("--link"), QStringLiteral("https://example.com/page.pdf")}));
    bool everShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { everShown = everShown || panel->isVisible(); });
    watch.start(5);

    QProcess* drag = dragToPanel();
    ASSERT_TRUE(test::waitFor([&] { return drag->state() == QProcess::NotRunning; }));
    ASSERT_TRUE(test::waitFor([&] { return source.readAllStandardOutput().contains("done"); }))
        << "the link was not dragged";
    test::processEvents();
    EXPECT_FALSE(everShown);
    EXPECT_TRUE(posts.isEmpty());
}
