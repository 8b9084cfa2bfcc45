/*
 * Tracks the files one drop target has posted, giving each a fresh id and matching upload success
 * and failure notifications against those ids. send registers the ids, starts the time-out and
 * posts them. settle removes an id from pending_ or late_ and reports once that set runs empty.
 * giveUp moves every pending id to late_ when the time-out fires.
 */
#include "ui/drop/drop_send_tracker.h"

#include "capture/clipboard/send_results.h"
#include "core/notification_names.h"

#include <QUuid>

#include <utility>

namespace tn {

DropSendTracker::DropSendTracker(Environment env)
    : env_(std::move(env))
{
    using D = NotificationCenter::Delivery;
    observers_.push_back(env_.center.addObserver(QString::fromLatin1(Notifications::FileUploadSucceeded), nullptr,
                                                 D::MainQueue, [this](const Notification& n) { settle(n.userInfo, true); }));
    observers_.push_back(env_.center.addObserver(QString::fromLatin1(Notifications::FileUploadFailed), nullptr,
                                                 D::MainQueue, [this](const Notification& n) { settle(n.userInfo, false); }));
}

void DropSendTracker::send(const QList<QUrl>& files)
{
    // A new batch starts without failures; files that join a batch under way keep its failure
    // flag.
    if (pending_.isEmpty()) {
        anyFailed_ = false;
    }
    QList<QVariantMap> posts;
    for (const QUrl& url : files) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        pending_.insert(id);
        posts.append(QVariantMap{{QString::fromLatin1(Notifications::KeyFileURL), url},
                                 {QString::fromLatin1(SendResults::KeyItemID), id}});
    }
    // The time-out is counted from this send and covers the old and new files alike.
    timeout_ = env_.scheduler.schedule(env_.timeout, [this] { giveUp(); });
    // Every id is known before the first post, so even a result that comes at once is matched.
    for (const QVariantMap& post : posts) {
        env_.center.post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, post);
    }
}

void DropSendTracker::forget()
{
    pending_.clear();
    anyFailed_ = false;
    timeout_.reset();
}

void DropSendTracker::giveUp()
{
    // The pending ids join late_, and the failure flag carries over, so a failure seen before the
    // time-out still counts in the late outcome.
    late_.unite(pending_);
    anyLateFailed_ = anyLateFailed_ || anyFailed_;
    forget();
    env_.onTimeout();
}

void DropSendTracker::settle(const QVariantMap& resultUserInfo, bool succeeded)
{
    const std::optional<QString> id = SendResults::ItemRef::fromUserInfo(resultUserInfo).itemID;
    if (!id) {
        return;
    }
    // Late ids are checked first: with two late files, one failing, the late outcome is failed
    // once the second settles.
    if (late_.remove(*id)) {
        anyLateFailed_ = anyLateFailed_ || !succeeded;
        if (late_.isEmpty()) {
            const bool failed = std::exchange(anyLateFailed_, false);
            env_.onLateOutcome(failed ? MiniPanelDisplayState::failed : MiniPanelDisplayState::success);
        }
        return;
    }
    // Unknown ids, and ids dropped by forget, are ignored.
    if (!pending_.remove(*id)) {
        return;
    }
    anyFailed_ = anyFailed_ || !succeeded;
    if (!pending_.isEmpty()) {
        return;
    }
    // Read before forget, which clears the flag.
    const bool failed = anyFailed_;
    forget();
    env_.onOutcome(failed ? MiniPanelDisplayState::failed : MiniPanelDisplayState::success);
}

} // namespace tn
