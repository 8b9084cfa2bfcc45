/*
 * Checks the signed download links for the Azure and OSS stores against signatures computed
 * outside this code, and how their configuration is read. Azure shared-access links are checked
 * through their string to sign, their full URL and their decoded signature. OSS presigned URLs are
 * checked through their signature and their query. A fixed clock makes the start and expiry times,
 * and therefore the signatures, reproducible. CloudStorageSettings must fall back on the build
 * defaults and prefer stored settings and secrets. FileTools must choose the signer by provider
 * using its own clock.
 */
#include "cloud/azure_blob_service.h"
#include "cloud/cloud_storage_settings.h"
#include "cloud/file_tools.h"
#include "cloud/oss_service.h"
#include "core/secret_store.h"
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

using namespace tn;

namespace {

// Base64 of the bytes 0x00..0x3F: the key of the shared-access vectors below.
const QString kVectorKey =
    QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==");

// Every vector service uses this fixed clock. With it, the start time and the 15-minute expiry of
// each link are constant, and the expected signatures depend on that.
QDateTime vectorNow()
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
}

// Uses account devacct, container test and the public blob host suffix. The key is a parameter so
// that tests can pass malformed keys.
AzureBlobService vectorService(const QString& key = kVectorKey)
{
    return AzureBlobService(BlobConfig{QStringLiteral("devacct"), key, QStringLiteral("test"),
                                       QStringLiteral("blob.core.windows.net")},
                            &vectorNow);
}

} // namespace

// Signatures computed independently of this code (HMAC-SHA256 over the fifteen-field string to sign).
TEST(AzureBlobServiceTest, SharedAccessLinksMatchIndependentVectors)
{
    // Each case pairs a blob name with its expected base64 signature and the path the link must
    // carry after the host.
    struct Case {
        const char* blob;
        const char* sig;
        const char* path;
    } cases[] = {
        {"a.txt", "+R9nvei94ireONCzZCNXjQhW27xaI7yrBeLA0v2rPI8=", "/test/a.txt"},
        {"dir/a.txt", "twI6tX+1ez6w4vv8ayRMiwsj6A23raXmQu9PUkEi/fQ=", "/test/dir/a.txt"},
    };
    const AzureBlobService service = vectorService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blob);
        const QString toSign = service.stringToSign(QString::fromLatin1(c.blob), QStringLiteral("2024-01-01T00:00:00Z"),
                                                    QStringLiteral("2024-01-01T00:15:00Z"));
        // Fourteen newlines separate fifteen fields. Because the string also ends in a newline,
        // the last field is empty.
        EXPECT_EQ(toSign.count(QLatin1Char('\n')), 14);
        EXPECT_TRUE(toSign.endsWith(QLatin1Char('\n')));
        // The signed resource joins account, container and blob name without escaping, for example
        // /blob/devacct/test/dir/a.txt in the second case.
        EXPECT_TRUE(toSign.contains(QStringLiteral("\n/blob/devacct/test/") + QString::fromLatin1(c.blob) + QLatin1Char('\n')));

        const auto link = service.makeReadOnlySASURL(QString::fromLatin1(c.blob), 15);
        ASSERT_TRUE(link.ok());
        // "+", "/" and "=" of the signature are escaped: storage reads a bare "+" as a space.
        const QString sig = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(c.sig)));
        // The query parameters come in a fixed order ending with sig, so the whole link can be
        // compared as one string.
        EXPECT_EQ(link.value(), QStringLiteral("https://devacct.blob.core.windows.net") + QString::fromLatin1(c.path)
                                    + QStringLiteral("?sv=2020-04-08&st=2024-01-01T00:00:00Z&se=2024-01-01T00:15:00Z"
                                                     "&sr=b&sp=r&sig=")
                                    + sig);
        // Parsing the link back and fully decoding sig must return the raw vector, which shows
        // that the escaping round-trips.
        const QUrlQuery query(QUrl(link.value()).query(QUrl::FullyEncoded));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("sig"), QUrl::FullyDecoded), QString::fromLatin1(c.sig));
    }
}

TEST(AzureBlobServiceTest, AccountKeyThatIsNotStrictBase64IsRefused)
{
    // Strict base64 here means whole groups of four, only alphabet characters, padding present and
    // no spaces. Each of these keys breaks at least one of those rules.
    for (const char* key : {"abc", "@@@@", "", "AAECAw", "AAEC Aw=="}) {
        SCOPED_TRACE(key);
        const auto link = vectorService(QString::fromLatin1(key)).makeReadOnlySASURL(QStringLiteral("a.txt"), 15);
        ASSERT_FALSE(link.ok());
        // Every malformed key gets the same error text.
        EXPECT_EQ(link.error().description, QStringLiteral("AccountKey 格式无效，请确认是否为 Base64 字符串"));
    }
}

