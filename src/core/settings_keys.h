#pragma once

#include "core/settings_store.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <type_traits>

namespace tn {

// One value of the user-defaults store: its key, exactly as stored, and what it reads as when it is
// absent or of another type. T is bool, int, qint64, double or QString.
template <typename T>
class SettingValue {
public:
    SettingValue(const char* key, T fallback = T{})
        : key_(key)
        , fallback_(std::move(fallback))
    {
    }

    QString key() const { return QString::fromLatin1(key_); }
    const T& fallback() const { return fallback_; }

    // The stored value when present and of type T.
    std::optional<T> stored(const SettingsStore& store = SettingsStore::shared()) const
    {
        if constexpr (std::is_same_v<T, bool>) {
            return store.optionalBool(key());
        } else if constexpr (std::is_same_v<T, int>) {
            return store.optionalInt(key());
        } else if constexpr (std::is_same_v<T, qint64>) {
            return store.optionalInt64(key());
        } else if constexpr (std::is_same_v<T, double>) {
            return store.optionalDouble(key());
        } else {
            static_assert(std::is_same_v<T, QString>, "a setting is a bool, an integer, a double or a text");
            return store.string(key());
        }
    }
    T get(const SettingsStore& store = SettingsStore::shared()) const { return stored(store).value_or(fallback_); }
    bool isStored(const SettingsStore& store = SettingsStore::shared()) const { return store.contains(key()); }
    // Returns false when the store's file could not be written.
    bool set(const T& value, SettingsStore& store = SettingsStore::shared()) const
    {
        return store.set(key(), QJsonValue(value));
    }
    bool remove(SettingsStore& store = SettingsStore::shared()) const { return store.remove(key()); }

private:
    const char* key_;
    T fallback_;
};

// The application's settings.
namespace Settings {

inline const SettingValue<QString> AccessToken{"Tarnovelle.auth.accessToken"}; // kept by SecretStore
inline const SettingValue<QString> TicketID{"Tarnovelle.auth.ticketID"};
inline const SettingValue<QString> UserID{"Tarnovelle.auth.userID"};
inline const SettingValue<qint64> UserIDSavedAt{"Tarnovelle.auth.userIDSavedAt"};
inline const SettingValue<QString> UserNickname{"Tarnovelle.auth.userNickname"};
inline const SettingValue<QString> UserAvatarURL{"Tarnovelle.auth.userAvatarURL"};
inline const SettingValue<QString> Region{"Tarnovelle.auth.region"};
inline const SettingValue<int> PreferredPort{"Tarnovelle.preferredPort"};
inline const SettingValue<bool> IsScreenshotEnabled{"Tarnovelle.isScreenshotEnabled", true};
inline const SettingValue<QString> DocumentSyncMode{"Tarnovelle.documentSyncMode"};
inline const SettingValue<bool> WorkStateSuppressionEnabled{"Tarnovelle.workStateSuppressionEnabled", true};
inline const SettingValue<QString> ScreenshotMode{"Tarnovelle.screenshotMode"};
// The folder new screenshots are looked for in, when the user set one ("~" is the home folder).
inline const SettingValue<QString> ScreenshotLocation{"Tarnovelle.screenshotLocation"};
inline const SettingValue<bool> AllowDisconnectedAutoCopy{"AllowDisconnectedAutoCopy", true};
inline const SettingValue<QString> UpdateResumeState{"Tarnovelle.update.resumeState"};

} // namespace Settings

} // namespace tn
