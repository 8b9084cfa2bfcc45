#pragma once

#include "core/settings_keys.h"

#include <QString>

namespace tn {

struct OSSConfig;
struct BlobConfig;

// The object-storage deployment values: plain values in the settings store, the access key secret and
// the account key in the secret store. A value that is absent or empty reads as the build's default; the
// secrets' defaults are build options, empty unless the build sets them, so no secret sits in the source.
namespace StorageSettings {
extern const SettingValue<QString> OssAccessKeyId;
extern const SettingValue<QString> OssAccessKeySecret; // secret store
extern const SettingValue<QString> OssEndpoint;
extern const SettingValue<QString> OssRegion;
extern const SettingValue<QString> OssBucket;
extern const SettingValue<QString> OssDomain;
extern const SettingValue<QString> AzureAccountName;
extern const SettingValue<QString> AzureAccountKey; // secret store
extern const SettingValue<QString> AzureContainerName;
extern const SettingValue<QString> AzureBlobSuffix;
} // namespace StorageSettings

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
