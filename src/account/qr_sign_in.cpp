/*
 * Runs the QR sign-in as a chain of callbacks. fetchQRCode cancels any open earlier ticket and
 * asks for a new one; applyQRTicketResult publishes the payload and starts polling. Each status
 * answer either ends the poll or starts a countdown, whose last step sends the next request. A
 * confirmed ticket is exchanged for a token and passed to the session. The poll number invalidates
 * stale callbacks and timers, and QPointer guards keep callbacks from touching a destroyed flow.
 */
#include "account/qr_sign_in.h"

#include "core/ids.h"
#include "core/localize.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace tn {

QRSignInFlow::QRSignInFlow(ServiceClient& service, AccountSession& session, AccountHost& host, SignInTiming timing,
                           QObject* parent)
    : QObject(parent)
    , service_(service)
    , session_(session)
    , host_(host)
    , state_(host.state())
    , timing_(timing)
{
    // The timer is single-shot and restarted per step, so a step never fires before the previous
    // one has been handled.
    countdownTimer_.setSingleShot(true);
    countdownTimer_.setTimerType(Qt::PreciseTimer);
    connect(&countdownTimer_, &QTimer::timeout, this, &QRSignInFlow::countdownStep);
}

namespace {
bool isOpen(QRTicketStatus status)
{
    return status == QRTicketStatus::Pending || status == QRTicketStatus::Scanned;
}
} // namespace

void QRSignInFlow::fetchQRCode()
{
    // A second fetch while one is under way is ignored.
    if (state_.isFetchingQRCode.get()) {
        return;
    }
    const auto& ticket = state_.latestTicketId;
    // Only a pending or scanned ticket is cancelled; the answer to that cancel is ignored.
    if (ticket && !ticket->isEmpty() && isOpen(state_.qrTicketStatus.get())) {
        service_.request(ServiceAPI::authQrCancel(*ticket), [](Result<QString>) {});
    }
    state_.isFetchingQRCode.set(true);
    state_.qrCodePayload.set(std::nullopt);
    state_.qrTicketStatus.set(QRTicketStatus::Unspecified);
    state_.qrScannedAvatarURL.set(QString());
    state_.qrScannedNickname.set(QString());
    state_.shouldShowQRCancelButton.set(false);
    state_.shouldShowFetchQRButton.set(false);
    qrExpiredMessage.set(std::nullopt);
    QPointer<QRSignInFlow> self(this);
    service_.requestQRTicket([self](Result<QString> result) {
        if (self) {
            self->applyQRTicketResult(result);
        }
    });
}

void QRSignInFlow::applyQRTicketResult(const Result<QString>& result)
{
    state_.isFetchingQRCode.set(false);
    // On failure the ticket and any poll are dropped, and only the network message remains shown.
    if (!result) {
        state_.latestTicketId = std::nullopt;
        stopQRStatusPolling();
        state_.qrCodePayload.set(std::nullopt);
        state_.qrTicketStatus.set(QRTicketStatus::Unspecified);
        state_.qrScannedAvatarURL.set(QString());
        state_.qrScannedNickname.set(QString());
        state_.shouldShowQRCancelButton.set(false);
        state_.shouldShowFetchQRButton.set(false);
        state_.qrStatusRefreshCountdown.set(0.0);
        state_.isNetErrorMessage.set(L(NetworkUnavailableKey));
        return;
    }
    const QString& ticketId = result.value();
    state_.qrCodePayload.set(makeQRCodePayloadString(ticketId, host_.ipAddress(), host_.port()));
    state_.qrTicketStatus.set(QRTicketStatus::Pending);
    state_.qrScannedAvatarURL.set(QString());
    state_.qrScannedNickname.set(QString());
    state_.latestTicketId = ticketId;
    startQRStatusPolling(ticketId);
}

std::optional<QString> QRSignInFlow::makeQRCodePayloadString(const QString& ticketId, const QString& ip, int port)
{
    const QJsonObject payload{
        {QStringLiteral("type"), QStringLiteral("tarnovelle-auth")},
        {QStringLiteral("ticket_id"), ticketId},
        {QStringLiteral("ip"), ip},
        {QStringLiteral("port"), port},
    };
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(json);
}

int QRSignInFlow::stepsPerCycle() const
{
    // With 2000 ms and 100 ms this is 20 steps. A zero step, or an interval shorter than a step,
    // is clamped to 1.
    const auto steps = timing_.countdownStep.count() > 0 ? timing_.pollInterval / timing_.countdownStep : 0;
    return std::max<int>(1, static_cast<int>(steps));
}

