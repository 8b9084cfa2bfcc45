#pragma once

#include "core/observable.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tn {

class GatewayWebSocketClient;
class NetworkMonitor;
class ServerController;

// The main window's content: the QR sign-in while nobody is signed in, the connection state afterwards.
class ServerPanelView : public QWidget {
    Q_OBJECT
public:
    // What the page shows: the sign-in and LAN state, the gateway's presence, the network.
    struct Dependencies {
        ServerController& server;
        GatewayWebSocketClient& gateway;
        NetworkMonitor& network;
    };

    explicit ServerPanelView(Dependencies dependencies, QWidget* parent = nullptr);

    // What the sign-in and home pages show right now (tests read it).
    QString statusText() const;
    bool showsSignIn() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSignInPage();
    QWidget* buildHomePage();
    void refresh();
    void fetchQRCodeIfSignedOut();

    Dependencies deps_;
    QStackedWidget* pages_ = nullptr;
    // Sign-in page.
    QLabel* qrImage_ = nullptr;
    QLabel* signInStatus_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    // Home page.
    QLabel* userName_ = nullptr;
    QLabel* connection_ = nullptr;
    QLabel* connectionHint_ = nullptr;
    QLabel* address_ = nullptr;
    QString shownPayload_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
