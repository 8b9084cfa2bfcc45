/*
 * Drives a StatusMenu against a fake status item and plain Observables, checking its rows, icon,
 * check marks and actions without a real tray. make() builds the menu from the fixture's fields,
 * then calls setupStatusItem before setupObservers, the order every test here uses. The image
 * lambda logs each name it is asked for and returns a null icon when imagesPresent is false. The
 * counts lambda reads counts at call time, so a test changes them before a refresh. Each action
 * appends its own name to actions, which the tests compare in order.
 */
#include "support/fake_status_item.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "ui/shell/status_menu.h"

#include <gtest/gtest.h>

#include <QMenu>

using namespace tn;

namespace {

struct StatusMenuTest : ::testing::Test {
    Observable<bool> connected{false};
    Observable<bool> autoCopy{true};
    Observable<bool> screenshot{true};
    Observable<int> mode{0};
    Observable<int> lasso{0};
    // Read through the counts lambda on each call, so assigning here takes effect at the next
    // refresh, as the first test does with {0, 0}.
    std::pair<int, int> counts{3, 12};
    // Chooses between an 8×8 black icon and a null one from the image provider; clearing it
    // reaches the text fallback.
    bool imagesPresent = true;
    // Every image name the provider was asked for, in order; tests clear it before a change to see
    // exactly which image that one change requested.
    QStringList imagesAsked;
    test::FakeStatusItem item;
    QStringList actions;

    std::unique_ptr<StatusMenu> make()
    {
        // The arguments are positional, so their order must match the declaration of
        // StatusMenu::Dependencies: item, image provider, three switches, one watched source each
        // for mode and lasso, then the counts provider.
        StatusMenu::Dependencies deps{&item,
                                      [this](const QString& name) {
                                          imagesAsked << name;
                                          QPixmap p(8, 8);
                                          p.fill(Qt::black);
                                          return imagesPresent ? QIcon(p) : QIcon();
                                      },
                                      connected,
                                      autoCopy,
                                      screenshot,
                                      {watch(mode)},
                                      {watch(lasso)},
                                      [this] { return counts; }};
        // record is a factory: each call captures one name and yields a callable that appends that
        // name, so a triggered item can be matched to its slot in Actions.
        const auto record = [this](const char* name) { return [this, name] { actions << QString::fromUtf8(name); }; };
        // Six callables in slot order; EachItemRunsItsAction expects them back as open, address,
        // test, reveal, about, quit.
        StatusMenu::Actions acts{record("open"), record("address"), record("test"), record("reveal"), record("about"),
                                 record("quit")};
        auto menu = std::make_unique<StatusMenu>(std::move(deps), std::move(acts));
        // The item is created before the observers are set up; the first test expects exactly one
        // connection-state message after both calls.
        menu->setupStatusItem();
        menu->setupObservers();
        return menu;
    }
    // Returns the first top-level action whose text matches exactly, or nullptr; actions inside
    // submenus are not searched.
    QAction* find(StatusMenu& menu, const QString& text)
    {
        for (QAction* a : menu.menu()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
};

} // namespace

TEST_F(StatusMenuTest, HoldsEveryItemInOrderWithItsKeyAndTheCountsOnceObserved)
{
    // The capture starts before make() so the creation message and the first connection message
    // are both caught.
    test::LogCapture log;
    auto menu = make();
    ASSERT_NE(menu->menu(), nullptr);
    EXPECT_EQ(item.menu, menu->menu());
    QStringList rows;
    for (QAction* a : menu->menu()->actions()) {
        // A separator becomes "-"; any other row is its text, plus "|" and the shortcut when one
        // is set, e.g. 打开主窗口|Ctrl+O.
        rows << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->shortcut().isEmpty() ? QString() : QLatin1Char('|') + a->shortcut().toString()));
    }
    // The training row shows the fixture's {3, 12}, read when the menu was built.
    EXPECT_EQ(rows, (QStringList{"打开主窗口|Ctrl+O", "-", "查看 IP 和 Port|Ctrl+I", "-", "自动复制", "自动截图", "测试截图", "-",
                                 "训练数据：3 正 / 12 负", "查看训练数据", "-", "关于", "-", "退出|Ctrl+Q"}));
    EXPECT_FALSE(menu->trainingAction()->isEnabled());
    // Exactly one connection message under the App category: the initial observation, with no
    // repeat.
    EXPECT_EQ(log.messages(QStringLiteral("App")).count(QStringLiteral("客户端连接状态变化：未连接，菜单栏图标已更新")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("菜单栏图标已创建")));

