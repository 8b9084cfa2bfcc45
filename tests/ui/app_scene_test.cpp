#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "net/network_monitor.h"
#include "support/fake_account_host.h"
#include "support/fake_pasteboard.h"
#include "support/fake_path_source.h"
#include "support/fake_platform.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "ui/app_delegate.h"
#include "ui/app_scene.h"
#include "ui/documents/document_manager_window.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

using namespace tn;

namespace {

struct SceneTest : ::testing::Test {
    std::shared_ptr<test::FakeAlertPresenter> alerts = std::make_shared<test::FakeAlertPresenter>();
    std::unique_ptr<AppScene> scene = std::make_unique<AppScene>(alerts, std::make_shared<test::FakeSavePanel>());
};

QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions()) {
        out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    }
    return out;
}

} // namespace

TEST_F(SceneTest, WindowsHaveTheirTitlesAndSizes)
{
    EXPECT_EQ(scene->mainWindow()->windowTitle(), QStringLiteral("主窗口"));
    EXPECT_EQ(scene->mainWindow()->size(), QSize(800, 600));
    EXPECT_EQ(scene->mainWindow()->minimumSize(), scene->mainWindow()->maximumSize());
    EXPECT_EQ(scene->documentManagerWindow()->windowTitle(), QStringLiteral("文档管理"));
    EXPECT_EQ(scene->documentManagerWindow()->size(), QSize(600, 500));
    EXPECT_FALSE(scene->documentManagerWindow()->isVisible());
    EXPECT_EQ(scene->aboutAction()->text(), QStringLiteral("关于 Tarnovelle"));
}

TEST_F(SceneTest, ClosingTheMainWindowOnlyHidesIt)
{
    MainWindow* window = scene->mainWindow();
    QPointer<MainWindow> guard(window);
    for (int i = 0; i < 2; ++i) {
        window->show();
        ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); }));
        EXPECT_FALSE(window->close()); // the close is refused
        EXPECT_FALSE(window->isVisible());
    }
    test::processEvents();
    EXPECT_TRUE(guard);
}

TEST_F(SceneTest, ToolsMenuHasItsItemsInOrderAndTheTogglesAreBound)
{
    EXPECT_EQ(titles(scene->toolsMenu()), (QStringList{QStringLiteral("查看 IP 和 Port"), QStringLiteral("自动复制"),
                                                      QStringLiteral("自动截图"), QStringLiteral("工作时抑制自动截图"),
                                                      QStringLiteral("—"), QStringLiteral("文档管理")}));
    auto actions = scene->toolsMenu()->actions();
    auto& runtime = AppRuntimeController::shared();

    // Menu → switch, and the switch is stored by the screenshot settings.
    const bool screenshot = runtime.isScreenshotEnabled.get();
    EXPECT_EQ(actions[2]->isChecked(), screenshot);
    actions[2]->trigger();
    EXPECT_EQ(runtime.isScreenshotEnabled.get(), !screenshot);
    runtime.applyScreenshotSettings();
    EXPECT_EQ(Settings::IsScreenshotEnabled.stored(), !screenshot);

    // Switch → menu.
    runtime.isAutoCopyEnabled.set(false);
    EXPECT_FALSE(actions[1]->isChecked());
    actions[1]->trigger();
    EXPECT_TRUE(runtime.isAutoCopyEnabled.get());

    // The work-state toggle is only stored.
    const QString key = Settings::WorkStateSuppressionEnabled.key();
    EXPECT_TRUE(actions[3]->isChecked()); // true when absent
    actions[3]->trigger();
    EXPECT_EQ(SettingsStore::shared().optionalBool(key), false);
}

TEST_F(SceneTest, DocumentsItemOpensTheDocumentManager)
{
    DocumentManagerWindow* window = scene->documentManagerWindow();
    EXPECT_TRUE(window->size().expandedTo(window->minimumSize()) == window->size());
    scene->toolsMenu()->actions().last()->trigger();
    ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); }));
    ASSERT_NE(window->view(), nullptr);
    EXPECT_TRUE(window->view()->isVisible());
    window->hide();
}

TEST_F(SceneTest, TheServerAddressItemShowsItsAlert)
{
    auto& server = ServerController::shared();
    server.ipAddress.set(QStringLiteral("192.168.1.5"));
    server.port.set(8081);
    alerts->shown.clear();
    scene->toolsMenu()->actions()[0]->trigger();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("服务地址"));
    EXPECT_EQ(alerts->shown[0].informative, QStringLiteral("192.168.1.5:8081"));
    EXPECT_EQ(alerts->shown[0].buttons, QStringList{QStringLiteral("确定")});
}

TEST(ServerAddressAlert, ItsButtonReportsTheAddressToTheService)
{
    SettingsStore::installShared(SettingsStore::inMemory());
    test::FakeService service;
    ASSERT_TRUE(service.listen());
    service.validTokens.insert(QStringLiteral("tok"));
    SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok"));
    test::FakePasteboard pasteboard;
    NetworkMonitor monitor{std::make_unique<test::FakePathSource>()};
    ServerController::Environment env;
    env.pasteboard = &pasteboard;
    env.networkMonitor = &monitor;
    env.gateway = std::make_shared<test::FakeGateway>();
    env.account = Account::defaultConfig();
    env.account->service.baseUrl = QUrl(service.baseUrl());
    ServerController server({}, env);
    server.ipAddress.set(QStringLiteral("10.0.0.7"));
    server.port.set(8082);

    test::FakeAlertPresenter alerts;
    showServerAddressAlert(alerts, server);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].informative, QStringLiteral("10.0.0.7:8082"));
    ASSERT_TRUE(test::waitFor([&] { return service.reportedAttributes.size() == 1; }));
    EXPECT_EQ(service.reportedAttributes.front(), QStringLiteral("10.0.0.7:8082"));
    SecretStore::shared().remove(Settings::AccessToken.key());
}

TEST_F(SceneTest, LaunchStartsTheRuntimeOnceAndTerminateStopsIt)
{
    test::LogCapture log;
    scene->delegate().applicationDidFinishLaunching();
    EXPECT_TRUE(log.contains(QStringLiteral("applicationDidFinishLaunching，开始安装运行时与菜单栏")));
    EXPECT_TRUE(AppRuntimeController::shared().isStarted());
    EXPECT_EQ(AppDelegate::current(), &scene->delegate());
    ASSERT_TRUE(test::waitFor([&] { return scene->delegate().mainWindow() == scene->mainWindow(); }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("已绑定主窗口代理：title=主窗口")));

    scene->delegate().applicationWillTerminate();
    EXPECT_TRUE(log.contains(QStringLiteral("applicationWillTerminate，准备停止运行时")));
    EXPECT_FALSE(AppRuntimeController::shared().isStarted());
}
