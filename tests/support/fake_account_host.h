#pragma once

#include "account/account_host.h"

#include <QStringList>

namespace tn::test {

// The LAN side as the account sees it, driven by the test.
class FakeAccountHost final : public AccountHost {
public:
    QString ip = QStringLiteral("10.0.0.5");
    int lanPort = 8081;
    bool clientConnected = false;
    int disconnectCount = 0;
    int discoveryUpdates = 0;

    QString ipAddress() const override { return ip; }
    int port() const override { return lanPort; }
    bool isClientConnected() const override { return clientConnected; }
    void disconnectClient() override { ++disconnectCount; }
    void updateDiscoveryState() override { ++discoveryUpdates; }
    AccountState& state() override { return state_; }

private:
    AccountState state_;
};

// A gateway that records what the account asked of it.
class FakeGateway final : public GatewayControl {
public:
    QStringList calls; // "connect", "disconnect(logout)", "disconnect"
    bool connected = false;
    bool phoneOnline = false;

    void connect() override { calls << QStringLiteral("connect"); }
    void disconnect(bool sendLogout) override
    {
        calls << (sendLogout ? QStringLiteral("disconnect(logout)") : QStringLiteral("disconnect"));
    }
    bool isConnected() const override { return connected; }
    bool isPhoneOnline() const override { return phoneOnline; }
    void setConnectedHook(std::function<void()> hook) override { connectedHook = std::move(hook); }
    // What the gateway calls when its connection opens.
    std::function<void()> connectedHook;
};

} // namespace tn::test
