#pragma once

#include "account/account_host.h"

#include <QStringList>

namespace tn::test {

// The published account state, owned by the test.
struct AccountStateStorage {
    Observable<bool> isFetchingQRCode{false};
    Observable<std::optional<QString>> qrCodePayload{std::nullopt};
    Observable<QRTicketStatus> qrTicketStatus{QRTicketStatus::Unspecified};
    Observable<QString> qrScannedAvatarURL;
    Observable<QString> qrScannedNickname;
    Observable<bool> shouldShowQRCancelButton{false};
    Observable<bool> shouldShowFetchQRButton{false};
    Observable<int> qrStatusRefreshTick{0};
    Observable<double> qrStatusRefreshCountdown{0.0};
    Observable<bool> isCancellingQRCode{false};
    Observable<bool> isExchangingToken{false};
    Observable<std::optional<QString>> isNetErrorMessage{std::nullopt};
    Observable<bool> isLoggedIn{false};
    Observable<std::optional<QString>> runtimeAlertMessage{std::nullopt};
    Observable<QString> savedUserNickname;
    Observable<QString> savedUserAvatarURL;
    Observable<bool> isFetchingUser{false};
    Observable<QString> forceLogoutMessageKey{QStringLiteral("登录已过期，请重新登录")};
    Observable<bool> isForceLoggedOut{false};
    std::optional<QString> latestTicketId;
    std::optional<QString> latestAuthToken;

    AccountState view()
    {
        return AccountState{isFetchingQRCode,      qrCodePayload,          qrTicketStatus,     qrScannedAvatarURL,
                            qrScannedNickname,     shouldShowQRCancelButton, shouldShowFetchQRButton,
                            qrStatusRefreshTick,   qrStatusRefreshCountdown, isCancellingQRCode, isExchangingToken,
                            isNetErrorMessage,     isLoggedIn,             runtimeAlertMessage, savedUserNickname,
                            savedUserAvatarURL,    isFetchingUser,         forceLogoutMessageKey, isForceLoggedOut,
                            latestTicketId,        latestAuthToken};
    }
};

// The LAN side as the account sees it, driven by the test.
class FakeAccountHost final : public AccountHost {
public:
    QString ip = QStringLiteral("10.0.0.5");
    int lanPort = 8081;
    bool clientConnected = false;
    int disconnectCount = 0;
    int discoveryUpdates = 0;
    AccountStateStorage storage;

    QString ipAddress() const override { return ip; }
    int port() const override { return lanPort; }
    bool isClientConnected() const override { return clientConnected; }
    void disconnectClient() override { ++disconnectCount; }
    void updateDiscoveryState() override { ++discoveryUpdates; }
    AccountState& state() override { return state_; }

private:
    AccountState state_ = storage.view();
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
