#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tn {

// The user-defaults store: a typed JSON object kept in one file (or only in memory, for tests).
// Values keep their JSON types across a reload: bool, integer, double, string.
class SettingsStore {
public:
    // File-backed store; the file is read once here and rewritten atomically (mode 0600) on every change.
    explicit SettingsStore(QString filePath);
    // In-memory store: nothing is read or written.
    static std::shared_ptr<SettingsStore> inMemory();

    // The store of the running application: $XDG_CONFIG_HOME/Tarnovelle/defaults.json.
    static SettingsStore& shared();
    // Replaces the shared store (tests); returns the previous one.
    static std::shared_ptr<SettingsStore> installShared(std::shared_ptr<SettingsStore> store);
    static QString defaultFilePath();

    bool contains(const QString& key) const;
    std::optional<QJsonValue> object(const QString& key) const;
    // false when absent or not a boolean (numbers convert: non-zero is true).
    bool boolValue(const QString& key) const;
    std::optional<bool> optionalBool(const QString& key) const;
    // A number that converts to an integer without loss.
    std::optional<int> optionalInt(const QString& key) const;
    std::optional<qint64> optionalInt64(const QString& key) const;
    std::optional<double> optionalDouble(const QString& key) const;
    std::optional<QString> string(const QString& key) const;

    // Returns false when the file could not be written (the value is kept in memory all the same). Setting
    // the value a key already has writes nothing, unless an earlier write failed.
    bool set(const QString& key, const QJsonValue& value);
    bool remove(const QString& key);

    QString filePath() const { return filePath_; }

private:
    SettingsStore() = default;
    bool saveLocked();
    bool writeLocked() const;

    QString filePath_; // empty for the in-memory store
    mutable std::mutex mutex_;
    QJsonObject values_;
    bool dirty_ = false; // the last write failed: the file lags behind values_
};

} // namespace tn
