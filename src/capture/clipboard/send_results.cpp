#include "capture/clipboard/send_results.h"

#include "core/notification_center.h"
#include "core/notification_names.h"

namespace tn::SendResults {

ItemRef ItemRef::fromUserInfo(const QVariantMap& userInfo)
{
    ItemRef ref;
    const QVariant id = userInfo.value(QString::fromLatin1(KeyItemID));
    if (id.typeId() == QMetaType::QString) {
        ref.itemID = id.toString();
    }
    return ref;
}

ItemRef ItemRef::withFile(const QUrl& url) const
{
    ItemRef ref = *this;
    ref.fileURL = url;
    return ref;
}

QVariantMap ItemRef::userInfo() const
{
    QVariantMap info;
    if (itemID) {
        info.insert(QString::fromLatin1(KeyItemID), *itemID);
    }
    if (fileURL) {
        info.insert(QString::fromLatin1(KeyFileURL), *fileURL);
    }
    return info;
}

void post(bool succeeded, const ItemRef& item)
{
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(succeeded ? Notifications::FileUploadSucceeded : Notifications::FileUploadFailed), nullptr,
        item.userInfo());
}

} // namespace tn::SendResults
