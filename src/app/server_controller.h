#pragma once

#include "account/account.h"
#include "account/account_host.h"
#include "account/account_state.h"
#include "capture/clipboard/pasteboard_watcher.h"
#include "lan/lan_link.h"

#include <memory>
#include <vector>

namespace tn {

class Pasteboard;
class PrivateTempStore;
class SavePanel;

struct ServerControllerConfig : LanLinkConfig {
    PasteboardWatcherConfig pasteboard;
};

// What the server controller works with; each default is the running application's own.
struct ServerControllerEnvironment : LanLinkEnvironment {
    Pasteboard* pasteboard = nullptr;             // the general pasteboard
    std::shared_ptr<GatewayControl> gateway;      // GatewayWebSocketClient::shared()
    std::optional<Account::Config> account;       // Account::defaultConfig()
    ScreenshotFileMonitor* screenshotMonitor = nullptr; // ScreenshotFileMonitor::shared()
    PrivateTempStore* store = nullptr;                  // PrivateTempStore::shared(), for copied images
};

// The one shared state object of the running application, on the main thread. Callers see one object;
// it is composed of the LAN half (LanLink: server state, port and address, the phone, network changes),
// the account half (AccountState, worked on by the Account: sign-in, the stored account, the address
// report, logout) and the pasteboard watch, and ties them together: a phone is accepted only while a
// user is signed in, the address is reported through the account, the watch starts with the server and
// takes the phone's text.
class ServerController : public AccountState, public LanLink {
public:
    using Config = ServerControllerConfig;
    using Environment = ServerControllerEnvironment;

    static ServerController& shared();

    // Restores the stored account and subscribes to network changes.
    explicit ServerController(Config config = {}, Environment environment = {});
    ~ServerController() override;

    Observable<std::optional<QString>> exportAlertMessage{std::nullopt};

    // Starts the LAN server and, while signed in, reports the address and connects the gateway.
    void startServices();
    // Starts the pasteboard watch and the screenshot-folder monitor (the LAN server's start does it).
    void startClipboardWatch();
    // The phone's text lands on the pasteboard while a user is signed in.
    void writePhoneTextToPasteboard(const QString& text);
    // A LAN phone is connected, or the gateway reports the phone online or reconnects after a drop it
    // did not ask for while the phone was online (AccountSession::isPhoneReachable).
    bool isPhoneReachable() const;
    // Through the account: the given text, or "ip:port"; nothing while nobody is signed in.
    void reportDesktopAttributes(const std::optional<QString>& text = std::nullopt) override;

    // Asks for a destination and exports the log there; the result lands in exportAlertMessage.
    void exportLog();
    void setSavePanel(std::shared_ptr<SavePanel> panel) { savePanel_ = std::move(panel); }

    Account& account() { return *account_; }
    PasteboardWatcher& pasteboardWatcher() { return *pasteboardWatcher_; }
    Pasteboard& pasteboard() const { return pasteboardWatcher_->pasteboard(); }

protected:
    bool isSignedIn() const override { return isLoggedIn.get(); }
    void serverWillStart() override { startClipboardWatch(); }
    void phoneTextReceived(const QString& text) override { writePhoneTextToPasteboard(text); }
    void showRuntimeAlert(const QString& text) override { runtimeAlertMessage.set(text); }

private:
    // Rebuilds the sign-in code on screen with the current address and port.
    void refreshShownQRCode();

    // The account's view of the LAN side and of the state it works on.
    class AccountSide final : public AccountHost {
    public:
        explicit AccountSide(ServerController& controller) : controller_(controller) {}
        QString ipAddress() const override { return controller_.ipAddress.get(); }
        int port() const override { return controller_.port.get(); }
        bool isClientConnected() const override { return controller_.isClientConnected.get(); }
        void disconnectClient() override;
        void updateDiscoveryState() override { controller_.updateDiscoveryState(); }
        AccountState& state() override { return controller_; }

    private:
        ServerController& controller_;
    };

    AccountSide accountSide_{*this};
    std::unique_ptr<Account> account_;
    std::unique_ptr<PasteboardWatcher> pasteboardWatcher_;
    std::vector<Subscription> addressObservers_;
    std::shared_ptr<SavePanel> savePanel_;
    bool keepAccountAtExit_ = false;
};

} // namespace tn
