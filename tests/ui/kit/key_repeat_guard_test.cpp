#include "ui/kit/key_repeat_guard.h"

#include "support/keys.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>

namespace tn {
namespace {

using test::KeyClock;

// A key event as the platform hands it to Qt: to the window that has the focus (an open popup's, where
// it has it), through the shortcut map first.
void platformKey(QEvent::Type type, Qt::Key key, quint64 time, bool autoRepeat = false)
{
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
        nullptr, time, type, key, Qt::NoModifier, test::keyText(key), autoRepeat);
    test::processEvents();
}

// A widget that takes the focus and counts the presses that reach it.
class KeyCounter : public QWidget {
public:
    explicit KeyCounter(QWidget* parent)
        : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

    int presses(int key) const { return presses_.value(key); }
    std::function<void(int key)> onPress;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses_[event->key()];
        event->accept();
        if (onPress) {
            onPress(event->key());
        }
    }

private:
    QHash<int, int> presses_;
};

// A window with a key counter, a text field, a menu whose item opens a second window, which has a key
// counter of its own, and a popup that leaves the focus where it is, as popups do on some platforms.
struct Windows {
    QWidget main;
    KeyCounter* counter = new KeyCounter(&main);
    QLineEdit* field = new QLineEdit(&main);
    QMenu* menu = new QMenu(&main);
    QAction* open = menu->addAction(QStringLiteral("Open"));
    QWidget* quietPopup = new QWidget(&main, Qt::Popup);
    QWidget other;
    KeyCounter* otherCounter = new KeyCounter(&other);

    Windows()
    {
        main.setGeometry(100, 100, 300, 200);
        counter->setGeometry(10, 10, 100, 30);
        field->setGeometry(10, 50, 100, 30);
        quietPopup->setAttribute(Qt::WA_ShowWithoutActivating);
        quietPopup->setGeometry(150, 150, 100, 60);
        other.setGeometry(450, 100, 200, 100);
        otherCounter->setGeometry(10, 10, 100, 30);
        QObject::connect(open, &QAction::triggered, &other, [this] { showOther(); });
    }

    bool showMain()
    {
        main.show();
        main.activateWindow();
        counter->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitForWindowActive(&main);
    }

    void showOther()
    {
        other.show();
        other.activateWindow();
    }

    bool openMenu()
    {
        menu->popup(main.mapToGlobal(QPoint(150, 20)));
        return test::waitFor([&] { return menu->isVisible(); });
    }
};

// A guarded key is pressed where it closes a popup, opens a window or moves the focus into a text field,
// and its release never comes where the guard sees it, or comes only there: the next press of the key
// is a fresh one, and it lands.
TEST(KeyRepeatGuard, AFreshPressLandsWhenThePressBeforeItClosedOrMovedWhatTookIt)
{
    struct Row {
        const char* name;
        Qt::Key key;
        std::function<bool(Windows&)> arrange;         // brings the keyboard where the first press goes
        std::function<bool(Windows&, quint64)> follow; // what comes after the first press
        std::function<KeyCounter*(Windows&)> target;   // where the fresh press goes
    };
    const Row rows[] = {
        {"Return on a menu item that opens a window", Qt::Key_Return,
         [](Windows& w) {
             if (!w.openMenu()) {
                 return false;
             }
             w.menu->setActiveAction(w.open);
             return true;
         },
         [](Windows& w, quint64) { return QTest::qWaitForWindowActive(&w.other) && !w.menu->isVisible(); },
         [](Windows& w) { return w.otherCounter; }},
        {"Escape closing a popup", Qt::Key_Escape, [](Windows& w) { return w.openMenu(); },
         [](Windows& w, quint64) {
             if (!test::waitFor([&] { return !w.menu->isVisible(); })) {
                 return false;
             }
             w.main.windowHandle()->requestActivate(); // as the window manager gives it back
             return test::waitFor([&] { return QGuiApplication::focusWindow() == w.main.windowHandle(); })
                 && w.counter->hasFocus();
         },
         [](Windows& w) { return w.counter; }},
        {"Escape closing a popup that leaves the focus where it was", Qt::Key_Escape,
         [](Windows& w) {
             w.quietPopup->show();
             // The offscreen platform activates every window it shows: the focus goes back.
             if (!test::waitFor([&] { return QGuiApplication::focusWindow() == w.quietPopup->windowHandle(); })) {
                 return false;
             }
             w.main.windowHandle()->requestActivate();
             return test::waitFor([&] { return QGuiApplication::focusWindow() == w.main.windowHandle(); })
                 && QApplication::activePopupWidget() == w.quietPopup;
         },
         [](Windows& w, quint64) {
             return test::waitFor([&] { return !w.quietPopup->isVisible(); })
                 && QGuiApplication::focusWindow() == w.main.windowHandle() && w.counter->hasFocus();
         },
         [](Windows& w) { return w.counter; }},
        {"Return on a widget that opens another window", Qt::Key_Return,
         [](Windows& w) {
             w.counter->onPress = [&w](int) { w.showOther(); };
             return true;
         },
         [](Windows& w, quint64) { return QTest::qWaitForWindowActive(&w.other); },
         [](Windows& w) { return w.otherCounter; }},
        {"Return released in a text field", Qt::Key_Return,
         [](Windows& w) {
             w.counter->onPress = [&w](int) { w.field->setFocus(Qt::OtherFocusReason); };
             return true;
         },
         [](Windows& w, quint64 pressedAt) {
             platformKey(QEvent::KeyRelease, Qt::Key_Return, pressedAt + 80);
             w.counter->onPress = nullptr;
             w.counter->setFocus(Qt::TabFocusReason);
             return w.counter->hasFocus();
         },
         [](Windows& w) { return w.counter; }},
    };
    for (const Row& row : rows) {
        KeyRepeatGuard guard({true, Ms(1000)}, nullptr);
        Windows w;
        ASSERT_TRUE(w.showMain()) << row.name;
        ASSERT_TRUE(row.arrange(w)) << row.name;
        platformKey(QEvent::KeyPress, row.key, KeyClock);
        ASSERT_TRUE(row.follow(w, KeyClock)) << row.name;

        KeyCounter* target = row.target(w);
        const int before = target->presses(row.key);
        platformKey(QEvent::KeyPress, row.key, KeyClock + 400);
        platformKey(QEvent::KeyRelease, row.key, KeyClock + 480);
        EXPECT_EQ(target->presses(row.key), before + 1) << row.name;
    }
}

