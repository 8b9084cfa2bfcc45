/*
 * Keeps the ids of one drop target's files still awaiting a result, and whether any of them
 * failed. begin() issues a fresh id per file and returns the user info to post, settle() removes
 * an id as its result comes and gives the verdict once none are left, and clear() drops them all.
 */
#include "ui/drop_send_tracker.h"

#include "core/notification_names.h"

#include <QUuid>

namespace tn {

QList<QVariantMap> DropSendTracker::begin(const QList<QUrl>& files)
{
    // The failure flag resets only when nothing is under way, so files that join running sends
    // share their verdict.
    if (pending_.isEmpty()) {
        anyFailed_ = false;
    }
    QList<QVariantMap> infos;
    for (const QUrl& url : files) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        pending_.insert(id);
        infos.append(QVariantMap{{QString::fromLatin1(Notifications::KeyFileURL), url},
                                 {QString::fromLatin1(KeyItemID), id}});
    }
    return infos;
}

DropSendTracker::Verdict DropSendTracker::settle(const QVariantMap& resultUserInfo, bool succeeded)
{
    const QVariant id = resultUserInfo.value(QString::fromLatin1(KeyItemID));
    if (id.typeId() != QMetaType::QString || !pending_.remove(id.toString())) {
        return Verdict::notMine;
    }
    anyFailed_ = anyFailed_ || !succeeded;
    if (!pending_.isEmpty()) {
        return Verdict::pending;
    }
    return anyFailed_ ? Verdict::failed : Verdict::succeeded;
}

void DropSendTracker::clear()
{
    pending_.clear();
    anyFailed_ = false;
}

} // namespace tn
