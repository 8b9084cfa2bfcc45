/*
 * Keeps the signed-in session: it restores the token, ticket and profile from storage, applies a
 * sign-in and a logout, fetches the user's profile and reports the desktop's LAN address to the
 * service. A generation counter, raised at each sign-in and logout, travels with every request, so
 * answers for an ended session are dropped. Desktop attribute reports go through one pending slot:
 * at most one is in flight, sends are spaced by the pacing's minimum interval, failures are
 * retried with doubling delays, and a text the service already accepted is not sent again. The
 * gateway's hooks turn a kick, the phone's logout and a refused handshake into forced logout, and
 * a reopened gateway connection triggers an immediate retry. Discovery updates are posted to the
 * event loop rather than run inline.
 */
#include "account/account_session.h"

#include "account/log_categories.h"
#include "core/app_logger.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_address.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tn {

namespace {

// Shared by the parse methods: the body must be a JSON object whose "user" member is an object.
// Anything else, including invalid JSON or a "user" that is a string, gives nullopt.
std::optional<QJsonObject> userObject(const QString& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    const QJsonValue user = doc.object().value(QLatin1String("user"));
    if (!user.isObject()) {
        return std::nullopt;
    }
    return user.toObject();
}

} // namespace

AccountSession::AccountSession(ServiceClient& service, AccountHost& host, std::shared_ptr<GatewayControl> gateway,
                               AddressReportPacing pacing, QObject* parent)
    : QObject(parent)
    , service_(service)
    , host_(host)
    , state_(host.state())
    , gateway_(gateway ? std::move(gateway) : std::make_shared<NoGateway>())
    , pacing_(pacing)
{
    // Without a scheduler in the pacing, the main one is used, so sendPendingReport and the
    // retries can always call through pacing_.scheduler.
    if (!pacing_.scheduler) {
        pacing_.scheduler = &Scheduler::main();
    }
    installGatewayHooks();
}

void AccountSession::installGatewayHooks()
{
    // Each hook holds a QPointer, so a gateway that outlives this session calls nothing on a
    // deleted object.
    QPointer<AccountSession> self(this);
    gateway_->setForcedLogoutHooks({[self](int reason) {
                                        if (self) {
                                            self->handleGatewayKick(reason);
                                        }
                                    },
                                    [self] {
                                        if (self) {
                                            self->handlePhoneLogout();
                                        }
                                    },
                                    [self] {
                                        if (self) {
                                            self->checkTokenAfterGatewayRefusal();
                                        }
                                    }});
    // A reopened gateway connection means the service is reachable again, so a report waiting out
    // its retry delay is sent at once.
    gateway_->setConnectedHook([self] {
        if (self) {
            self->retryReportNow();
        }
    });
}

// Reads stored state only: it sends no request and does not connect the gateway. An empty stored
// token counts as logged out, just as a missing one does.
void AccountSession::restore()
{
    state_.latestTicketId = storedTicketID();
    state_.latestAuthToken = SecretStore::shared().read(Settings::AccessToken.key());
    state_.savedUserNickname.set(Settings::UserNickname.stored().value_or(QString()));
    state_.savedUserAvatarURL.set(Settings::UserAvatarURL.stored().value_or(QString()));
    state_.isLoggedIn.set(state_.latestAuthToken && !state_.latestAuthToken->isEmpty());
}

// An empty stored ticket counts as no ticket.
std::optional<QString> AccountSession::storedTicketID()
{
    auto id = Settings::TicketID.stored();
    if (id && !id->isEmpty()) {
        return id;
    }
    return std::nullopt;
}

void AccountSession::saveTicketID(const QString& ticketId)
{
    state_.latestTicketId = ticketId;
    Settings::TicketID.set(ticketId);
}

