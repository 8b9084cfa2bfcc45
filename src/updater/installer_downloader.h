#pragma once

#include "core/app_error.h"
#include "core/durations.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tn {

struct InstallerDownloaderConfig {
    // A download whose average rate over any window of this length (from its start on) stays under
    // minBytesPerSecond fails: a server that sends a byte now and then cannot hold it open for ever.
    Ms rateWindow{60000};
    qint64 minBytesPerSecond = 16 * 1024;
    // No package is larger: a longer body, or an announced size or Content-Length above it, fails.
    qint64 maxBytes = qint64(1) << 30;
    // What the network layer holds of the body before it is handed on; it reads no further from the
    // server meanwhile.
    qint64 readBufferBytes = 256 * 1024;
    // What is handed on to be written and not yet written; past it the body waits in the network layer.
    qint64 maxUnwrittenBytes = 1024 * 1024;
};

// The codes of the downloader's errors (AppError::code).
enum class DownloadError {
    Address = 1,    // the address is not https (nor http to a loopback host)
    Redirect,       // a redirect to such an address
    Network,        // no answer, a broken connection, a rate below the floor
    HttpStatus,     // an answer that is not 2xx
    TooLarge,       // the body passed the announced size or the limit (or would, by its Content-Length)
    LengthMismatch, // the Content-Length differs from the announced size
    Storage,        // the folder, the temporary file, a write or the move failed
    TooManyRedirects, // more redirects than are followed (a loop)
};

// Downloads one installer package to a destination path: a plain GET without the service's headers (the
// storage host never sees the user's token), streamed into a temporary file next to the destination
// and moved into place only when the answer was complete and 2xx. The address and every redirect must
// be https (http only for a loopback host); redirects are followed here, at most 10. It ends in time:
// an average rate under minBytesPerSecond over any window of rateWindow fails it. The body is bounded:
// the network layer holds at most readBufferBytes of it, at most maxUnwrittenBytes more wait to be
// written, and the download fails as soon as the body passes the announced size (when one was
// announced) or maxBytes, or its Content-Length disagrees. The file is written, moved and deleted on the
// package file queue, never on the main thread.
//
// Main thread. onProgress gets the bytes received and the package's size (the answer's length, else the
// announced size; 0 when neither is known); onFinish runs once with the destination or the error (once
// the partial file is gone), unless cancel() came first (then nothing is reported and the partial file
// is removed).
class InstallerDownloader : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using Finish = std::function<void(Result<QString> destination)>;

    InstallerDownloader(QString destination, Progress onProgress, Finish onFinish, InstallerDownloaderConfig config = {},
                        QObject* parent = nullptr);
    ~InstallerDownloader() override;

    // announcedSize: the size the offer gave, 0 (or less) when it gave none.
    void start(const QUrl& url, qint64 announcedSize = 0);
    void cancel();

    // https, or http to a loopback host; nothing else is fetched.
    static Result<void> checkAddress(const QUrl& url);

    struct PartialFile; // the file being written and what waits to be written to it

private:
    // Sends the GET for this address (the first, or a redirect's target).
    void request(const QUrl& url);
    static bool isRedirect(int status);
    void followRedirect();
    void onMetaData();
    // Hands the body on to be written, as far as the unwritten bytes allow; moves the finished file into
    // place once the answer is complete and everything is written.
    void onReadyRead();
    void onFinished();
    // Every part of the rate window: fails the download when the last whole window brought too little.
    void checkRate();
    void finishFile();
    void fail(AppError error);
    // Ends the transfer without a report: the answer is dropped and the partial file removed; `then`
    // runs on the main thread once it is.
    void stop(std::function<void()> then = {});

    QString destination_;
    Progress onProgress_;
    Finish onFinish_;
    InstallerDownloaderConfig config_;
    qint64 announcedSize_ = 0;
    qint64 received_ = 0;
    qint64 arrived_ = 0;                   // what the network layer has received
    qint64 arrivedBefore_ = 0;             // what earlier answers of the redirect chain brought
    int redirects_ = 0;
    bool redirecting_ = false;             // the current answer is a redirect: its body is skipped
    std::vector<qint64> arrivedAtTicks_;   // arrived_ at the last ticks of the rate timer, oldest first
    QTimer* rateTimer_ = nullptr;
    bool didFinish_ = false;
    bool answerComplete_ = false; // the answer has ended and was accepted; what is left goes to the file
    bool finishing_ = false;      // the file is being moved into place
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    std::shared_ptr<PartialFile> partial_;
};

} // namespace tn
