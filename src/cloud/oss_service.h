#pragma once

#include "core/app_error.h"

#include <QDateTime>
#include <QString>

namespace tn {

struct OSSConfig {
    QString accessKeyId;
    QString accessKeySecret;
    QString endpoint; // host name, e.g. "oss-cn-beijing.aliyuncs.com"
    QString region = QStringLiteral("cn-beijing");
    QString bucket;
};

// Presigned GET links for objects in one Alibaba Cloud OSS bucket. No object-storage SDK is packaged
// here, so the link is signed with the provider's published query-string scheme (signature version 1):
//   Signature = Base64(HMAC-SHA1(secret, "GET\n\n\n" + Expires + "\n/" + bucket + "/" + key))
//   https://<bucket>.<endpoint>/<key>?OSSAccessKeyId=…&Expires=…&Signature=…
// with the key percent-encoded per path segment in the URL and plain in the signed resource.
// Pure computation: nothing is sent anywhere.
class OSSService {
public:
    static constexpr const char* ErrorDomain = "OSSService";

    explicit OSSService(OSSConfig config);

    // Fails (domain "OSSService", −1) when the credentials or the bucket are not configured.
    Result<QString> presignedURL(const QString& key, const QDateTime& expiration) const;

    static QString stringToSign(const QString& bucket, const QString& key, qint64 expires);
    static QString signature(const QString& secret, const QString& stringToSign);

    const OSSConfig& config() const { return config_; }

private:
    OSSConfig config_;
};

} // namespace tn