// Order matters. The generation is raised first, so answers of any earlier session are dropped.
// The token is set in state before fetchUserProfile and reportDesktopAttributes, which both return
// early without one.
void AccountSession::signIn(const QString& token, const QString& ticketId)
{
    ++generation_;
    lastAcceptedReport_.reset(); // a new session tells the service afresh
    // A retry scheduled by the previous session is dropped along with its grown delay.
    stopReportRetry();
    state_.latestAuthToken = token;
    saveTicketID(ticketId);
    if (!SecretStore::shared().write(Settings::AccessToken.key(), token)) {
        logWarn(LogCategory::Auth, QStringLiteral("访问令牌保存失败，本次登录仅在内存中有效"));
    }
    fetchUserProfile();
    state_.isLoggedIn.set(true);
    state_.runtimeAlertMessage.set(std::nullopt);
    reportDesktopAttributes();
    gateway_->connect();
    // The profile fetch brings discovery up once the user id is stored; a failed fetch must not leave
    // the responder down for a signed-in user.
    postUpdateDiscoveryState();
}

void AccountSession::fetchUserProfile()
{
    // Only one profile request runs at a time; a call while one is out does nothing.
    if (state_.isFetchingUser.get()) {
        return;
    }
    if (!state_.latestAuthToken || state_.latestAuthToken->isEmpty()) {
        return;
    }
    state_.isFetchingUser.set(true);
    // The generation at request time travels with the callback, so applyUserProfileResult can
    // recognise a stale answer.
    const quint64 generation = generation_;
    QPointer<AccountSession> self(this);
    service_.request(ServiceAPI::authUser(*state_.latestAuthToken), [self, generation](Result<QString> result) {
        if (self) {
            self->applyUserProfileResult(result, generation);
        }
    });
}

void AccountSession::applyUserProfileResult(const Result<QString>& result, quint64 generation)
{
    if (generation != generation_) {
        return; // an answer for an account that has since logged out
    }
    // The flag is cleared only for the current generation; logout clears it itself for an ended
    // one.
    state_.isFetchingUser.set(false);
    if (!result) {
        return;
    }
    const QString& body = result.value();
    // Each field is applied on its own, so a body with a nickname but no user id still updates the
    // nickname. Discovery is refreshed only when a user id arrives.
    if (auto id = parseUserID(body)) {
        saveUserID(*id);
        postUpdateDiscoveryState();
    }
    if (auto nickname = parseUserNickname(body)) {
        saveUserNickname(*nickname);
    }
    if (auto avatar = parseUserAvatarURL(body)) {
        saveUserAvatarURL(*avatar);
    }
    if (auto region = parseUserRegion(body)) {
        ServiceClient::setAuthRegion(*region);
    }
}

