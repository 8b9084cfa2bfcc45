#pragma once

#include <QString>

namespace tn {

struct OSSConfig;
struct BlobConfig;

// Where the object-storage deployment values live. The two link makers used to carry their credentials
// in the program; they now come from the settings store (plain values) and the secret store (the access
// key secret and the account key). A value that is not stored falls back to the build's default, which
// is what the program shipped with; the secrets' defaults are build options (empty unless the build
// sets them), so no secret sits in the source.
namespace StorageSettingsKeys {
inline constexpr const char* OssAccessKeyId = "Tarnovelle.storage.oss.accessKeyId";
inline constexpr const char* OssAccessKeySecret = "Tarnovelle.storage.oss.accessKeySecret"; // secret store
inline constexpr const char* OssEndpoint = "Tarnovelle.storage.oss.endpoint";
inline constexpr const char* OssRegion = "Tarnovelle.storage.oss.region";
inline constexpr const char* OssBucket = "Tarnovelle.storage.oss.bucket";
inline constexpr const char* OssDomain = "Tarnovelle.storage.oss.domain";
inline constexpr const char* AzureAccountName = "Tarnovelle.storage.azure.accountName";
inline constexpr const char* AzureAccountKey = "Tarnovelle.storage.azure.accountKey"; // secret store
inline constexpr const char* AzureContainerName = "Tarnovelle.storage.azure.containerName";
inline constexpr const char* AzureBlobSuffix = "Tarnovelle.storage.azure.blobSuffix";
} // namespace StorageSettingsKeys

class CloudStorageSettings {
public:
    // The OSS service domain that marks an OSS part URL ("aliyuncs.com").
    static QString ossDomain();
    // The blob-service host suffix of Azure Blob Storage ("blob.core.windows.net").
    static QString blobHostSuffix();

    // The link makers' configurations. Reading them touches the secret store (possibly the keyring).
    static OSSConfig ossConfig();
    static BlobConfig blobConfig();
};

} // namespace tn
