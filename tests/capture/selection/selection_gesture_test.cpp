// Selection gestures, the select-all key and the text rules of selection auto-copy.
#include "capture/selection/selection_gesture_detector.h"
#include "capture/selection/selection_rules.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tn;

namespace {

using A = PointerEvent::Action;
using B = PointerEvent::Button;

struct GestureCase {
    const char* name;
    std::vector<PointerEvent> events;
    SelectionGesture expected; // what the last event completes
};

} // namespace

TEST(SelectionGestureDetector, RecognisesDragsAndLeftMultiClicks)
{
    const std::vector<GestureCase> cases = {
        {"click within the threshold", {{A::Down, B::Left, {0, 0}, 1}, {A::Up, B::Left, {3, 0}, 1}}, SelectionGesture::None},
        {"exactly the threshold", {{A::Down, B::Left, {0, 0}, 1}, {A::Up, B::Left, {6, 0}, 1}}, SelectionGesture::None},
        {"release 7 away, no dragged event", {{A::Down, B::Left, {0, 0}, 1}, {A::Up, B::Left, {7, 0}, 1}}, SelectionGesture::Drag},
        {"right-button drag",
         {{A::Down, B::Right, {0, 0}, 1}, {A::Dragged, B::Right, {10, 0}, 0}, {A::Up, B::Right, {0, 1}, 1}},
         SelectionGesture::Drag},
        {"drag back within the threshold",
         {{A::Down, B::Left, {0, 0}, 1}, {A::Dragged, B::Left, {5, 0}, 0}, {A::Up, B::Left, {0, 0}, 1}},
         SelectionGesture::None},
        {"left double click", {{A::Down, B::Left, {0, 0}, 2}, {A::Up, B::Left, {0, 0}, 2}}, SelectionGesture::MultiClick},
        {"left triple click without a press seen", {{A::Up, B::Left, {0, 0}, 3}}, SelectionGesture::MultiClick},
        {"right double click", {{A::Down, B::Right, {0, 0}, 2}, {A::Up, B::Right, {0, 0}, 2}}, SelectionGesture::None},
        {"dragged without a press seen", {{A::Dragged, B::Left, {1, 0}, 0}, {A::Up, B::Left, {1, 0}, 1}}, SelectionGesture::Drag},
        {"a release forgets the drag",
         {{A::Dragged, B::Left, {1, 0}, 0}, {A::Up, B::Left, {1, 0}, 1}, {A::Up, B::Left, {1, 0}, 1}},
         SelectionGesture::None},
    };
    for (const GestureCase& c : cases) {
        SelectionGestureDetector detector;
        SelectionGesture last = SelectionGesture::None;
        for (const PointerEvent& e : c.events) {
            last = detector.handle(e);
        }
        EXPECT_EQ(last, c.expected) << c.name;
    }
}

TEST(SelectionGestureDetector, OnlyReleasesCompleteAGesture)
{
    SelectionGestureDetector detector;
    EXPECT_EQ(detector.handle({A::Down, B::Left, {0, 0}, 2}), SelectionGesture::None);
    EXPECT_EQ(detector.handle({A::Dragged, B::Left, {100, 0}, 0}), SelectionGesture::None);
    EXPECT_EQ(detector.handle({A::Up, B::Left, {100, 0}, 2}), SelectionGesture::Drag); // a drag wins over the count
}

TEST(SelectAllShortcut, IsControlAOnTheLayoutsAKey)
{
    using K = KeyPress;
    const struct {
        quint32 modifiers;
        char32_t base;
        bool expected;
    } cases[] = {
        {K::Control, U'a', true},
        {K::Control | K::NumLock, U'a', true},
        {K::Control, U'A', true},
        {K::Control | K::Shift, U'a', false},
        {K::Control | K::Alt, U'a', false},
        {K::Control | K::CapsLock, U'a', false},
        {K::Control | K::Super, U'a', false},
        {K::Control | K::Mod5, U'a', false},
        {K::Control | K::Mod3, U'a', false},
        {0, U'a', false},
        {K::Control, U'q', false},
        {K::Control, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSelectAllShortcut({c.modifiers, c.base}), c.expected)
            << "modifiers " << c.modifiers << " base " << quint32(c.base);
    }
}

TEST(SelectionRules, NormalizeTrimsAndDropsTextWithoutMeaning)
{
    const struct {
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {QStringLiteral("  word  "), QStringLiteral("word")},
        {QStringLiteral(" \n\t "), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("\u200D"), std::nullopt},
        {QStringLiteral(" \u200B\u00AD\u0007 "), std::nullopt},
        {QStringLiteral("a\u200Db"), QStringLiteral("a\u200Db")},
        {QStringLiteral("\u00A0x\u00A0"), QStringLiteral("x")},
        {QStringLiteral("\u3000两个 词\r\n"), QStringLiteral("两个 词")},
        {QStringLiteral("😀"), QStringLiteral("😀")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeSelectedText(c.in), c.out) << c.in.toStdString();
    }
}

TEST(SelectionRules, LogPreviewGivesOnlyTheCharacterCount)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QString(40, QLatin1Char('x')), QStringLiteral("(40字符)")},
        {QStringLiteral("a\r\nb"), QStringLiteral("(3字符)")}, // CRLF is one character
        {QStringLiteral("a\u3000b"), QStringLiteral("(3字符)")},
        {QStringLiteral("👍🏽e\u0301"), QStringLiteral("(2字符)")}, // clusters, not code units
        {QString(), QStringLiteral("(0字符)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectionLogPreview(c.in), c.out);
    }
}

TEST(SelectionRules, DisconnectedAutoCopyIsTheStoredBooleanElseTrue)
{
    auto settings = SettingsStore::inMemory();
    const QString key = Settings::AllowDisconnectedAutoCopy.key();
    EXPECT_TRUE(isDisconnectedAutoCopyAllowed(*settings));
    settings->set(key, false);
    EXPECT_FALSE(isDisconnectedAutoCopyAllowed(*settings));
    settings->set(key, true);
    EXPECT_TRUE(isDisconnectedAutoCopyAllowed(*settings));
    settings->set(key, QStringLiteral("false"));
    EXPECT_TRUE(isDisconnectedAutoCopyAllowed(*settings));
    settings->set(key, 0);
    EXPECT_FALSE(isDisconnectedAutoCopyAllowed(*settings));
}

TEST(SelectionRules, AppTablesMatchWindowClassesIgnoringCase)
{
    for (const char* blocked : {"org.gnome.Nautilus", "nautilus", "dolphin", "Thunar", "Pcmanfm", "nemo", "Caja"}) {
        EXPECT_TRUE(isSelectionBlockedApp(QString::fromLatin1(blocked))) << blocked;
    }
    for (const char* browser : {"firefox", "firefox-esr", "Chromium", "Google-chrome", "Brave-browser", "Opera"}) {
        EXPECT_TRUE(isEnhancedUIBrowser(QString::fromLatin1(browser))) << browser;
    }
    for (const char* other : {"", "gedit", "Thunarx", "firefoxy"}) {
        EXPECT_FALSE(isSelectionBlockedApp(QString::fromLatin1(other))) << other;
        EXPECT_FALSE(isEnhancedUIBrowser(QString::fromLatin1(other))) << other;
    }
}