// Accepts user_id as a string or a number. An empty string gives nullopt. A number for which
// JsonFields::integerValue yields a whole value prints as that integer, e.g. 42 gives "42"; other
// numbers print in shortest form.
std::optional<QString> AccountSession::parseUserID(const QString& body)
{
    const auto user = userObject(body);
    if (!user) {
        return std::nullopt;
    }
    const QJsonValue id = user->value(QLatin1String("user_id"));
    if (id.isString()) {
        return id.toString().isEmpty() ? std::nullopt : std::optional<QString>(id.toString());
    }
    if (id.isDouble()) {
        if (const auto whole = JsonFields::integerValue(id)) {
            return QString::number(*whole);
        }
        return QString::number(id.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    return std::nullopt;
}

std::optional<QString> AccountSession::parseUserNickname(const QString& body)
{
    const auto user = userObject(body);
    if (!user) {
        return std::nullopt;
    }
    const QJsonValue nickname = user->value(QLatin1String("nickname"));
    if (!nickname.isString()) {
        return std::nullopt;
    }
    const QString trimmed = nickname.toString().trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<QString> AccountSession::parseUserAvatarURL(const QString& body)
{
    const auto user = userObject(body);
    if (!user) {
        return std::nullopt;
    }
    // The first of these names that holds a string decides. A blank "avatar" returns nullopt even
    // when "avatar_url" is set, while a non-string "avatar" is skipped and the next name is tried.
    for (const char* name : {"avatar", "avatar_url", "headimg", "headimgurl", "profile_image"}) {
        const QJsonValue v = user->value(QLatin1String(name));
        if (v.isString()) {
            const QString trimmed = v.toString().trimmed();
            return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        }
    }
    return std::nullopt;
}

std::optional<QString> AccountSession::parseUserRegion(const QString& body)
{
    const auto user = userObject(body);
    if (!user) {
        return std::nullopt;
    }
    const QJsonValue region = user->value(QLatin1String("data_region"));
    if (region.isString() && !region.toString().isEmpty()) {
        return region.toString();
    }
    return std::nullopt;
}

void AccountSession::saveUserID(const QString& id)
{
    Settings::UserID.set(id);
    Settings::UserIDSavedAt.set(qint64(QDateTime::currentSecsSinceEpoch()));
}

void AccountSession::saveUserNickname(const QString& nickname)
{
    state_.savedUserNickname.set(nickname);
    Settings::UserNickname.set(nickname);
}

void AccountSession::saveUserAvatarURL(const QString& url)
{
    // Trimmed here as well, since callers may pass an untrimmed URL.
    const QString trimmed = url.trimmed();
    state_.savedUserAvatarURL.set(trimmed);
    Settings::UserAvatarURL.set(trimmed);
}

// A text is reported as given. With nullopt, the host's LAN address and port are reported, read at
// send time. Without a token nothing is queued.
void AccountSession::reportDesktopAttributes(const std::optional<QString>& text)
{
    if (!state_.latestAuthToken || state_.latestAuthToken->isEmpty()) {
        return;
    }
    pendingReport_ = text; // the latest wins
    sendPendingReport();
}

void AccountSession::sendPendingReport()
{
    // Only one path sends. A report in flight, or a pacing timer that is waiting, calls this again
    // when it ends and picks up the pending report then.
    if (!pendingReport_ || reportInFlight_ || reportTimer_) {
        return;
    }
    const qint64 now = pacing_.scheduler->nowMs();
    // Example: with minInterval 10,000 ms and the last send at 1,000 ms, a call at 4,000 ms waits
    // 1,000 + 10,000 − 4,000 = 7,000 ms.
    if (lastReportAtMs_) {
        const qint64 wait = *lastReportAtMs_ + pacing_.minInterval.count() - now;
        if (wait > 0) {
            reportTimer_ = pacing_.scheduler->schedule(Ms{wait}, [this] {
                // The handle is cleared before the call, so the check above does not see a running
                // timer and return.
                reportTimer_ = ScheduledTask();
                sendPendingReport();
            });
            return;
        }
    }
    // The report is taken out of the pending slot before sending, so a report made during the
    // request queues behind it.
    const std::optional<QString> text = *pendingReport_;
    pendingReport_.reset();
    // This report replaces one waiting to be tried again.
    retryReport_.reset();
    retryTimer_ = ScheduledTask();
    // Checked again because the send may come from a timer, later than the call that queued it.
    if (!state_.latestAuthToken || state_.latestAuthToken->isEmpty()) {
        stopReportRetry();
        return;
    }
    // Only the automatic address report needs a usable address; an explicit text is sent as given.
    if (!text && !isUsableLanAddress(host_.ipAddress())) {
        // A phone could never reach the desktop there; the address is reported once there is one.
        logInfo(LogCategory::Auth, QStringLiteral("暂无可用的局域网地址，不上报桌面属性"));
        stopReportRetry();
        return;
    }
    const QString attributes = text ? *text : host_.ipAddress() + QLatin1Char(':') + QString::number(host_.port());
    // The comparison is equal only when a report was accepted in this session with the same text;
    // signIn and logout both clear it.
    if (attributes == lastAcceptedReport_) {
        stopReportRetry();
        return; // the service already has it
    }
    const quint64 generation = generation_;
    reportInFlight_ = true;
    // Pacing counts from the start of a request, not from its answer.
    lastReportAtMs_ = now;
    QPointer<AccountSession> self(this);
    service_.reportDesktopAttributes(*state_.latestAuthToken, attributes,
                                     [self, text, attributes, generation](Result<QString> result) {
                                         if (self) {
                                             // Cleared before the result is handled, so
                                             // scheduleReportRetry sees any report queued
                                             // meanwhile and the sendPendingReport after it can
                                             // send that report.
                                             self->reportInFlight_ = false;
                                             self->handleDesktopAttributesResult(result, text, attributes, generation);
                                             self->sendPendingReport();
                                         }
                                     });
}

// A 401 from the gateway handshake alone does not sign out. The service's user endpoint is asked,
// and only its own 401 marks the login expired. Success, other failures and an answer for an ended
// session change nothing, and only one check runs at a time.
void AccountSession::checkTokenAfterGatewayRefusal()
{
    if (tokenCheckInFlight_ || !state_.latestAuthToken || state_.latestAuthToken->isEmpty()) {
        return;
    }
    logWarn(LogCategory::Gateway, QStringLiteral("网关 WS 握手被拒绝（401），向服务核实登录状态"));
    tokenCheckInFlight_ = true;
    const quint64 generation = generation_;
    QPointer<AccountSession> self(this);
    service_.requestData(ServiceAPI::authUser(*state_.latestAuthToken), [self, generation](Result<QByteArray> result) {
        if (!self) {
            return;
        }
        self->tokenCheckInFlight_ = false;
        if (generation != self->generation_ || result.ok()) {
            return;
        }
        if (result.error().domain == QLatin1String("QRCodeService") && result.error().code == 401) {
            logWarn(LogCategory::Auth, QStringLiteral("用户信息接口同样返回 401：访问令牌已失效，强制登出"));
            // The gateway is dropped without announcing a logout to the phone.
            self->gateway_->disconnect(false);
            self->markLoginExpired();
        }
    });
}

void AccountSession::handleDesktopAttributesResult(const Result<QString>& result, const std::optional<QString>& text,
                                                   const QString& attributes, quint64 generation)
{
    // A success for an ended session is logged but not remembered as accepted, so the new session
    // reports afresh.
    if (result) {
        logInfo(LogCategory::Auth, QStringLiteral("桌面属性上报成功"));
        if (generation == generation_) {
            lastAcceptedReport_ = attributes;
            retryDelay_ = Ms{0};
        }
        return;
    }
    logWarn(LogCategory::Auth, QStringLiteral("桌面属性上报失败：") + result.error().description);
    if (generation != generation_) {
        return; // the session that asked for it has ended
    }
    if (result.error().domain == QLatin1String("QRCodeService") && result.error().code == 401) {
        // The expiry is marked from the event loop after this callback returns, and only if no
        // sign-in or logout happened in between.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_) {
                markLoginExpired();
            }
        });
        return;
    }
    scheduleReportRetry(text);
}

