#pragma once

#include "account/account.h"
#include "account/account_host.h"
#include "lan/lan_link.h"

#include <memory>

namespace tn {

// The server controller as the account's host: it publishes the sign-in and account state, knows the
// LAN address and the phone, and runs the discovery responder.
class ServerControllerAccountHost final : public AccountHost {
public:
    explicit ServerControllerAccountHost(ServerController& controller);

    QString ipAddress() const override { return controller_.ipAddress.get(); }
    int port() const override { return controller_.port.get(); }
    bool isClientConnected() const override { return controller_.isClientConnected.get(); }
    void disconnectClient() override;
    void updateDiscoveryState() override { controller_.updateDiscoveryState(); }
    AccountState& state() override { return state_; }

private:
    ServerController& controller_;
    AccountState state_;
};

// The account wired into a server controller: while it lives, the controller's account hooks report
// the desktop's address through the account session and connect its gateway.
class ServerControllerAccount {
public:
    ServerControllerAccount(ServerController& controller, Account::Config config,
                            std::shared_ptr<GatewayControl> gateway);
    ~ServerControllerAccount();
    ServerControllerAccount(const ServerControllerAccount&) = delete;
    ServerControllerAccount& operator=(const ServerControllerAccount&) = delete;

    // The running application's: over ServerController::shared(), the service's defaults and the shared
    // gateway client. Created on first use (the runtime controller does it before the services start).
    static ServerControllerAccount& shared();

    Account& account() { return *account_; }

private:
    ServerController& controller_;
    ServerControllerAccountHost host_;
    std::unique_ptr<Account> account_;
};

} // namespace tn
