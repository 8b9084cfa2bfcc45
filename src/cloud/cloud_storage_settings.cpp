/*
 * Defines the storage setting keys with their defaults and assembles the OSS and Azure
 * configurations from them. Plain values come from the settings store and the two secrets from the
 * shared secret store; in both cases an absent or empty stored value falls back to the default.
 * Configurations are built afresh on every call, so the next ossConfig or blobConfig call sees a
 * changed setting.
 */
#include "cloud/cloud_storage_settings.h"

#include "cloud/azure_blob_service.h"
#include "cloud/oss_service.h"
#include "core/secret_store.h"

namespace tn {

// The secrets' defaults are build options (src/cloud/CMakeLists.txt).
namespace StorageSettings {
const SettingValue<QString> OssAccessKeyId{"Tarnovelle.storage.oss.accessKeyId", QStringLiteral(TARNOVELLE_OSS_ACCESS_KEY_ID)};
const SettingValue<QString> OssAccessKeySecret{"Tarnovelle.storage.oss.accessKeySecret",
                                               QStringLiteral(TARNOVELLE_OSS_ACCESS_KEY_SECRET)};
const SettingValue<QString> OssEndpoint{"Tarnovelle.storage.oss.endpoint", QStringLiteral("oss-cn-beijing.aliyuncs.com")};
const SettingValue<QString> OssRegion{"Tarnovelle.storage.oss.region", QStringLiteral("cn-beijing")};
const SettingValue<QString> OssBucket{"Tarnovelle.storage.oss.bucket", QStringLiteral("tarnovelle-clipboard")};
const SettingValue<QString> OssDomain{"Tarnovelle.storage.oss.domain", QStringLiteral("aliyuncs.com")};
const SettingValue<QString> AzureAccountName{"Tarnovelle.storage.azure.accountName", QStringLiteral("tarnovelleclipboard")};
const SettingValue<QString> AzureAccountKey{"Tarnovelle.storage.azure.accountKey", QStringLiteral(TARNOVELLE_AZURE_ACCOUNT_KEY)};
const SettingValue<QString> AzureContainerName{"Tarnovelle.storage.azure.containerName", QStringLiteral("test")};
const SettingValue<QString> AzureBlobSuffix{"Tarnovelle.storage.azure.blobSuffix", QStringLiteral("blob.core.windows.net")};
} // namespace StorageSettings

namespace {

QString value(const SettingValue<QString>& setting)
{
    const auto stored = setting.stored();
    // An empty stored string counts as unset, so clearing a field restores the default rather than
    // leaving it blank.
    return stored && !stored->isEmpty() ? *stored : setting.fallback();
}

QString secret(const SettingValue<QString>& setting)
{
    // Secrets are looked up under the same key in the secret store only; a plain setting stored
    // under that key is never read here.
    const auto stored = SecretStore::shared().read(setting.key());
    return stored && !stored->isEmpty() ? *stored : setting.fallback();
}

} // namespace

QString CloudStorageSettings::ossDomain()
{
    return value(StorageSettings::OssDomain);
}

QString CloudStorageSettings::blobHostSuffix()
{
    return value(StorageSettings::AzureBlobSuffix);
}

OSSConfig CloudStorageSettings::ossConfig()
{
    OSSConfig config;
    config.accessKeyId = value(StorageSettings::OssAccessKeyId);
    // Only the secret goes through the secret store; the id, endpoint, region and bucket are plain
    // settings.
    config.accessKeySecret = secret(StorageSettings::OssAccessKeySecret);
    config.endpoint = value(StorageSettings::OssEndpoint);
    config.region = value(StorageSettings::OssRegion);
    config.bucket = value(StorageSettings::OssBucket);
    return config;
}

BlobConfig CloudStorageSettings::blobConfig()
{
    BlobConfig config;
    config.accountName = value(StorageSettings::AzureAccountName);
    config.accountKey = secret(StorageSettings::AzureAccountKey);
    config.containerName = value(StorageSettings::AzureContainerName);
    // Uses the same reader as FileTools' provider detection, so the suffix in signed links and the
    // suffix recognised in part URLs come from one setting.
    config.blobHostSuffix = blobHostSuffix();
    return config;
}

} // namespace tn