TEST(AzureBlobServiceTest, BlobNameIsEscapedPerSegmentInTheUrlAndPlainInTheSignedResource)
{
    const AzureBlobService service = vectorService();
    // The name mixes a space, a dot-dot segment and the characters ?, # and %, each of which would
    // change the URL's meaning if left raw.
    const QString name = QStringLiteral("a b/../c?d#e%.txt");
    // Each segment is escaped on its own so the slashes survive, and the dots become %2E%2E so
    // that a URL parser cannot collapse the segment.
    EXPECT_EQ(service.makeBlobURL(name), QStringLiteral("https://devacct.blob.core.windows.net/test/a%20b/%2E%2E/c%3Fd%23e%25.txt"));
    // The signed resource keeps the name exactly as given.
    EXPECT_TRUE(service.stringToSign(name, {}, {}).contains(QStringLiteral("/blob/devacct/test/a b/../c?d#e%.txt\n")));
    const auto link = service.makeReadOnlySASURL(name, 15);
    ASSERT_TRUE(link.ok());
    const QUrl url(link.value());
    EXPECT_EQ(url.host(), QStringLiteral("devacct.blob.core.windows.net"));
    // Checking the host as well catches an unescaped ? or # that cut the path short or split the
    // query.
    EXPECT_EQ(url.query().count(QLatin1Char('&')), 5); // sv, st, se, sr, sp, sig: the name added nothing
}

// Signature version 1 of OSS, checked against a signature computed independently.
TEST(OSSServiceTest, PresignedGetMatchesIndependentVector)
{
    // The string to sign is the verb, two empty fields, Expires in seconds, then /bucket/key, one
    // per line.
    EXPECT_EQ(OSSService::signature(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"),
                                    QStringLiteral("GET\n\n\n1704068100\n/examplebucket/dir/a.txt")),
              QStringLiteral("LoWFFkTUQdWzr3fax4UNVpTkp2k="));

    const OSSService service(OSSConfig{QStringLiteral("LTAI0123456789abcdefABCD"), QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"),
                                       QStringLiteral("oss-cn-beijing.aliyuncs.com"), QStringLiteral("cn-beijing"),
                                       QStringLiteral("examplebucket")});
    // presignedURL takes the expiry moment itself, which becomes Expires as whole seconds since
    // the epoch.
    const auto url = service.presignedURL(QStringLiteral("dir/a.txt"), QDateTime::fromSecsSinceEpoch(1704068100, Qt::UTC));
    ASSERT_TRUE(url.ok());
    // The signature's trailing "=" appears as %3D in the query.
    EXPECT_EQ(url.value(), QStringLiteral("https://examplebucket.oss-cn-beijing.aliyuncs.com/dir/a.txt"
                                          "?OSSAccessKeyId=LTAI0123456789abcdefABCD&Expires=1704068100"
                                          "&Signature=LoWFFkTUQdWzr3fax4UNVpTkp2k%3D"));

    // A key with URL syntax is escaped in the path and signed as it is.
    const auto odd = service.presignedURL(QStringLiteral("x/a b?c"), QDateTime::fromSecsSinceEpoch(1704068100, Qt::UTC));
    ASSERT_TRUE(odd.ok());
    EXPECT_TRUE(odd.value().startsWith(QStringLiteral("https://examplebucket.oss-cn-beijing.aliyuncs.com/x/a%20b%3Fc?OSSAccessKeyId=")));
    // The expected signature is computed over the raw key, with its space and "?", so the path is
    // escaped while the signed resource is not.
    const QString oddSig = OSSService::signature(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"),
                                                 QStringLiteral("GET\n\n\n1704068100\n/examplebucket/x/a b?c"));
    EXPECT_TRUE(odd.value().endsWith(QStringLiteral("&Signature=") + QString::fromLatin1(QUrl::toPercentEncoding(oddSig))));

    // Without an access key id or secret, presignedURL returns an error in the service's domain
    // instead of a link.
    const OSSService unconfigured(OSSConfig{{}, {}, QStringLiteral("oss-cn-beijing.aliyuncs.com"), {}, QStringLiteral("b")});
    const auto refused = unconfigured.presignedURL(QStringLiteral("k"), QDateTime::currentDateTimeUtc());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, QStringLiteral("OSSService"));
}

