#include "cloud/cloud_storage_settings.h"

#include "core/secret_store.h"
#include "core/settings_store.h"
#include "cloud/azure_blob_service.h"
#include "cloud/oss_service.h"

namespace tn {

namespace {

// What the program shipped with. The secrets' defaults are build options (see src/cloud/CMakeLists.txt).
constexpr const char* kDefaultOssAccessKeyId = TARNOVELLE_OSS_ACCESS_KEY_ID;
constexpr const char* kDefaultOssAccessKeySecret = TARNOVELLE_OSS_ACCESS_KEY_SECRET;
constexpr const char* kDefaultAzureAccountKey = TARNOVELLE_AZURE_ACCOUNT_KEY;
constexpr const char* kDefaultOssEndpoint = "oss-cn-beijing.aliyuncs.com";
constexpr const char* kDefaultOssRegion = "cn-beijing";
constexpr const char* kDefaultOssBucket = "tarnovelle-clipboard";
constexpr const char* kDefaultOssDomain = "aliyuncs.com";
constexpr const char* kDefaultAzureAccountName = "tarnovelleclipboard";
constexpr const char* kDefaultAzureContainerName = "test";
constexpr const char* kDefaultAzureBlobSuffix = "blob.core.windows.net";

QString setting(const char* key, const char* fallback)
{
    const auto value = SettingsStore::shared().string(QString::fromLatin1(key));
    return value && !value->isEmpty() ? *value : QString::fromUtf8(fallback);
}

QString secret(const char* key, const char* fallback)
{
    const auto value = SecretStore::shared().read(QString::fromLatin1(key));
    return value && !value->isEmpty() ? *value : QString::fromUtf8(fallback);
}

} // namespace

QString CloudStorageSettings::ossDomain()
{
    return setting(StorageSettingsKeys::OssDomain, kDefaultOssDomain);
}

QString CloudStorageSettings::blobHostSuffix()
{
    return setting(StorageSettingsKeys::AzureBlobSuffix, kDefaultAzureBlobSuffix);
}

OSSConfig CloudStorageSettings::ossConfig()
{
    OSSConfig config;
    config.accessKeyId = setting(StorageSettingsKeys::OssAccessKeyId, kDefaultOssAccessKeyId);
    config.accessKeySecret = secret(StorageSettingsKeys::OssAccessKeySecret, kDefaultOssAccessKeySecret);
    config.endpoint = setting(StorageSettingsKeys::OssEndpoint, kDefaultOssEndpoint);
    config.region = setting(StorageSettingsKeys::OssRegion, kDefaultOssRegion);
    config.bucket = setting(StorageSettingsKeys::OssBucket, kDefaultOssBucket);
    return config;
}

BlobConfig CloudStorageSettings::blobConfig()
{
    BlobConfig config;
    config.accountName = setting(StorageSettingsKeys::AzureAccountName, kDefaultAzureAccountName);
    config.accountKey = secret(StorageSettingsKeys::AzureAccountKey, kDefaultAzureAccountKey);
    config.containerName = setting(StorageSettingsKeys::AzureContainerName, kDefaultAzureContainerName);
    config.blobHostSuffix = blobHostSuffix();
    return config;
}

} // namespace tn