void QRSignInFlow::startQRStatusPolling(const QString& ticketId)
{
    stopQRStatusPolling();
    pollActive_ = true;
    pollTicket_ = ticketId;
    // If a stop or a new start bumps the number before the deferred call runs, that call sends
    // nothing. The deferral also keeps the first request out of the caller's stack.
    const quint64 poll = pollNumber_;
    QTimer::singleShot(0, this, [this, poll] {
        if (poll == pollNumber_ && pollActive_) {
            // Expiry is measured from the first request, not from when the ticket was issued.
            pollStartedMs_ = monotonicMs();
            pollRequest(poll);
        }
    });
}

void QRSignInFlow::stopQRStatusPolling()
{
    // Bumping the number makes pending answers and deferred starts of the old poll no-ops.
    ++pollNumber_;
    pollActive_ = false;
    countdownTimer_.stop();
    state_.qrStatusRefreshCountdown.set(0.0);
}

void QRSignInFlow::endPoll()
{
    stopQRStatusPolling();
}

void QRSignInFlow::pollRequest(quint64 poll)
{
    state_.qrStatusRefreshTick.set(state_.qrStatusRefreshTick.get() + 1);
    QPointer<QRSignInFlow> self(this);
    fetchQRCodeStatus(pollTicket_, [self, poll](Result<QRTicketStatusPayload> result) {
        if (self) {
            self->handlePollAnswer(poll, result);
        }
    });
}

void QRSignInFlow::handlePollAnswer(quint64 poll, const Result<QRTicketStatusPayload>& result)
{
    if (poll != pollNumber_ || !pollActive_) {
        return; // the poll was stopped while the request was under way
    }
    if (state_.latestTicketId != pollTicket_) {
        endPoll(); // the ticket was replaced or dropped (logout, expiry) meanwhile
        return;
    }
    if (applyQRTicketStatus(result)) {
        endPoll();
        return;
    }
    // This is rechecked because applyQRTicketStatus runs in between; a changed number means this
    // answer no longer owns the poll.
    if (poll != pollNumber_) {
        return;
    }
    // Expiry is only checked when an answer arrives. With a 90000 ms limit, an answer at 90010 ms
    // expires the code.
    if (monotonicMs() - pollStartedMs_ >= timing_.expiry.count()) {
        qrExpiredMessage.set(L(ExpiredKey));
        expireQRCode();
        endPoll();
        return;
    }
    stepsDone_ = 0;
    // The countdown starts at steps / 10, so 20 steps shows 2.0, which is seconds with the default
    // 100 ms step.
    state_.qrStatusRefreshCountdown.set(stepsPerCycle() / 10.0);
    countdownTimer_.start(toInt(timing_.countdownStep));
}

void QRSignInFlow::countdownStep()
{
    if (!pollActive_) {
        return;
    }
    ++stepsDone_;
    const int steps = stepsPerCycle();
    if (stepsDone_ < steps) {
        // After 5 of 20 steps this shows 1.5.
        state_.qrStatusRefreshCountdown.set((steps - stepsDone_) / 10.0);
        countdownTimer_.start(toInt(timing_.countdownStep));
        return;
    }
    // The next request uses the current poll number, so a stop during that request discards its
    // answer.
    pollRequest(pollNumber_); // the countdown stays at its last value while the request is under way
}

void QRSignInFlow::fetchQRCodeStatus(const QString& ticketId,
                                     std::function<void(Result<QRTicketStatusPayload>)> completion)
{
    service_.requestTicketStatus(ticketId, [completion = std::move(completion)](Result<QRCodeTicketStatusResponse> r) {
        if (!r) {
            completion(r.error());
            return;
        }
        // Only values 0 to 4 are cast to the enum; anything else becomes an error, which keeps the
        // poll running.
        if (r->status < 0 || r->status > 4) {
            completion(AppError::make(QStringLiteral("QRCodeStatus"), -1,
                                      QStringLiteral("状态解析失败，status=") + QString::number(r->status)));
            return;
        }
        completion(QRTicketStatusPayload{static_cast<QRTicketStatus>(r->status), r->avatar, r->nickname});
    });
}

