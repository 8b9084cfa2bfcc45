#pragma once

#include <QString>

#include <array>

namespace tn {

// What a drop target shows: the floating panel and the home page's card use the same seven states.
enum class MiniPanelDisplayState {
    waitingForDrop,
    hovering,
    sending,
    success,
    failed,
    unsupportedFormat,
    busy,
};

inline constexpr std::array<MiniPanelDisplayState, 7> kAllDropStates{
    MiniPanelDisplayState::waitingForDrop, MiniPanelDisplayState::hovering,
    MiniPanelDisplayState::sending,        MiniPanelDisplayState::success,
    MiniPanelDisplayState::failed,         MiniPanelDisplayState::unsupportedFormat,
    MiniPanelDisplayState::busy,
};

// Colours of the style table, resolved against the palette where they draw.
enum class StyleColor {
    secondary,     // text colour at half strength
    accent,        // the palette's highlight
    orange,
    green,
    red,
    faintWhite,    // white at 15 %
};

// The look of one state, shared by the panel and the card.
struct DropStateStyle {
    const char* text; // localization key
    const char* icon; // a name with "." is a symbol, any other an image of the application
    StyleColor iconColor;
    StyleColor borderColor;

    static const DropStateStyle& of(MiniPanelDisplayState state);
};

// Symbols are named with dots ("exclamationmark.circle.fill"); application images are not ("Vector").
bool isSymbolName(const QString& name);

// "waitingForDrop", … (log lines and test output).
const char* stateName(MiniPanelDisplayState state);

} // namespace tn
