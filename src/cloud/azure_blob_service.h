#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tn {

struct BlobConfig {
    QString accountName;
    QString accountKey; // standard Base64 of the account key
    QString containerName = QStringLiteral("test");
    QString blobHostSuffix = QStringLiteral("blob.core.windows.net");
};

// Read-only shared-access links for blobs in one Azure Blob Storage container, signed here with the
// account key (a service SAS, version 2020-04-08). Pure computation: nothing is sent anywhere.
class AzureBlobService {
public:
    using Clock = std::function<QDateTime()>;

    // The errors of the blob service. Only invalidAccountKey is raised by the link maker.
    enum class BlobError { requestFailed, emptyData, invalidAccountKey, noDownloadData };
    static constexpr const char* ErrorDomain = "AzureBlobService.BlobError";
    static AppError error(BlobError kind, int statusCode = 0, const QString& message = {});

    static constexpr const char* SignedVersion = "2020-04-08";

    explicit AzureBlobService(BlobConfig config, Clock clock = &QDateTime::currentDateTimeUtc);

    // "https://<account>.<suffix>/<container>/<name>", the name percent-encoded per path segment.
    QString makeBlobURL(const QString& name) const;
    // makeBlobURL(name) + "?sv=2020-04-08&st=…&se=…&sr=b&sp=r&sig=…", valid from now for `minutes`.
    Result<QString> makeReadOnlySASURL(const QString& name, qint64 minutes) const;

    // The fifteen fields of the service SAS joined by "\n" (fourteen line feeds, the last field empty).
    // The canonical resource keeps the plain blob name.
    QString stringToSign(const QString& name, const QString& start, const QString& expiry) const;
    // Base64(HMAC-SHA256(key, message)); invalidAccountKey when the key is not strict standard Base64.
    Result<QString> signature(const QString& message) const;
    // yyyy-MM-ddTHH:mm:ssZ in UTC.
    static QString formatTime(const QDateTime& time);

    const BlobConfig& config() const { return config_; }

private:
    BlobConfig config_;
    Clock clock_;
};

} // namespace tn
