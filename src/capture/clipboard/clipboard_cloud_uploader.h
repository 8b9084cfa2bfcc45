#pragma once

#include "capture/capture_file_name.h"
#include "cloud/multipart_models.h"
#include "core/app_error.h"
#include "core/durations.h"
#include "core/opened_file.h"
#include "ws_hub.pb.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tn {

class FileTools;
class PrivateTempStore;

struct ClipboardCloudUploaderConfig {
    // The HEAD check of an uploaded object gives up after this long.
    Ms headTimeout{60000};
    // Uploads under way at once; the others wait their turn.
    int maxUploadsInFlight = 3;
    // When an upload ends because the service or the storage gave no answer within the request time-out,
    // the uploads waiting behind it that have waited longer than this are held back, and the oldest of them
    // is tried at once unless a younger one goes first. Any answer of the service within this long sends
    // them on as usual; silence for this long, or another unanswered try begun meanwhile, fails them (and
    // the try) with the same error: in their turn they would only time out too. The upload that timed out
    // starts over once unless it was itself a try during such a hold, or the service is known to be silent
    // (a second try went unanswered, or a grace passed in silence, and nothing answered since). So, while
    // the service is silent, every upload gets its result within about two time-outs and this long of its
    // hand-in, however many wait; a request that hangs while the service answers others costs no copy.
    Ms silentServiceGrace{10000};
    // An upload that fails for want of descriptors or memory goes back to the queue, ahead of those handed
    // in after it, and the queue waits this long before it starts again.
    Ms descriptorRetryPause{1000};
    // It fails after all when the shortage lasts this long from its first such failure.
    Ms descriptorRetryLimit{60000};
    // An upload whose connection's local address a network change took away starts over, on new
    // connections, at most this many times: at once, or once the network is back when the change took the
    // whole network with it (a Wi-Fi drop).
    int addressLossRestarts = 3;
    // An upload that fails for want of a network (a connection found no route to the service, or a request
    // got no answer while the network monitor says the network is down), and one whose turn comes while the
    // network is down, waits in the queue, in the order uploads were handed in, and starts over once the
    // network is back (after a short pause when the monitor says it is up all along: routes may lag behind
    // it). The queue looks this often. Neither the restarts nor the wait use an upload's one try after a
    // time-out, nor count as the service's silence.
    Ms networkReturnPoll{250};
    // An upload fails after all, naming its item, once it has waited this long for the network: a Wi-Fi
    // drop or a move to another network is over well within it. The wait counts from the upload's first
    // failure for want of a network, or from when its turn came in a network that was down; it begins anew
    // only once the monitor has said the network is down and then up again (so a route that never comes
    // while the monitor says up all along ends the upload too).
    Ms networkReturnWait{60000};
};