bool QRSignInFlow::applyQRTicketStatus(const Result<QRTicketStatusPayload>& result)
{
    if (!result) {
        state_.shouldShowQRCancelButton.set(false);
        state_.shouldShowFetchQRButton.set(false);
        return false;
    }
    const QRTicketStatusPayload& payload = result.value();
    const QRTicketStatus status = payload.status;
    state_.qrTicketStatus.set(status);
    state_.shouldShowQRCancelButton.set(status == QRTicketStatus::Scanned);
    state_.shouldShowFetchQRButton.set(status == QRTicketStatus::NotFound);
    if (status == QRTicketStatus::Confirmed) {
        // The confirmation may carry no profile: keep what the scan showed.
        if (!payload.avatar.isEmpty()) {
            state_.qrScannedAvatarURL.set(payload.avatar);
        }
        if (!payload.nickname.isEmpty()) {
            state_.qrScannedNickname.set(payload.nickname);
        }
    } else if (status == QRTicketStatus::Scanned) {
        state_.qrScannedAvatarURL.set(payload.avatar);
        state_.qrScannedNickname.set(payload.nickname);
    } else {
        state_.qrScannedAvatarURL.set(QString());
        state_.qrScannedNickname.set(QString());
    }
    // Both final statuses return true, so handlePollAnswer ends the poll; an error or any other
    // status keeps it going.
    if (status == QRTicketStatus::Confirmed) {
        exchangeQRTicket();
    } else if (status == QRTicketStatus::NotFound) {
        qrExpiredMessage.set(L(ExpiredKey));
        expireQRCode();
    }
    return status == QRTicketStatus::Confirmed || status == QRTicketStatus::NotFound;
}

void QRSignInFlow::expireQRCode()
{
    const auto ticket = state_.latestTicketId;
    // On the notFound path the status was just set to NotFound, so no cancel is sent; on the
    // time-limit path a pending or scanned ticket is cancelled.
    if (ticket && !ticket->isEmpty() && isOpen(state_.qrTicketStatus.get())) {
        service_.request(ServiceAPI::authQrCancel(*ticket), [](Result<QString>) {});
    }
    // Clearing the ticket makes any answer still in flight fail the latestTicketId check.
    state_.latestTicketId = std::nullopt;
    state_.qrCodePayload.set(std::nullopt);
    state_.qrTicketStatus.set(QRTicketStatus::NotFound);
    state_.qrScannedAvatarURL.set(QString());
    state_.qrScannedNickname.set(QString());
    state_.shouldShowQRCancelButton.set(false);
    state_.shouldShowFetchQRButton.set(true);
}

void QRSignInFlow::exchangeQRTicket()
{
    // The flag prevents a second exchange while one is under way.
    if (state_.isExchangingToken.get()) {
        return;
    }
    const auto ticket = state_.latestTicketId;
    if (!ticket || ticket->isEmpty()) {
        state_.runtimeAlertMessage.set(L(NoTicketText));
        return;
    }
    state_.isExchangingToken.set(true);
    QPointer<QRSignInFlow> self(this);
    const QString ticketId = *ticket;
    // The ticket is captured by value, so the session receives the ticket that was actually
    // exchanged even if latestTicketId changes meanwhile.
    service_.exchangeToken(ticketId, [self, ticketId](Result<QString> result) {
        if (self) {
            self->applyTokenExchangeResult(result, ticketId);
        }
    });
}

void QRSignInFlow::applyTokenExchangeResult(const Result<QString>& result, const QString& ticketId)
{
    state_.isExchangingToken.set(false);
    if (!result) {
        state_.runtimeAlertMessage.set(L("兑换失败：") + result.error().description);
        return;
    }
    session_.signIn(result.value(), ticketId);
}

void QRSignInFlow::cancelQRCode()
{
    if (state_.isCancellingQRCode.get()) {
        return;
    }
    const auto ticket = state_.latestTicketId;
    if (!ticket || ticket->isEmpty()) {
        state_.runtimeAlertMessage.set(L(NoTicketText));
        return;
    }
    state_.isCancellingQRCode.set(true);
    QPointer<QRSignInFlow> self(this);
    // The cancel's result is ignored; the reset runs whether the cancel succeeds or fails.
    service_.request(ServiceAPI::authQrCancel(*ticket), [self](Result<QString>) {
        if (self) {
            self->resetQRCodeState();
        }
    });
}

void QRSignInFlow::resetQRCodeState()
{
    // Only the flags, status, buttons and countdown are reset; the ticket and the payload are not
    // touched here.
    state_.isCancellingQRCode.set(false);
    state_.qrTicketStatus.set(QRTicketStatus::Unspecified);
    state_.shouldShowQRCancelButton.set(false);
    state_.shouldShowFetchQRButton.set(false);
    state_.qrStatusRefreshCountdown.set(0.0);
}

} // namespace tn
