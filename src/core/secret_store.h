#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tn {

// Secrets (the access token) live in the desktop keyring when one answers; otherwise in the
// private settings file (mode 0600) under their own key, with one warning per launch.
// TARNOVELLE_SECRET_STORE=file forces the settings file (tests, CI, headless runs).
class SecretStore {
public:
    enum class Backend { Keyring, SettingsFile };

    static SecretStore& shared();

    std::optional<QString> read(const QString& key);
    bool write(const QString& key, const QString& value);
    bool remove(const QString& key);

    Backend backend();

private:
    SecretStore() = default;
    void chooseBackendLocked();

    std::recursive_mutex mutex_; // recursive: a keyring job runs a nested event loop
    std::optional<Backend> backend_;
    std::map<QString, std::optional<QString>> cache_; // keyring reads are D-Bus round trips
};

} // namespace tn
