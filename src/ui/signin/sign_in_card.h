#pragma once

#include <QString>

namespace tn {

// What the sign-in page shows for a sign-in state. Pure.
struct SignInCardChoice {
    enum class Card {
        QRCode,  // the QR box (code or refresh button) and "扫码登录Orvik Pallinor"
        Scanned, // the phone user who scanned, waiting for the confirmation or the token
    };
    enum class Box {
        Code,          // the QR code fills the box
        RefreshButton, // the box holds the refresh button
    };
    struct Inputs {
        bool hasPayload = false;   // a payload is held
        bool codeRenders = false;  // the payload gives a QR image
        bool scanned = false;      // ticket status scanned
        bool confirmed = false;    // ticket status confirmed
        bool exchanging = false;   // the token exchange runs
        bool reachable = true;     // the network is reachable
        bool fetching = false;     // a ticket request is in flight
    };

    Card card = Card::QRCode;
    Box box = Box::RefreshButton;
    bool exchanging = false;   // scanned card: spinner and "登录中..." instead of the cancel button
    QString buttonKey;         // refresh button: "刷新中..." while fetching, else "刷新"
    bool buttonEnabled = true; // refresh button: disabled while fetching

    // A confirmed ticket without a running exchange is spent (the exchange failed): the refresh button
    // replaces its code, so that a new ticket can be asked for.
    static SignInCardChoice choose(const Inputs& in)
    {
        SignInCardChoice out;
        if (in.scanned || in.exchanging) {
            out.card = Card::Scanned;
            out.exchanging = in.exchanging;
            return out;
        }
        const bool spent = in.confirmed && !in.exchanging;
        out.box = in.hasPayload && in.codeRenders && in.reachable && !spent ? Box::Code : Box::RefreshButton;
        out.buttonKey = in.fetching ? QStringLiteral("刷新中...") : QStringLiteral("刷新");
        out.buttonEnabled = !in.fetching;
        return out;
    }
};

} // namespace tn
