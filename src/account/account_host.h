#pragma once

#include "account/account_state.h"

#include <QString>

#include <functional>
#include <optional>

namespace tn {

// What the account needs of the LAN side and where its state lives (the server controller in the
// application), kept narrow so the account logic can be built and tested without them. Main thread only.
class AccountHost {
public:
    virtual ~AccountHost() = default;

    // The LAN address and port the phone reaches the desktop at.
    virtual QString ipAddress() const = 0;
    virtual int port() const = 0;
    // A phone is connected to the LAN server.
    virtual bool isClientConnected() const = 0;
    // Drops the LAN phone (logout).
    virtual void disconnectClient() = 0;
    // Starts or stops the discovery responder for the current server and sign-in state.
    virtual void updateDiscoveryState() = 0;

    // The published state the account works on.
    virtual AccountState& state() = 0;
};

// The cloud gateway connection as the account drives it (GatewayWebSocketClient in the application;
// NoGateway where none is given).
class GatewayControl {
public:
    virtual ~GatewayControl() = default;
    // Starts keeping a connection (ignored while one is kept).
    virtual void connect() = 0;
    // Stops keeping it; with sendLogout, first announces the logout to the phone.
    virtual void disconnect(bool sendLogout) = 0;
    virtual bool isConnected() const = 0;
    virtual bool isPhoneOnline() const = 0;
    // The gateway is reconnecting after a drop it did not ask for, and the phone was online before it.
    virtual bool phoneOnlineBeforeDrop() const { return false; }

    // Where the gateway hands a forced logout: a kick notice (with its reason value) and the phone's own
    // logout; and its handshake refused with 401, which the session checks against the service. The
    // session installs them when it takes the gateway.
    struct ForcedLogoutHooks {
        std::function<void(int reason)> kick;
        std::function<void()> phoneLogout;
        std::function<void()> handshakeUnauthorized;
    };
    virtual void setForcedLogoutHooks(ForcedLogoutHooks) {}
    // Called each time a connection to the gateway opens: the service is reachable again.
    virtual void setConnectedHook(std::function<void()>) {}
};

class NoGateway final : public GatewayControl {
public:
    void connect() override {}
    void disconnect(bool) override {}
    bool isConnected() const override { return false; }
    bool isPhoneOnline() const override { return false; }
};

} // namespace tn
