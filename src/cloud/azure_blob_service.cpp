/*
 * Builds read-only service SAS links for one blob container. stringToSign lays out the signed
 * fields, signature HMACs them with the Base64-decoded account key, and makeReadOnlySASURL stamps
 * start and expiry from the injected clock and appends the query to the blob URL. error maps each
 * BlobError to an AppError with a fixed code in ErrorDomain. Nothing here performs I/O; the clock
 * is the only outside input, so a fixed clock gives repeatable links.
 */
#include "cloud/azure_blob_service.h"

#include "cloud/storage_url_text.h"

#include <QMessageAuthenticationCode>
#include <QStringList>
#include <QUrl>

namespace tn {

namespace {

// Strict standard Base64: whole, padded groups of four and nothing else.
std::optional<QByteArray> decodeBase64Strictly(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    // Empty input and lengths that are not a multiple of four are rejected before decoding; a
    // 43-character key, for example, fails here.
    if (bytes.isEmpty() || bytes.size() % 4 != 0 || text.size() != bytes.size()) {
        return std::nullopt;
    }
    // AbortOnBase64DecodingErrors makes characters outside the alphabet and misplaced padding a
    // failure instead of skipping them.
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

} // namespace

AppError AzureBlobService::error(BlobError kind, int statusCode, const QString& message)
{
    const QString domain = QString::fromLatin1(ErrorDomain);
    switch (kind) {
    case BlobError::requestFailed:
        // The codes 0 to 3 follow the enum order. The HTTP status appears only in the message
        // text, never as the error code.
        return AppError::make(domain, 0, QStringLiteral("请求失败(status=%1)：").arg(statusCode) + message);
    case BlobError::emptyData:
        return AppError::make(domain, 1, QStringLiteral("上传数据为空"));
    case BlobError::invalidAccountKey:
        return AppError::make(domain, 2, QStringLiteral("AccountKey 格式无效，请确认是否为 Base64 字符串"));
    case BlobError::noDownloadData:
        return AppError::make(domain, 3, QStringLiteral("下载内容为空"));
    }
    // Reached only for a value outside the enum.
    return AppError::make(domain, -1, QString());
}

AzureBlobService::AzureBlobService(BlobConfig config, Clock clock)
    : config_(std::move(config))
    , clock_(std::move(clock))
{
}

QString AzureBlobService::makeBlobURL(const QString& name) const
{
    return QStringLiteral("https://") + config_.accountName + QLatin1Char('.') + config_.blobHostSuffix + QLatin1Char('/')
           + config_.containerName + QLatin1Char('/') + StorageUrlText::encodedKeyPath(name);
}

QString AzureBlobService::formatTime(const QDateTime& time)
{
    // Converted to UTC first, so a local-time clock value still yields a "Z" timestamp.
    // Milliseconds are dropped.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString AzureBlobService::stringToSign(const QString& name, const QString& start, const QString& expiry) const
{
    const QString resource =
        QStringLiteral("/blob/") + config_.accountName + QLatin1Char('/') + config_.containerName + QLatin1Char('/') + name;
    // The field order is fixed by the service SAS format: permission r, start, expiry, canonical
    // resource, three empty fields, version, resource type b, then six empty fields. Moving any
    // field invalidates every signature.
    const QStringList fields{
        QStringLiteral("r"), start, expiry, resource,
        QString(), QString(), QString(), // signed identifier, IP, protocol
        QString::fromLatin1(SignedVersion), QStringLiteral("b"),
        QString(), QString(), QString(), QString(), QString(), QString(), // snapshot time and the five overrides
    };
    return fields.join(QLatin1Char('\n'));
}

Result<QString> AzureBlobService::signature(const QString& message) const
{
    const auto key = decodeBase64Strictly(config_.accountKey);
    if (!key) {
        return error(BlobError::invalidAccountKey);
    }
    // The message is signed as its UTF-8 bytes, with the raw decoded key bytes as the HMAC key.
    const QByteArray mac = QMessageAuthenticationCode::hash(message.toUtf8(), *key, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64());
}

Result<QString> AzureBlobService::makeReadOnlySASURL(const QString& name, qint64 minutes) const
{
    const QDateTime now = clock_();
    const QString start = formatTime(now);
    // Expiry is start plus minutes × 60 seconds: at 10:00:00Z with 30 minutes it is 10:30:00Z.
    // Both times come from one clock read, so the signed and sent values agree.
    const QString expiry = formatTime(now.addSecs(minutes * 60));
    auto sig = signature(stringToSign(name, start, expiry));
    if (!sig) {
        return sig.error();
    }
    // Percent-encoded as a query value: storage reads a bare "+" as a space, which would break the
    // signature of about half of all links.
    const QString encodedSig = QString::fromLatin1(QUrl::toPercentEncoding(sig.value()));
    return makeBlobURL(name) + QStringLiteral("?sv=") + QString::fromLatin1(SignedVersion) + QStringLiteral("&st=") + start
           + QStringLiteral("&se=") + expiry + QStringLiteral("&sr=b&sp=r&sig=") + encodedSig;
}

} // namespace tn
