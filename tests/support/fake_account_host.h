#pragma once

#include "account/account_host.h"

namespace tn::test {

// The LAN side as the account sees it, driven by the test.
class FakeAccountHost final : public AccountHost {
public:
    QString ip = QStringLiteral("10.0.0.5");
    int lanPort = 8081;
    bool clientConnected = false;
    int disconnectCount = 0;
    int discoveryUpdates = 0;
    Observable<bool> loggedIn{false};
    Observable<std::optional<QString>> alert{std::nullopt};

    QString ipAddress() const override { return ip; }
    int port() const override { return lanPort; }
    bool isClientConnected() const override { return clientConnected; }
    void disconnectClient() override { ++disconnectCount; }
    void updateDiscoveryState() override { ++discoveryUpdates; }
    Observable<bool>& isLoggedIn() override { return loggedIn; }
    Observable<std::optional<QString>>& runtimeAlertMessage() override { return alert; }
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
};

} // namespace tn::test
