#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace tn {

// The sends of one drop target, so that it shows the outcome of its own files and of nothing else.
// Each posted file carries a fresh "itemID" in its user info; the router's result for that item carries
// it back, and a result without one of ours belongs to someone else. When the last file of the target's sends is settled the whole outcome is known: failed
// when any file failed. Main thread only.
class DropSendTracker {
public:
    // User-info key of the item's id, on "didReceiveFileURL" and on its result notification.
    static constexpr const char* KeyItemID = "itemID";

    enum class Verdict {
        notMine,   // not one of ours, or already settled
        pending,   // ours; others are still under way
        succeeded, // the last of ours; all succeeded
        failed,    // the last of ours; at least one failed
    };

    // Tracks the files (joining any still under way) and returns the user info to post for each.
    QList<QVariantMap> begin(const QList<QUrl>& files);
    // Settles the file a result notification names.
    Verdict settle(const QVariantMap& resultUserInfo, bool succeeded);
    // Forgets every send under way (their results become "notMine").
    void clear();
    bool isTracking() const { return !pending_.isEmpty(); }

private:
    QSet<QString> pending_;
    bool anyFailed_ = false;
};

} // namespace tn