// The credentials come from the settings and the secret store, the build's defaults standing in.
TEST(CloudStorageSettingsTest, StoredValuesOverrideTheDefaults)
{
    // Installs an in-memory settings store and clears both secrets so the defaults show. The
    // secret store is shared and not replaced, so its entries are removed again at the end, and
    // the previous settings store is put back.
    auto previous = SettingsStore::installShared(SettingsStore::inMemory());
    SecretStore::shared().remove(StorageSettings::AzureAccountKey.key());
    SecretStore::shared().remove(StorageSettings::OssAccessKeySecret.key());

    // With nothing stored, every value comes from the build defaults.
    EXPECT_EQ(CloudStorageSettings::blobHostSuffix(), QStringLiteral("blob.core.windows.net"));
    EXPECT_EQ(CloudStorageSettings::ossDomain(), QStringLiteral("aliyuncs.com"));
    EXPECT_EQ(CloudStorageSettings::blobConfig().containerName, QStringLiteral("test"));
    EXPECT_EQ(CloudStorageSettings::ossConfig().region, QStringLiteral("cn-beijing"));

    StorageSettings::AzureAccountName.set(QStringLiteral("devacct"));
    StorageSettings::AzureBlobSuffix.set(QStringLiteral("blob.example.test"));
    StorageSettings::OssBucket.set(QStringLiteral("examplebucket"));
    // Secrets go into the secret store and everything else into settings, so each config must
    // combine both sources.
    SecretStore::shared().write(StorageSettings::AzureAccountKey.key(), kVectorKey);
    SecretStore::shared().write(StorageSettings::OssAccessKeySecret.key(), QStringLiteral("s3cr3t"));

    const BlobConfig blob = CloudStorageSettings::blobConfig();
    EXPECT_EQ(blob.accountName, QStringLiteral("devacct"));
    EXPECT_EQ(blob.accountKey, kVectorKey);
    EXPECT_EQ(blob.blobHostSuffix, QStringLiteral("blob.example.test"));
    const OSSConfig oss = CloudStorageSettings::ossConfig();
    EXPECT_EQ(oss.bucket, QStringLiteral("examplebucket"));
    EXPECT_EQ(oss.accessKeySecret, QStringLiteral("s3cr3t"));

    SecretStore::shared().remove(StorageSettings::AzureAccountKey.key());
    SecretStore::shared().remove(StorageSettings::OssAccessKeySecret.key());
    SettingsStore::installShared(previous);
}

TEST(FileToolsLinksTest, SignedLinkFollowsTheProvider)
{
    FileToolsConfig config;
    config.blobConfig = [] {
        return BlobConfig{QStringLiteral("devacct"), kVectorKey, QStringLiteral("test"), QStringLiteral("blob.core.windows.net")};
    };
    config.ossConfig = [] {
        return OSSConfig{QStringLiteral("AKID"), QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"),
                         QStringLiteral("oss-cn-beijing.aliyuncs.com"), QStringLiteral("cn-beijing"), QStringLiteral("examplebucket")};
    };
    config.clock = [] { return QDateTime::fromSecsSinceEpoch(1704067200, Qt::UTC); }; // 2024-01-01T00:00:00Z
    FileTools tools(config);

    // The config and clock match the vector service, so the Azure link for a.txt must end in the
    // first vector's escaped signature.
    const auto azure = tools.makeDownloadURL(QStringLiteral("a.txt"), FileTools::StorageProvider::azure, 15);
    ASSERT_TRUE(azure.ok());
    EXPECT_TRUE(azure.value().endsWith(QStringLiteral("&sig=%2BR9nvei94ireONCzZCNXjQhW27xaI7yrBeLA0v2rPI8%3D")));

    // Expires = now + 15 × 60 s = 1704068100, the OSS vector's.
    const auto oss = tools.makeDownloadURL(QStringLiteral("dir/a.txt"), FileTools::StorageProvider::oss, 15);
    ASSERT_TRUE(oss.ok());
    // The same key, resource and Expires give the same signature as the OSS vector.
    EXPECT_TRUE(oss.value().endsWith(QStringLiteral("&Expires=1704068100&Signature=LoWFFkTUQdWzr3fax4UNVpTkp2k%3D")));
}