    counts = {0, 0};
    // refreshMenuState reads counts again through the provider, so the row text changes without
    // rebuilding the menu.
    menu->refreshMenuState();
    EXPECT_EQ(menu->trainingAction()->text(), QStringLiteral("训练数据：0 正 / 0 负"));
}

TEST_F(StatusMenuTest, TheIconFollowsTheConnectionAndFallsBackToText)
{
    struct Case {
        bool connected;
        bool images;
        const char* image;
        const char* title;
    };
    // Each case sets imagesPresent and the connection. With an image the item shows it and has no
    // title; without one it gets a null image, a ✓ or ✗ title and a warning naming the missing
    // image.
    const Case cases[] = {
        {true, true, "webSocket_connect", ""},
        {false, true, "webSocket_disconnect", ""},
        {true, false, "webSocket_connect", "✓"},
        {false, false, "webSocket_disconnect", "✗"},
    };
    auto menu = make();
    for (const Case& c : cases) {
        test::LogCapture log;
        imagesPresent = c.images;
        imagesAsked.clear();
        // The clear comes before the set, so imagesAsked holds only what this change requested:
        // exactly one name. The cases alternate true and false, starting from false.
        connected.set(c.connected);
        EXPECT_EQ(imagesAsked, QStringList{QString::fromUtf8(c.image)});
        EXPECT_EQ(item.image.isNull(), !c.images);
        EXPECT_EQ(item.title, QString::fromUtf8(c.title));
        const QString warning = QStringLiteral("未找到菜单栏图标：") + QString::fromUtf8(c.image) + QStringLiteral("，使用文本降级");
        EXPECT_EQ(log.contains(warning), !c.images);
    }
    // The lasso trigger's status sets the icon again, from the current connection.
    imagesPresent = true;
    imagesAsked.clear();
    // After the last case the connection is false, so the lasso change asks for the disconnected
    // image.
    lasso.set(1);
    EXPECT_EQ(imagesAsked, QStringList{QStringLiteral("webSocket_disconnect")});
}

TEST_F(StatusMenuTest, CheckMarksFollowTheSwitchesWhereverTheyChange)
{
    auto menu = make();
    QAction* copy = find(*menu, QStringLiteral("自动复制"));
    QAction* shots = find(*menu, QStringLiteral("自动截图"));
    ASSERT_TRUE(copy && shots);
    EXPECT_TRUE(copy->isChecked());
    EXPECT_TRUE(shots->isChecked());

    // Triggering the checkable action flips the switch, and the mark follows the new value.
    shots->trigger();
    EXPECT_FALSE(screenshot.get());
    EXPECT_FALSE(shots->isChecked());
    shots->trigger();
    EXPECT_TRUE(screenshot.get());
    EXPECT_TRUE(shots->isChecked());

    copy->trigger();
    EXPECT_FALSE(autoCopy.get());
    EXPECT_FALSE(copy->isChecked());
    // Switched elsewhere (the Tools menu): both marks follow at once.
    autoCopy.set(true);
    screenshot.set(false);
    EXPECT_TRUE(copy->isChecked());
    EXPECT_FALSE(shots->isChecked());
    // A menu-state source refreshes the training line.
    counts = {7, 1};
    // mode starts at 0, so setting 2 is a change; that change reads counts again, giving 7 and 1.
    mode.set(2);
    EXPECT_EQ(menu->trainingAction()->text(), QStringLiteral("训练数据：7 正 / 1 负"));
}

TEST_F(StatusMenuTest, EachItemRunsItsAction)
{
    auto menu = make();
    for (const char* title : {"打开主窗口", "查看 IP 和 Port", "测试截图", "查看训练数据", "关于", "退出"}) {
        find(*menu, QString::fromUtf8(title))->trigger();
    }
    EXPECT_EQ(actions, (QStringList{"open", "address", "test", "reveal", "about", "quit"}));
    item.onActivated(); // a double click on the item opens the main window
    EXPECT_EQ(actions.last(), QStringLiteral("open"));
}

TEST_F(StatusMenuTest, WithoutATrayTheApplicationRunsOnWithoutAMenu)
{
    test::LogCapture log;
    // The fake item reports no tray; make() still runs both setup calls, and menu() is expected to
    // stay null.
    item.available = false;
    auto menu = make();
    EXPECT_EQ(menu->menu(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("无法创建菜单栏按钮")));
    EXPECT_FALSE(log.contains(QStringLiteral("菜单栏图标已创建")));
    connected.set(true); // nothing to update, nothing breaks
    // imageSets counts the fake item's image updates; zero shows that the connection change
    // touched no item.
    EXPECT_EQ(item.imageSets, 0);
}
