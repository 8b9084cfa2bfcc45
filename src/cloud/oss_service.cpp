/*
 * Signs OSS GET links locally: stringToSign builds the verb, the expiry in epoch seconds and the
 * plain /bucket/key; signature Base64-encodes its HMAC-SHA1 under the secret; presignedURL
 * assembles the link.
 */
#include "cloud/oss_service.h"

#include "cloud/storage_url_text.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

namespace tn {

OSSService::OSSService(OSSConfig config)
    : config_(std::move(config))
{
}

QString OSSService::stringToSign(const QString& bucket, const QString& key, qint64 expires)
{
    // Bucket "b", key "a/c.txt", expires 1700000000 give "GET\n\n\n1700000000\n/b/a/c.txt".
    return QStringLiteral("GET\n\n\n") + QString::number(expires) + QStringLiteral("\n/") + bucket + QLatin1Char('/') + key;
}

QString OSSService::signature(const QString& secret, const QString& stringToSign)
{
    const QByteArray mac =
        QMessageAuthenticationCode::hash(stringToSign.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha1);
    // The Base64 text can hold "+", "/" and "=", so presignedURL percent-encodes it.
    return QString::fromLatin1(mac.toBase64());
}

Result<QString> OSSService::presignedURL(const QString& key, const QDateTime& expiration) const
{
    // The region is not checked; it plays no part in the link.
    if (config_.accessKeyId.isEmpty() || config_.accessKeySecret.isEmpty() || config_.bucket.isEmpty()
        || config_.endpoint.isEmpty()) {
        return AppError::make(QString::fromLatin1(ErrorDomain), -1, QStringLiteral("OSS 凭据或存储桶未配置"));
    }
    // The expiry is whole seconds; any fraction of a second is dropped.
    const qint64 expires = expiration.toSecsSinceEpoch();
    const QString sig = signature(config_.accessKeySecret, stringToSign(config_.bucket, key, expires));
    // The key is path-encoded per segment here but signed unencoded.
    return QStringLiteral("https://") + config_.bucket + QLatin1Char('.') + config_.endpoint + QLatin1Char('/')
           + StorageUrlText::encodedKeyPath(key) + QStringLiteral("?OSSAccessKeyId=")
           + QString::fromLatin1(QUrl::toPercentEncoding(config_.accessKeyId)) + QStringLiteral("&Expires=")
           + QString::number(expires) + QStringLiteral("&Signature=")
           + QString::fromLatin1(QUrl::toPercentEncoding(sig));
}

} // namespace tn