// Delays double from firstRetry up to maxRetry. With firstRetry 2 s and maxRetry 60 s, consecutive
// failures wait 2, 4, 8, 16, 32, 60 and 60 s. A success resets the delay to zero.
void AccountSession::scheduleReportRetry(const std::optional<QString>& text)
{
    if (pendingReport_) {
        return; // a newer report goes instead
    }
    retryReport_ = text;
    retryDelay_ = retryDelay_.count() == 0 ? pacing_.firstRetry : std::min(retryDelay_ * 2, pacing_.maxRetry);
    logInfo(LogCategory::Auth, QStringLiteral("桌面属性将在 %1 秒后重新上报").arg(retryDelay_.count() / 1000.0));
    // The handle is cleared before retryReportNow runs, so that call and any later scheduling
    // start from no timer.
    retryTimer_ = pacing_.scheduler->schedule(retryDelay_, [this] {
        retryTimer_ = ScheduledTask();
        retryReportNow();
    });
}

// Runs from the retry timer or when the gateway reconnects, and does nothing when no report is
// waiting. A newer pending report is sent instead of the retried one. retryReport_ is cleared by
// sendPendingReport when it takes a report out.
void AccountSession::retryReportNow()
{
    if (!retryReport_) {
        return;
    }
    // Cancels the timer, so a retry triggered by a reconnect is not followed by the timer firing
    // as well.
    retryTimer_ = ScheduledTask();
    if (!pendingReport_) {
        pendingReport_ = *retryReport_;
    }
    sendPendingReport();
}

