#pragma once

#include "core/app_error.h"
#include "core/durations.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace tn {

struct InstallerDownloaderConfig {
    // A download that receives nothing for this long fails.
    Ms stallTimeout{60000};
};

// Downloads one installer package to a destination path: a plain GET without the service's headers (the
// storage host never sees the user's token), streamed into a temporary file next to the destination
// and moved into place only when the answer was complete and 2xx. The address and every redirect must
// be https (http only for a loopback host).
//
// Main thread. onProgress gets the received fraction, only when the answer names its size; onFinish
// runs once with the destination or the error, unless cancel() came first (then nothing is reported and
// the temporary file is removed).
class InstallerDownloader : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(double fraction)>;
    using Finish = std::function<void(Result<QString> destination)>;

    InstallerDownloader(QString destination, Progress onProgress, Finish onFinish, InstallerDownloaderConfig config = {},
                        QObject* parent = nullptr);
    ~InstallerDownloader() override;

    void start(const QUrl& url);
    void cancel();

    // https, or http to a loopback host; nothing else is fetched.
    static Result<void> checkAddress(const QUrl& url);

private:
    void onReadyRead();
    void onFinished();
    void fail(AppError error);
    // Ends the transfer without a report: the answer is dropped and the partial file removed.
    void stop();

    QString destination_;
    Progress onProgress_;
    Finish onFinish_;
    InstallerDownloaderConfig config_;
    bool didFinish_ = false;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QTemporaryFile> partial_;
};

} // namespace tn