// A press whose release never came counts as held for no longer than the longest repeat delay.
TEST(KeyRepeatGuard, AKeyNotLetGoIsHeldNoLongerThanTheLongestRepeatDelay)
{
    KeyRepeatGuard guard({true, Ms(700)}, nullptr);
    Windows w;
    ASSERT_TRUE(w.showMain());
    platformKey(QEvent::KeyPress, Qt::Key_Return, KeyClock);
    platformKey(QEvent::KeyPress, Qt::Key_Return, KeyClock + 400); // held: its first repeat
    EXPECT_EQ(w.counter->presses(Qt::Key_Return), 1);
    platformKey(QEvent::KeyPress, Qt::Key_Return, KeyClock + 400 + 701);
    EXPECT_EQ(w.counter->presses(Qt::Key_Return), 2);
}

// The application goes inactive while a key is down, its release going to another program: the next
// press lands.
TEST(KeyRepeatGuard, TheApplicationGoingInactiveLetsTheNextPressLand)
{
    KeyRepeatGuard guard({true, Ms(1000)}, nullptr);
    Windows w;
    ASSERT_TRUE(w.showMain());
    platformKey(QEvent::KeyPress, Qt::Key_Space, KeyClock);
    QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
        Qt::ApplicationInactive, true);
    QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
        Qt::ApplicationActive, true);
    test::processEvents();
    platformKey(QEvent::KeyPress, Qt::Key_Space, KeyClock + 400);
    EXPECT_EQ(w.counter->presses(Qt::Key_Space), 2);
}

// A Space held in a widget that takes text types every repeat, however the platform reports the held key:
// the guard works for the whole application, so a text field anywhere in it must still get them all.
TEST(KeyRepeatGuard, AHeldSpaceInATextFieldTypesEveryRepeat)
{
    quint64 clock = KeyClock;
    for (const test::HeldKey how : {test::HeldKey::Marked, test::HeldKey::TimedPairs, test::HeldKey::PressesOnly}) {
        KeyRepeatGuard guard({true, Ms(1000)}, nullptr);
        Windows w;
        ASSERT_TRUE(w.showMain()) << test::heldKeyName(how);
        w.field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(w.field->hasFocus()) << test::heldKeyName(how);

        test::holdKeyWith([&](QEvent::Type type, quint64 at, bool autoRepeat) { platformKey(type, Qt::Key_Space, at, autoRepeat); },
                          how, clock, 5);
        EXPECT_EQ(w.field->text(), QString(6, QLatin1Char(' '))) << test::heldKeyName(how);
        clock += 10000;
    }
}

// A key held on a window with a shortcut for it triggers the shortcut once, however the platform
// reports the held key, and the repeats reach no widget either; the next fresh press triggers it again.
TEST(KeyRepeatGuard, AHeldKeyTriggersNoShortcut)
{
    quint64 clock = KeyClock;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        for (const test::HeldKey how : {test::HeldKey::Marked, test::HeldKey::TimedPairs, test::HeldKey::PressesOnly}) {
            const std::string name = QKeySequence(key).toString().toStdString() + ", " + test::heldKeyName(how);
            KeyRepeatGuard guard({true, Ms(1000)}, nullptr);
            Windows w;
            int activations = 0;
            auto* shortcut = new QShortcut(QKeySequence(key), &w.main);
            QObject::connect(shortcut, &QShortcut::activated, &w.main, [&] { ++activations; });
            ASSERT_TRUE(w.showMain()) << name;

            test::holdKeyWith([&](QEvent::Type type, quint64 at, bool autoRepeat) { platformKey(type, key, at, autoRepeat); },
                              how, clock);
            EXPECT_EQ(activations, 1) << name;
            EXPECT_EQ(w.counter->presses(key), 0) << name;

            platformKey(QEvent::KeyPress, key, clock + 5000);
            platformKey(QEvent::KeyRelease, key, clock + 5080);
            EXPECT_EQ(activations, 2) << name;
            clock += 10000;
        }
    }
}

} // namespace
} // namespace tn
