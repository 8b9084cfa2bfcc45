#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// How a poster of content learns what became of it.
//
// Content reaches the phone by notifications that the clipboard router observes: "didReceiveText"
// ({"text": QString}), "didReceiveFileURL" ({"fileURL": QUrl, "isScreenshot": bool, optional;
// "screenshotSource": "clipboard" or "folder", optional}) and
// "didReceiveImage" ({"imageData": QByteArray}). Each of them may also carry "itemID": a QString the
// poster chooses (a UUID is best) to recognise the result of its own item.
//
// The contract:
// - Every item the router accepts (a non-empty text, a QUrl, non-empty bytes) ends in exactly one
//   "fileUploadSucceeded" or "fileUploadFailed", posted on the main thread after the item's last step:
//   the phone's acknowledgement on the LAN; on the cloud road the gateway taking the announcement; for a
//   document the gateway taking its Markdown. A LAN attempt that fails and then succeeds through the
//   cloud ends in one success; an item that cannot be sent at all (nobody signed in, a file type that
//   is not sent, a file that cannot be read) ends in one failure, and so does a screenshot not sent
//   because the same picture from the other source has just been sent.
// - The result's user info carries "itemID" back unchanged when the item had one, and "fileURL" (the
//   QUrl as posted) for file items. Match on "itemID"; a result without it, or with another, belongs to
//   someone else's item. Notifications that carry no usable value (no text, a "fileURL" that is not a
//   QUrl) are ignored and get no result.
// - Results of items of one source come in the order the sends end, which is not always the order the
//   items were posted in (a document waits for its extraction, a LAN file for the phone).
// - "fileUploadRejectedDueToBusy" and "textSendRejectedDueToBusy" only tell that the LAN was busy; the
//   item then takes the cloud and still gets its one result.
namespace tn::SendResults {

inline constexpr const char* KeyItemID = "itemID";
// The same key the file notification uses.
inline constexpr const char* KeyFileURL = "fileURL";

// What a result refers to: the item's "itemID" (when it had one) and, for a file item, its URL.
struct ItemRef {
    std::optional<QString> itemID;
    std::optional<QUrl> fileURL;

    // The "itemID" of an item's user info when it is a QString.
    static ItemRef fromUserInfo(const QVariantMap& userInfo);
    ItemRef withFile(const QUrl& url) const;
    QVariantMap userInfo() const;
};

// Posts "fileUploadSucceeded" or "fileUploadFailed" for the item (main thread).
void post(bool succeeded, const ItemRef& item);

} // namespace tn::SendResults
