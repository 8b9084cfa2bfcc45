// The runtime controller's fixed order, with services that write every call into one journal.
#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/screenshots/content_aware_screenshot_service.h"
#include "capture/screenshots/lasso_screenshot_service.h"
#include "capture/screenshots/mouse_shake_screenshot_service.h"
#include "capture/screenshots/trajectory_data_collector.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "net/network_monitor.h"
#include "support/fake_pasteboard.h"
#include "support/fake_path_source.h"
#include "support/fake_phone_link.h"
#include "support/fake_selection_platform.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace tn;

namespace {

// Shared by every Journal* fake and by the server-state subscription, so one list records the
// calls in the order they happened. The fixture constructor clears it, and tests compare exact
// sequences, so any extra or reordered call fails them.
QStringList journal;

// Records whether a service was enabled at the moment it was started, e.g. an enabled shake
// service logs "shake.start(enabled=on)".
QString flag(bool v)
{
    return v ? QStringLiteral("on") : QStringLiteral("off");
}

// Overrides only start and stop, so no real monitoring runs. Each call becomes a journal line, and
// start reads the enabled state at call time.
struct JournalSelection final : SelectionAutoCopyService {
    explicit JournalSelection(test::FakeSelectionEnvironment& env) : SelectionAutoCopyService(env.environment()) {}
    void startSelectionMonitoring() override { journal << QStringLiteral("selection.start(enabled=%1)").arg(flag(isEnabled())); }
    void stopSelectionMonitoring() override { journal << QStringLiteral("selection.stop"); }
};
// Same pattern as the selection fake. The stop lines of the four screenshot fakes let tests check
// that a settings change stops all of them before starting any.
struct JournalShake final : MouseShakeScreenshotService {
    void startShakeMonitoring() override { journal << QStringLiteral("shake.start(enabled=%1)").arg(flag(isEnabled)); }
    void stopShakeMonitoring() override { journal << QStringLiteral("shake.stop"); }
};
struct JournalLasso final : LassoScreenshotService {
    void startMonitoring() override { journal << QStringLiteral("lasso.start(enabled=%1)").arg(flag(isEnabled)); }
    void stopMonitoring() override { journal << QStringLiteral("lasso.stop"); }
};
struct JournalContentAware final : ContentAwareScreenshotService {
    void startMonitoring() override { journal << QStringLiteral("contentAware.start(enabled=%1)").arg(flag(isEnabled)); }
    void stopMonitoring() override { journal << QStringLiteral("contentAware.stop"); }
};
// The collector's start line carries no enabled flag, so it appears as a bare "collector.start".
struct JournalCollector final : TrajectoryDataCollector {
    void startCollecting() override { journal << QStringLiteral("collector.start"); }
    void stopCollecting() override { journal << QStringLiteral("collector.stop"); }
};

// Builds a real ServerController but not the runtime. Tests set stored settings first and then
// call create(), so the runtime reads them when it is constructed.
struct RuntimeTest : ::testing::Test {
    RuntimeTest()
    {
        journal.clear();
        // Installed before anything reads settings, so values set by a test stay in memory and
        // each test starts from a fresh store.
        SettingsStore::installShared(SettingsStore::inMemory());
        auto source = std::make_unique<test::FakePathSource>();
        // The raw pointer is taken before ownership moves into the monitor. It stays valid while
        // the monitor lives, and tests read startCount through it.
        pathSource = source.get();
        monitor = std::make_unique<NetworkMonitor>(std::move(source));
        ServerController::Config config;
        // The base port is drawn from 20000..59999 and covers 20 ports. For example, 31234 gives
        // 31234..31253, which makes collisions between concurrent runs less likely.
        config.firstPort = 20000 + QRandomGenerator::global()->bounded(40000);
        config.lastPort = config.firstPort + 19;
        ServerController::Environment env;
        env.pasteboard = &pasteboard;
        env.networkMonitor = monitor.get();
        env.localIPv4Address = [] { return std::optional<QString>(QStringLiteral("192.168.1.5")); };
        server = std::make_unique<ServerController>(config, env);
        // Kept as a member so the subscription lives as long as the fixture. Each state change
        // appends "server.<case>", so server states interleave with the service calls in the
        // journal.
        stateJournal = server->state.subscribeChanges(
            [](const ServerController::ServerState& s) { journal << QStringLiteral("server.") + s.caseName(); });
    }

    // Only the selection service is handed over as an owned object. The other services are fixture
    // members passed by pointer, and runtime is declared last, so it is destroyed before any of
    // them.
    void create()
    {
        AppRuntimeController::Services services;
        services.server = server.get();
        services.networkMonitor = monitor.get();
        services.selection = std::make_unique<JournalSelection>(selectionEnvironment);
        services.mouseShake = &shake;
        services.lasso = &lasso;
        services.contentAware = &contentAware;
        services.collector = &collector;
        services.router = &router;
        runtime = std::make_unique<AppRuntimeController>(std::move(services));
    }