// Carries clipboard content to the phone through the cloud when the LAN cannot: a text is written to a
// capture-named .txt in the private store; the file is uploaded by multipart upload under the scene
// "pc_clipboard", checked with a HEAD request (logged only), and announced in a clipboard-files message
// on the gateway. Only a signed-in user uploads.
//
// Every call ends in exactly one call of its `done`, on the main thread, never before the call returns:
// true once the gateway has the announcement; false when nothing was uploaded (signed out, a text that
// cannot be encoded, a file that cannot be read, a failed upload) or when the announcement could not reach
// the gateway (the phone would never learn of the upload). An upload's place among those under way is
// given up when the upload ends, not when its announcement does. The caller reports the result. Every failure
// line names its item: a file by its name, a text by its length.
// The .txt the uploader writes is deleted when its upload ends, whatever the outcome; files handed in
// are never touched.
//
// Uploads start in the order they were handed in, at most maxUploadsInFlight at a time; the others wait
// in a queue that holds their open files (a text is written to its file first), never their contents.
// Their `done`s come in the order they finish. An upload whose turn comes after a sign-out is not
// started. An upload that times out without any answer is started over once, and holds back the older
// waiting ones until the service shows whether it still answers (see silentServiceGrace). One whose
// connection's local address a network change took away starts over at once (see addressLossRestarts).
// While the network is away, uploads wait for it (see networkReturnWait).
// A failure for want of descriptors or memory is tried again after a pause, not counted as lost; uploads
// tried again keep the order they were handed in. The HEAD check runs beside the announcement and holds no upload's
// place. Every request goes through the file tools' one service client and its network access manager.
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
        // GatewayWebSocketClient::sendClipboardFiles: its completion tells, later, whether the gateway has
        // the announcement (it may wait for the gateway to come back). The last argument is when the item was
        // handed in (monotonic ms), the order in which waiting announcements go.
        std::function<void(const QList<ws_hub::ClipboardFile>&, std::function<void(bool)>, qint64 handedInMs)> announce;
        PrivateTempStore* store = nullptr;
        CaptureNameSource names = CaptureNameSource::system();
        // Monotonic milliseconds, for how long an upload has waited; the steady clock when empty.
        std::function<qint64()> nowMs;
        // Whether the network is up (the network monitor's reachability); taken as up when empty.
        std::function<bool()> networkUp;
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
    // Writes the text's file and queues it; a shortage of descriptors tries again after the pause.
    void prepareText(const std::shared_ptr<Upload>& upload, const QString& text);
    void enqueue(std::shared_ptr<Upload> upload);
    // Into the queue before the waiting uploads handed in after it.
    void queueInOrder(std::shared_ptr<Upload> upload);
    // Starts waiting uploads while there is room.
    void startWaiting();
    void uploadProper(std::shared_ptr<Upload> upload);
    // Back into the queue, in its place among the waiting ones, giving up its place among those under way.
    void requeue(const std::shared_ptr<Upload>& upload);
    // Whether the network monitor says the network is down.
    bool networkDown() const;
    // The failure says the network is away: no route to the host, or no answer while the network is down.
    bool wantsNetwork(const AppError& error) const;
    // Begins the upload's wait for the network, or goes on with it: false once it has waited the bound.
    bool mayWaitForNetwork(const std::shared_ptr<Upload>& upload);
    // The network is down: the waiting uploads stay queued, those that have waited the bound fail, and the
    // queue looks again after networkReturnPoll.
    void holdForNetwork();
    void uploadEnded(const std::shared_ptr<Upload>& upload, Result<MultipartUploadResult> result);
    void finish(const std::shared_ptr<Upload>& upload, bool succeeded);
    void fail(const std::shared_ptr<Upload>& upload, const AppError& error);
    // Gives the upload's place among those under way back; false when it had none.
    bool leaveSlot(const std::shared_ptr<Upload>& upload);
    // The failure was a shortage of descriptors or memory: logs the upload's first such failure, and tells
    // whether the retry limit still allows another try.
    bool mayRetryAfterShortage(const std::shared_ptr<Upload>& upload);
    // An upload ended for want of any answer: the waiting uploads older than the grace are held back, or,
    // when a try begun while they were held went unanswered too, failed.
    void serviceWasSilent(const std::shared_ptr<Upload>& upload, const AppError& error);
    void serviceAnswered();
    // The grace passed in silence: the held uploads and their try end with the silence's error.
    void failHeld();
    qint64 now() const;
    // A file by its name, a text by its length.
    static QString itemName(const std::shared_ptr<Upload>& upload);

    Dependencies deps_;
    ClipboardCloudUploaderConfig config_;
    std::deque<std::shared_ptr<Upload>> queue_;
    quint64 handedIn_ = 0;
    int inFlight_ = 0;
    bool starting_ = false;
    QTimer* descriptorPause_;
    // While it runs the queue starts nothing: the network is down, or a try found no route to the service.
    QTimer* networkPoll_;
    bool heldForNetwork_ = false; // the queue found the network down since it last found it up
    quint64 networkReturns_ = 0;  // how often it found the network back after that

    // The service's silence: the uploads held back, the tries of one of them under way, the uploads begun
    // since it began (a silence is one epoch), and the error they end with.
    bool silent_ = false;
    std::deque<std::shared_ptr<Upload>> held_;
    std::vector<std::shared_ptr<Upload>> probes_;
    quint64 epoch_ = 0;
    int startedThisEpoch_ = 0;
    AppError silence_;
    QTimer* silenceGrace_;
    bool watchingAnswers_ = false;
    // A second try went unanswered, or the grace passed in silence, and nothing has answered since.
    bool knownSilent_ = false;
};

} // namespace tn
