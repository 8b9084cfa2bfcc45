#pragma once

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "ui/drop/drop_display_state.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

namespace tn {

// The sends of one drop target, so that it shows the outcome of its own files and of nothing else.
// Each posted file carries a fresh "itemID" in its user info; the router's one result for that item
// carries it back (capture/send_results.h), and a result without one of ours belongs to someone else.
// Once every file under way has its result the target hears the whole outcome: failed when any file
// failed. Should results stop coming, the target hears of the time-out instead of waiting for ever;
// the files' results still count after it, and once the last of them has come the target hears that
// late outcome on its own.
//
// Main thread. Results are taken on the main queue.
class DropSendTracker {
public:
    struct Environment {
        NotificationCenter& center;
        Scheduler& scheduler;
        Ms timeout;
        std::function<void(MiniPanelDisplayState)> onOutcome; // success or failed
        std::function<void()> onTimeout;
        std::function<void(MiniPanelDisplayState)> onLateOutcome; // of the files the time-out gave up on
    };

    explicit DropSendTracker(Environment env);

    // Posts "didReceiveFileURL" for each file, in order, joining any files still under way, and starts
    // the time-out afresh.
    void send(const QList<QUrl>& files);
    // Forgets the files under way: their results no longer count (those past the time-out still do).
    void forget();
    bool isSending() const { return !pending_.isEmpty(); }

private:
    void settle(const QVariantMap& resultUserInfo, bool succeeded);
    void giveUp();

    Environment env_;
    QSet<QString> pending_;
    bool anyFailed_ = false;
    QSet<QString> late_; // under way past the time-out
    bool anyLateFailed_ = false;
    ScheduledTask timeout_;
    std::vector<ObserverToken> observers_;
};

} // namespace tn
