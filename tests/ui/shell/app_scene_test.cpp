/*
 * Builds a whole AppScene on fake platform ports (save panel, status item and permission port) and
 * checks what the user meets. It checks the window titles and the fixed sizes. It checks the tools
 * menu's order and its toggles, which are bound both ways to the shared runtime controller and to
 * settings. It checks that the documents item opens the manager, that launching starts the shared
 * runtime and binds the main window, and that terminating stops the runtime.
 */
#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/fake_permission_port.h"
#include "support/fake_platform.h"
#include "support/fake_status_item.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "ui/documents/document_manager_window.h"
#include "ui/shell/app_delegate.h"
#include "ui/shell/app_scene.h"
#include "ui/shell/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

using namespace tn;

namespace {

struct SceneTest : ::testing::Test {
    // The status item is shared so the test can inspect created and menu after the scene has built
    // the tray.
    std::shared_ptr<test::FakeStatusItem> item = std::make_shared<test::FakeStatusItem>();
    std::unique_ptr<AppScene> scene = std::make_unique<AppScene>(AppScene::Platform{
        std::make_shared<test::FakeSavePanel>(), item, std::make_shared<test::FakePermissionPort>()});
};

// Separators are shown as an em dash so the expected list can show where they fall.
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
    // The content is 800 × 600 under the menu bar, and the window cannot be resized.
    EXPECT_EQ(scene->mainWindow()->centralWidget()->size(), QSize(800, 600));
    // Equal minimum and maximum sizes make the window non-resizable.
    EXPECT_EQ(scene->mainWindow()->minimumSize(), scene->mainWindow()->maximumSize());
    EXPECT_EQ(scene->documentManagerWindow()->windowTitle(), QStringLiteral("文档管理"));
    EXPECT_EQ(scene->documentManagerWindow()->size(), QSize(600, 500));
    EXPECT_FALSE(scene->documentManagerWindow()->isVisible());
    EXPECT_EQ(scene->aboutAction()->text(), QStringLiteral("关于 Tarnovelle"));
    EXPECT_EQ(scene->quitAction()->text(), QStringLiteral("退出 Tarnovelle"));
    EXPECT_EQ(scene->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST_F(SceneTest, ToolsMenuHasItsItemsInOrderAndTheTogglesAreBound)
{
    EXPECT_EQ(titles(scene->toolsMenu()), (QStringList{QStringLiteral("查看 IP 和 Port"), QStringLiteral("自动复制"),
                                                      QStringLiteral("自动截图"), QStringLiteral("工作时抑制自动截图"),
                                                      QStringLiteral("—"), QStringLiteral("文档管理")}));
    // The actions are indexed by the order asserted above: 1 is auto copy, 2 is auto screenshot
    // and 3 is work-state suppression.
    auto actions = scene->toolsMenu()->actions();
    auto& runtime = AppRuntimeController::shared();

    // Menu → switch, and the switch is stored by the screenshot settings.
    const bool screenshot = runtime.isScreenshotEnabled.get();
    EXPECT_EQ(actions[2]->isChecked(), screenshot);
    actions[2]->trigger();
    EXPECT_EQ(runtime.isScreenshotEnabled.get(), !screenshot);
    // The stored value is checked only after applyScreenshotSettings, since triggering the action
    // changes only the switch.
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
    // After the trigger, the key holds an explicit false rather than being absent.
    EXPECT_EQ(SettingsStore::shared().optionalBool(key), false);
}

TEST_F(SceneTest, DocumentsItemOpensTheDocumentManager)
{
    DocumentManagerWindow* window = scene->documentManagerWindow();
    // Checks that the window's size is at least its minimum in both dimensions.
    EXPECT_TRUE(window->size().expandedTo(window->minimumSize()) == window->size());
    scene->toolsMenu()->actions().last()->trigger();
    // The window shows only once events run after the trigger, so the test waits for it.
    ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); }));
    ASSERT_NE(window->view(), nullptr);
    EXPECT_TRUE(window->view()->isVisible());
    window->hide();
}

TEST_F(SceneTest, LaunchStartsTheRuntimeOnceAndTerminateStopsIt)
{
    test::LogCapture log;
    scene->delegate().applicationDidFinishLaunching();
    EXPECT_TRUE(log.contains(QStringLiteral("applicationDidFinishLaunching，开始安装运行时与菜单栏")));
    EXPECT_TRUE(AppRuntimeController::shared().isStarted());
    EXPECT_EQ(AppDelegate::current(), &scene->delegate());
    ASSERT_TRUE(test::waitFor([&] { return scene->delegate().mainWindow() == scene->mainWindow(); }));
    EXPECT_TRUE(item->created);
    ASSERT_NE(item->menu, nullptr);

    // With a tray, closing the main window only hides it; it comes back as it was.
    MainWindow* window = scene->mainWindow();
    QPointer<MainWindow> guard(window);
    window->show();
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    item->menu->actions().first()->trigger(); // "打开主窗口"
    EXPECT_TRUE(window->isVisible());
    // The guard is still set, so closing hid the window rather than deleting it.
    EXPECT_TRUE(guard);

    scene->delegate().applicationWillTerminate();
    EXPECT_TRUE(log.contains(QStringLiteral("applicationWillTerminate，准备停止运行时")));
    // applicationWillTerminate leaves the shared runtime stopped.
    EXPECT_FALSE(AppRuntimeController::shared().isStarted());
}
