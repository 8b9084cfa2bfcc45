#pragma once

#include "account/account_host.h"
#include "account/account_session.h"
#include "account/service_client.h"
#include "core/durations.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace tn {

// Periods of the sign-in poll.
struct SignInTiming {
    Ms pollInterval{2000};  // from one status answer to the next request
    Ms countdownStep{100};  // the published countdown moves in these steps
    Ms expiry{90000};       // a ticket not confirmed by then expires (checked after each answer)
};

// The status of a ticket as the flow uses it.
struct QRTicketStatusPayload {
    QRTicketStatus status = QRTicketStatus::Unspecified;
    QString avatar;
    QString nickname;
};

// The QR sign-in: asks the service for a ticket, shows it as a QR code whose text also carries the LAN
// address, polls the ticket's status, exchanges a confirmed ticket for an access token and hands it to
// the account session. Main thread only.
//
// A poll belongs to one ticket: an answer that arrives after its poll was stopped, or for a ticket that
// is no longer the current one, is dropped.
class QRSignInFlow : public QObject {
    Q_OBJECT
public:
    static constexpr const char* NetworkUnavailableKey = "当前网络不可用";
    static constexpr const char* ExpiredKey = "二维码已失效，请点击刷新后重新扫码";
    static constexpr const char* NoTicketText = "请先点击 authQrTicket 获取 ticket_id";

    QRSignInFlow(ServiceClient& service, AccountSession& session, AccountHost& host, SignInTiming timing = {},
                 QObject* parent = nullptr);

    // "二维码已失效，请点击刷新后重新扫码" once the shown code has expired (status notFound or the time
    // limit); cleared by the next fetch. The sign-in page may show it beside the refresh button.
    Observable<std::optional<QString>> qrExpiredMessage{std::nullopt};

    void fetchQRCode();
    void cancelQRCode();

    // Takes effect from the next poll (tests run the shared flow at test speed).
    void setTiming(SignInTiming timing) { timing_ = timing; }

    void applyQRTicketResult(const Result<QString>& result);
    // {"type":"tarnovelle-auth","ticket_id":…,"ip":…,"port":<number>}, compact.
    static std::optional<QString> makeQRCodePayloadString(const QString& ticketId, const QString& ip, int port);

    void startQRStatusPolling(const QString& ticketId);
    void stopQRStatusPolling();
    bool isPolling() const { return pollActive_; }

    // The ticket's status; a status outside 0–4 is the error "状态解析失败，status=<n>" (domain "QRCodeStatus").
    void fetchQRCodeStatus(const QString& ticketId, std::function<void(Result<QRTicketStatusPayload>)> completion);
    // Applies a status answer; true when polling ends.
    bool applyQRTicketStatus(const Result<QRTicketStatusPayload>& result);
    void expireQRCode();

    void exchangeQRTicket();
    void applyTokenExchangeResult(const Result<QString>& result, const QString& ticketId);

    void resetQRCodeState();

private:
    void pollRequest(quint64 poll);
    void handlePollAnswer(quint64 poll, const Result<QRTicketStatusPayload>& result);
    void countdownStep();
    void endPoll();
    int stepsPerCycle() const;

    ServiceClient& service_;
    AccountSession& session_;
    AccountHost& host_;
    AccountState& state_;
    SignInTiming timing_;

    // The running poll: its number (bumped by every start and stop), ticket and start instant.
    quint64 pollNumber_ = 0;
    bool pollActive_ = false;
    QString pollTicket_;
    qint64 pollStartedMs_ = 0;
    int stepsDone_ = 0;
    QTimer countdownTimer_;
};

} // namespace tn
