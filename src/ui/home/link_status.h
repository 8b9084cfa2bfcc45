#pragma once

#include <QList>

namespace tn {

// The home page's status pill: how the computer is linked with the phone.
struct LinkStatus {
    enum class Tone { synced, idle }; // green, gray
    const char* text;   // localization key
    const char* symbol;
    Tone tone;

    // The first rule that holds: no network, LAN phone, gateway with the phone online, else disconnected.
    static LinkStatus of(bool networkReachable, bool lanClientConnected, bool gatewayConnected, bool phoneOnline);
};

// One page of the tips carousel.
struct TipPage {
    const char* image;
    const char* title;
    bool accessibilityHint = false; // offers the accessibility request while it is not granted
    const char* note = nullptr;     // red small print under the title

    // The connected pages while a LAN phone or the gateway is connected (the phone's presence is not
    // asked), else the disconnected ones.
    static const QList<TipPage>& pagesFor(bool lanClientConnected, bool gatewayConnected);
};

} // namespace tn