    // Keeps only the captured messages in the "AppRuntime" category, so the server's own log lines
    // don't disturb exact comparisons.
    QStringList runtimeLines() const { return log.messages(QStringLiteral("AppRuntime")); }

    // Declared first, so it is constructed before and destroyed after every object whose log lines
    // it captures.
    test::LogCapture log;
    test::FakeSelectionEnvironment selectionEnvironment;
    test::FakePasteboard pasteboard;
    test::FakePathSource* pathSource = nullptr;
    std::unique_ptr<NetworkMonitor> monitor;
    test::FakePhoneLink link;
    std::unique_ptr<ServerController> server;
    Subscription stateJournal;
    JournalShake shake;
    JournalLasso lasso;
    JournalContentAware contentAware;
    JournalCollector collector;
    // Built by an immediately invoked lambda that sets only phoneLink. link is declared above, so
    // it exists before the router takes its address.
    ClipboardSyncRouter router{[this] {
        ClipboardSyncRouter::Dependencies deps;
        deps.phoneLink = &link;
        return deps;
    }()};
    std::unique_ptr<AppRuntimeController> runtime;
};

} // namespace

// Constructing the runtime alone logs the initial server and login states and starts the network
// monitor exactly once. It also yields the defaults: screenshots on, content-aware mode, text-only
// sync.
TEST_F(RuntimeTest, CreationLogsTheServerStateAndStartsTheNetworkMonitor)
{
    create();
    EXPECT_TRUE(log.contains(QStringLiteral("观察到 ServerState 变化：stopped")));
    EXPECT_TRUE(log.contains(QStringLiteral("观察到登录状态变化：isLoggedIn=false")));
    EXPECT_EQ(pathSource->startCount, 1);
    server->isLoggedIn.set(true);
    EXPECT_TRUE(log.contains(QStringLiteral("观察到登录状态变化：isLoggedIn=true")));
    EXPECT_TRUE(runtime->isScreenshotEnabled.get());
    EXPECT_EQ(runtime->screenshotMode.get(), ScreenshotMode::ContentAware);
    EXPECT_EQ(runtime->documentSyncMode.get(), DocumentSyncMode::TextOnly);
}

// A stored false for the screenshot switch survives construction. The stored "rule" and "fileOnly"
// values are replaced by the content-aware and text-only defaults.
TEST_F(RuntimeTest, AStoredScreenshotSwitchIsHonouredButNotAStoredMode)
{
    Settings::IsScreenshotEnabled.set(false);
    Settings::ScreenshotMode.set(QStringLiteral("rule"));
    Settings::DocumentSyncMode.set(QStringLiteral("fileOnly"));
    create();
    EXPECT_FALSE(runtime->isScreenshotEnabled.get());
    EXPECT_EQ(runtime->screenshotMode.get(), ScreenshotMode::ContentAware);
    EXPECT_EQ(runtime->documentSyncMode.get(), DocumentSyncMode::TextOnly);
}

// The expected journal is: server starting, selection started, all four screenshot services
// stopped, then only the service for the current mode (content-aware) started.
TEST_F(RuntimeTest, StartRunsTheServicesInTheirOrderOnce)
{
    create();
    runtime->startIfNeeded();
    EXPECT_EQ(journal, (QStringList{
                           QStringLiteral("server.starting"),
                           QStringLiteral("selection.start(enabled=on)"),
                           QStringLiteral("shake.stop"),
                           QStringLiteral("lasso.stop"),
                           QStringLiteral("contentAware.stop"),
                           QStringLiteral("collector.stop"),
                           QStringLiteral("contentAware.start(enabled=on)"),
                       }));
    EXPECT_TRUE(router.isListening());
    EXPECT_EQ(runtimeLines(), (QStringList{
                                  QStringLiteral("startIfNeeded 开始执行"),
                                  QStringLiteral("已切换到内容感知模式截图"),
                                  QStringLiteral("运行时已启动：autoCopy=true, screenshotEnabled=true, screenshotMode=内容感知模式"),
                              }));
    // The fourth task asks the server to start again, which it ignores while starting or running.
    ASSERT_TRUE(test::waitFor([&] { return log.containsPrefix(QStringLiteral("start 被忽略：当前状态=")); }));

    // Both lists are cleared so the second call is judged on its own: it must make no service call
    // and log only the "ignored" line.
    journal.clear();
    log.clear();
    runtime->startIfNeeded();
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_EQ(runtimeLines(), QStringList{QStringLiteral("startIfNeeded 被忽略：运行时已启动")});
}

