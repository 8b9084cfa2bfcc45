#pragma once

#include "account/account_host.h"
#include "account/service_client.h"
#include "core/app_error.h"
#include "core/observable.h"
#include "core/scheduler.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tn {

// How the desktop-address reports are paced. Every LAN connect and disconnect asks for one, and any host
// of the LAN can connect and disconnect as fast as it likes.
struct AddressReportPacing {
    // One report in flight at a time, none sooner than this after the previous one was sent; reports
    // asked for meanwhile collapse into the latest.
    Ms minInterval{3000};
    Scheduler* scheduler = nullptr; // Scheduler::main() when none is given
    // A report that failed is sent again after this pause, doubled after each failure up to maxRetry, and
    // at once when the gateway connects again.
    Ms firstRetry{2000};
    Ms maxRetry{60000};
};

// The signed-in account: the token and identity kept across launches (token in the SecretStore, the rest
// in settings), the profile fetched after sign-in, the desktop address report, logout and forced logout,
// and whether the phone can be reached. Main thread only.
//
// A session generation, bumped at sign-in and at logout, is captured by every request the session sends;
// an answer of an older generation (a profile or a 401 arriving after logout) changes nothing.
class AccountSession : public QObject {
    Q_OBJECT
public:
    static constexpr const char* LoginExpiredKey = "登录已过期，请重新登录";
    static constexpr const char* ReplacedKey = "您的账号已在其他设备登录，您已被迫下线";
    // Reason values of the gateway's kick notice.
    enum KickReason { ReasonUnspecified = 0, ReasonKickedByMobile = 1, ReasonReplaced = 2 };

    AccountSession(ServiceClient& service, AccountHost& host, std::shared_ptr<GatewayControl> gateway = nullptr,
                   AddressReportPacing pacing = {}, QObject* parent = nullptr);

    // Reads the stored account: ticket, token, nickname, avatar; signed in exactly when a non-empty token
    // is stored.
    void restore();

    // Starts the session after a successful token exchange: keeps and stores the token and the ticket,
    // fetches the profile, marks the user signed in, clears the runtime alert, reports the address,
    // connects the gateway and brings the discovery responder up to date.
    void signIn(const QString& token, const QString& ticketId);

    void fetchUserProfile();
    static std::optional<QString> parseUserID(const QString& body);
    static std::optional<QString> parseUserNickname(const QString& body);
    static std::optional<QString> parseUserAvatarURL(const QString& body);
    static std::optional<QString> parseUserRegion(const QString& body);
    void saveUserID(const QString& id);
    void saveUserNickname(const QString& nickname);
    void saveUserAvatarURL(const QString& url);
    void saveTicketID(const QString& ticketId);

    // Reports the given text, or "ip:port" as it is when the report leaves, to the service; nothing
    // without a token. Paced (AddressReportPacing). Nothing is sent while the LAN address is no address a
    // phone could reach (loopback, none), nor when the text equals the last one the service accepted in
    // this session. A 401 answer (with or without a body) asks for a forced logout; any other failure is
    // tried again while the session lasts (AddressReportPacing), unless a newer report replaced it.
    void reportDesktopAttributes(const std::optional<QString>& text = std::nullopt);
    void markLoginExpired();
    // The gateway refused its handshake with 401: one profile request with the token tells whether the
    // token itself is no longer valid (401 there too: the gateway stops and the session is forced out)
    // or only the gateway refused (it keeps trying with its back-off).
    void checkTokenAfterGatewayRefusal();
    // A kick notice of the gateway, with its reason value.
    void handleGatewayKick(int reason);
    // The phone announced its logout on the gateway: the session is forced out as expired.
    void handlePhoneLogout() { markLoginExpired(); }

    void logout();
    // A LAN phone is connected, or the gateway is connected and reports the phone online, or the gateway
    // reconnects after a drop it did not ask for and the phone was online before it (no forced logout
    // pending).
    bool isPhoneReachable() const;

    // Removes the seven stored account keys.
    static void clearStoredAuth();
    // The stored ticket id when present and not empty.
    static std::optional<QString> storedTicketID();

    GatewayControl& gateway() { return *gateway_; }

private:
    void applyUserProfileResult(const Result<QString>& result, quint64 generation);
    void sendPendingReport();
    void handleDesktopAttributesResult(const Result<QString>& result, const std::optional<QString>& text,
                                       const QString& attributes, quint64 generation);
    void scheduleReportRetry(const std::optional<QString>& text);
    void retryReportNow();
    void stopReportRetry();
    void postUpdateDiscoveryState();
    void installGatewayHooks();

    ServiceClient& service_;
    AccountHost& host_;
    AccountState& state_;
    std::shared_ptr<GatewayControl> gateway_;
    quint64 generation_ = 0;

    AddressReportPacing pacing_;
    // The report asked for last and not yet sent; its text, none for "ip:port".
    std::optional<std::optional<QString>> pendingReport_;
    bool reportInFlight_ = false;
    std::optional<qint64> lastReportAtMs_;
    // The text the service last accepted in this session.
    std::optional<QString> lastAcceptedReport_;
    ScheduledTask reportTimer_;
    // The failed report waiting to be tried again (its text, none for "ip:port"), the pause before the
    // next try, and its timer.
    std::optional<std::optional<QString>> retryReport_;
    Ms retryDelay_{0};
    ScheduledTask retryTimer_;
    bool tokenCheckInFlight_ = false;
};

} // namespace tn
