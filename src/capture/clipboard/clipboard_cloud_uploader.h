#pragma once

#include "capture/capture_file_name.h"
#include "core/app_error.h"
#include "core/durations.h"
#include "core/opened_file.h"
#include "ws_hub.pb.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace tn {

class FileTools;
class PrivateTempStore;

struct ClipboardCloudUploaderConfig {
    // The HEAD check of an uploaded object gives up after this long.
    Ms headTimeout{60000};
    // Uploads under way at once; the others wait their turn.
    int maxUploadsInFlight = 3;
    // When an upload ends because the service or the storage gave no answer within the request time-out,
    // the uploads waiting behind it that have waited longer than this fail with the same error, at once:
    // in their turn they would only time out too. Younger ones still get a try of their own. So, while the
    // service is silent, every upload gets its result within about one time-out and this long of its
    // hand-in, however many wait; a service that answers, however slowly, fails nothing this way.
    Ms silentServiceGrace{10000};
};

// Carries clipboard content to the phone through the cloud when the LAN cannot: a text is written to a
// capture-named .txt in the private store; the file is uploaded by multipart upload under the scene
// "pc_clipboard", checked with a HEAD request (logged only), and announced in a clipboard-files message
// on the gateway. Only a signed-in user uploads.
//
// Every call ends in exactly one call of its `done`, on the main thread, never before the call returns:
// true once the gateway took the announcement; false when nothing was uploaded (signed out, a text that
// cannot be encoded, a file that cannot be read, a failed upload) or when the gateway could not take the
// announcement (the phone would never learn of the upload). The caller reports the result.
// The .txt the uploader writes is deleted when its upload ends, whatever the outcome; files handed in
// are never touched.
//
// Uploads start in the order they were handed in, at most maxUploadsInFlight at a time; the others wait
// in a queue that holds their open files (a text is written to its file first), never their contents.
// Their `done`s come in the order they finish. An upload whose turn comes after a sign-out is not
// started. An upload that times out without any answer fails the older waiting ones with it (see
// silentServiceGrace). Every request goes through the file tools' one service client and its network
// access manager.
//
// Main thread only. All log lines use the category "剪贴板云同步".
class ClipboardCloudUploader : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool succeeded)>;

    // What the uploader works with (the application's composition passes its services).
    struct Dependencies {
        std::function<bool()> isLoggedIn;
        FileTools* fileTools = nullptr;
        // GatewayWebSocketClient::sendClipboardFiles: whether the open gateway took the message.
        std::function<bool(const QList<ws_hub::ClipboardFile>&)> announce;
        PrivateTempStore* store = nullptr;
        CaptureNameSource names = CaptureNameSource::system();
        // Monotonic milliseconds, for how long an upload has waited; the steady clock when empty.
        std::function<qint64()> nowMs;
    };

    // The fixed upload parameters of every clipboard upload.
    static constexpr const char* Scene = "pc_clipboard";
    static constexpr qint64 PartSize = 5242880;
    static constexpr int ParallelParts = 4;
    static constexpr int ExpirySeconds = 3600;
    static constexpr int LinkValidityMinutes = 15;

    explicit ClipboardCloudUploader(Dependencies dependencies, ClipboardCloudUploaderConfig config = {},
                                    QObject* parent = nullptr);
    ~ClipboardCloudUploader() override;

    void uploadClipboardText(const QString& text, Done done);
    // The file is read through its handle alone.
    void uploadClipboardFile(const FileHandle& file, Done done);

    // The HEAD check alone: one log line for what the object's URL answers. `finished` runs afterwards.
    void verifyUploadedObject(const QString& url, qint64 expectedSize, std::function<void()> finished);

private:
    struct Upload;
    void enqueue(std::shared_ptr<Upload> upload);
    // Starts waiting uploads while there is room.
    void startWaiting();
    void uploadProper(std::shared_ptr<Upload> upload);
    void finish(const std::shared_ptr<Upload>& upload, bool succeeded);
    void fail(const std::shared_ptr<Upload>& upload, const AppError& error);
    // An upload ended for want of any answer: the waiting uploads older than the grace end with it.
    void failStaleWaiting(const AppError& error);
    qint64 now() const;

    Dependencies deps_;
    ClipboardCloudUploaderConfig config_;
    std::deque<std::shared_ptr<Upload>> queue_;
    int inFlight_ = 0;
    bool starting_ = false;
};

} // namespace tn