// A switch change is applied by a queued task, so its effect shows only after the event loop turns
// once.
TEST_F(RuntimeTest, TheSwitchesReachTheirServicesWithinOneTurn)
{
    create();
    runtime->startIfNeeded();
    // The server's start ends on its own thread; on a busy machine it may take more than a turn.
    ASSERT_TRUE(test::waitFor([&] { return journal.contains(QStringLiteral("server.running")); }));
    // Runs any tasks still queued from the start before the switches change, so they don't land in
    // the journal checks below.
    test::processEvents();
    runtime->isAutoCopyEnabled.set(false);
    EXPECT_TRUE(runtime->selectionAutoCopyService().isEnabled()); // not yet: the task runs on the next turn
    test::processEvents();
    EXPECT_FALSE(runtime->selectionAutoCopyService().isEnabled());

    journal.clear();
    log.clear();
    // Turning screenshots off stops all four services in the fixed order and starts none.
    runtime->isScreenshotEnabled.set(false);
    test::processEvents();
    EXPECT_EQ(journal, (QStringList{QStringLiteral("shake.stop"), QStringLiteral("lasso.stop"), QStringLiteral("contentAware.stop"),
                                    QStringLiteral("collector.stop")}));
    EXPECT_TRUE(log.contains(QStringLiteral("自动截图已关闭")));

    // A mode change while the switch is off stores the mode and starts nothing.
    journal.clear();
    runtime->screenshotMode.set(ScreenshotMode::RuleBased);
    test::processEvents();
    EXPECT_EQ(journal.filter(QStringLiteral(".start")), QStringList{});
    // RuleBased is stored under its raw value "rule", the same value the creation test pre-stores.
    EXPECT_EQ(Settings::ScreenshotMode.stored(), QStringLiteral("rule"));

    journal.clear();
    runtime->isScreenshotEnabled.set(true);
    test::processEvents();
    // Re-enabling starts only the service for the mode stored while the switch was off: RuleBased
    // maps to the shake service.
    EXPECT_EQ(journal.filter(QStringLiteral(".start")), QStringList{QStringLiteral("shake.start(enabled=on)")});

    // The sync mode is checked without processing events, so the setting is stored as soon as it
    // is set.
    runtime->documentSyncMode.set(DocumentSyncMode::FileOnly);
    EXPECT_EQ(Settings::DocumentSyncMode.stored(), QStringLiteral("fileOnly"));
}

// Each row sets both switches and then calls applyScreenshotSettings directly. The journal must
// begin with the four stops, and the starts follow. For example, enabled MlBased gives a lasso
// start followed by a collector start.
TEST_F(RuntimeTest, ScreenshotSettingsTable)
{
    create();
    struct Case {
        bool enabled;
        ScreenshotMode mode;
        QStringList starts;
        QString line;
    };
    const std::vector<Case> cases = {
        {true, ScreenshotMode::RuleBased, {QStringLiteral("shake.start(enabled=on)")}, QStringLiteral("已切换到规则模式截图")},
        {true, ScreenshotMode::MlBased, {QStringLiteral("lasso.start(enabled=on)"), QStringLiteral("collector.start")},
         QStringLiteral("已切换到 ML 模式截图")},
        {true, ScreenshotMode::ContentAware, {QStringLiteral("contentAware.start(enabled=on)")}, QStringLiteral("已切换到内容感知模式截图")},
        {false, ScreenshotMode::MlBased, {}, QStringLiteral("自动截图已关闭")},
    };
    // Labels any failure with the row's expected log line, because a failure message alone would
    // not show which row it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        journal.clear();
        log.clear();
        runtime->isScreenshotEnabled.set(c.enabled);
        runtime->screenshotMode.set(c.mode);
        runtime->applyScreenshotSettings();
        // The first four entries are the stops, in the same order for every row, including the
        // disabled one.
        EXPECT_EQ(journal.mid(0, 4), (QStringList{QStringLiteral("shake.stop"), QStringLiteral("lasso.stop"),
                                                  QStringLiteral("contentAware.stop"), QStringLiteral("collector.stop")}));
        EXPECT_EQ(journal.mid(4), c.starts);
        EXPECT_EQ(runtimeLines(), QStringList{c.line});
        // Each row also persists both values, so the stored settings follow the last apply.
        EXPECT_EQ(Settings::IsScreenshotEnabled.stored(), c.enabled);
        EXPECT_EQ(Settings::ScreenshotMode.stored(), rawValue(c.mode));
    }
}

// stop is ignored before any start and again after a completed stop, so it runs at most once per
// start.
TEST_F(RuntimeTest, StopRunsOncePerStartAndLeavesTheContentAwareTrigger)
{
    create();
    runtime->stop();
    EXPECT_EQ(runtimeLines(), QStringList{QStringLiteral("stop 被忽略：运行时未启动")});
    runtime->startIfNeeded();
    journal.clear();
    log.clear();
    // The application's will-terminate notification stops the runtime.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::ApplicationWillTerminate));
    // Posting the notification stops synchronously, with no event processing. The content-aware
    // service is not among the stopped services.
    EXPECT_EQ(journal, (QStringList{QStringLiteral("selection.stop"), QStringLiteral("shake.stop"), QStringLiteral("lasso.stop"),
                                    QStringLiteral("collector.stop")}));
    EXPECT_EQ(runtimeLines(), (QStringList{QStringLiteral("开始停止运行时"), QStringLiteral("运行时已停止")}));
    log.clear();
    runtime->stop();
    EXPECT_EQ(runtimeLines(), QStringList{QStringLiteral("stop 被忽略：运行时未启动")});
}