void AccountSession::stopReportRetry()
{
    retryReport_.reset();
    retryTimer_ = ScheduledTask();
    // A zero delay makes the next failure start again at firstRetry.
    retryDelay_ = Ms{0};
}

// Only publishes the forced logout. The token and the stored data stay in place until logout runs.
void AccountSession::markLoginExpired()
{
    state_.forceLogoutMessageKey.set(QString::fromUtf8(LoginExpiredKey));
    state_.isForceLoggedOut.set(true);
}

void AccountSession::handleGatewayKick(int reason)
{
    logInfo(LogCategory::Gateway, QStringLiteral("收到网关踢下线通知，执行强制登出"));
    // Any reason other than ReasonReplaced shows the login-expired message.
    state_.forceLogoutMessageKey.set(QString::fromUtf8(reason == ReasonReplaced ? ReplacedKey : LoginExpiredKey));
    state_.isForceLoggedOut.set(true);
}

void AccountSession::clearStoredAuth()
{
    // The token lives in the secret store; the ticket, user fields and region live in settings.
    SecretStore::shared().remove(Settings::AccessToken.key());
    for (const QString& key : {Settings::TicketID.key(), Settings::UserID.key(), Settings::UserIDSavedAt.key(),
                               Settings::UserNickname.key(), Settings::UserAvatarURL.key(), Settings::Region.key()}) {
        SettingsStore::shared().remove(key);
    }
}

void AccountSession::logout()
{
    ++generation_; // answers of the ending session are dropped from here on
    pendingReport_.reset();
    reportTimer_ = ScheduledTask();
    lastReportAtMs_.reset();
    lastAcceptedReport_.reset();
    stopReportRetry();
    // Passing true lets the gateway announce the logout to the phone before it stops.
    gateway_->disconnect(true);
    host_.disconnectClient();
    state_.latestAuthToken.reset();
    state_.latestTicketId.reset();
    state_.isLoggedIn.set(false);
    state_.qrTicketStatus.set(QRTicketStatus::Unspecified);
    state_.savedUserNickname.set(QString());
    state_.savedUserAvatarURL.set(QString());
    clearStoredAuth();
    // Posted after the state above is cleared, so the host's update sees the logged-out state.
    postUpdateDiscoveryState();
    state_.runtimeAlertMessage.set(std::nullopt);
    state_.shouldShowQRCancelButton.set(false);
    state_.shouldShowFetchQRButton.set(false);
    state_.qrStatusRefreshCountdown.set(0.0);
    Settings::UserID.set(QString());
    // A profile request of the ended session no longer blocks the next one.
    state_.isFetchingUser.set(false);
}

bool AccountSession::isPhoneReachable() const
{
    // Checked in order: a LAN client first, then the connected gateway's view of the phone.
    if (host_.isClientConnected()) {
        return true;
    }
    if (gateway_->isConnected() && gateway_->isPhoneOnline()) {
        return true;
    }
    // The gateway dropped its connection by itself and reconnects: the phone it last reported online is
    // still there, unless this desktop is being signed out (a kick, the phone's logout, a rejected token).
    return !state_.isForceLoggedOut.get() && gateway_->phoneOnlineBeforeDrop();
}

void AccountSession::postUpdateDiscoveryState()
{
    // The timer's context is this object, so the host updates after the current batch of state
    // changes, and the call is dropped if the session is deleted first.
    QTimer::singleShot(0, this, [this] { host_.updateDiscoveryState(); });
}

} // namespace tn
