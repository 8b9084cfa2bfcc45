/*
 * Keeps the settings JSON object in memory behind a mutex and mirrors every change to its file.
 * Reads go through object(), which copies one value out under the lock, and the typed readers
 * convert from that copy. set() and remove() change values_ and then rewrite the whole file
 * through saveLocked(), which records in dirty_ whether the file now lags behind. The process-wide
 * store is made lazily by shared() and can be swapped by installShared(); both guard the one slot
 * with sharedMutex.
 */
#include "core/settings_store.h"

#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace tn {

namespace {
// Guards only the process-wide slot; each store's values have their own mutex_.
std::mutex sharedMutex;
std::shared_ptr<SettingsStore>& sharedSlot()
{
    static std::shared_ptr<SettingsStore> slot;
    return slot;
}
} // namespace

SettingsStore::SettingsStore(QString filePath)
    : filePath_(std::move(filePath))
{
    // A missing or unreadable file, or one whose top level is not a JSON object, leaves values_
    // empty and reports nothing.
    QFile file(filePath_);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (doc.isObject()) {
            values_ = doc.object();
        }
    }
}

std::shared_ptr<SettingsStore> SettingsStore::inMemory()
{
    // Uses new rather than make_shared because the no-argument constructor is private and
    // make_shared cannot reach it.
    return std::shared_ptr<SettingsStore>(new SettingsStore());
}

QString SettingsStore::defaultFilePath()
{
    return AppPaths::configDir() + QStringLiteral("/defaults.json");
}

SettingsStore& SettingsStore::shared()
{
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    // Made on first use, reading the file at defaultFilePath() then.
    if (!slot) {
        slot = std::make_shared<SettingsStore>(defaultFilePath());
    }
    return *slot;
}

std::shared_ptr<SettingsStore> SettingsStore::installShared(std::shared_ptr<SettingsStore> store)
{
    std::lock_guard lock(sharedMutex);
    return std::exchange(sharedSlot(), std::move(store));
}

bool SettingsStore::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

std::optional<QJsonValue> SettingsStore::object(const QString& key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) {
        return std::nullopt;
    }
    return it.value();
}

std::optional<bool> SettingsStore::optionalBool(const QString& key) const
{
    const auto v = object(key);
    if (!v) {
        return std::nullopt;
    }
    if (v->isBool()) {
        return v->toBool();
    }
    // A number reads as true when non-zero: 0 gives false and 2.5 gives true. Strings and other
    // types read as absent.
    if (v->isDouble()) {
        return v->toDouble() != 0.0;
    }
    return std::nullopt;
}

bool SettingsStore::boolValue(const QString& key) const
{
    return optionalBool(key).value_or(false);
}

std::optional<qint64> SettingsStore::optionalInt64(const QString& key) const
{
    const auto v = object(key);
    if (!v || !v->isDouble()) {
        return std::nullopt;
    }
    // Qt keeps integers read from JSON as 64-bit integers; toInteger() refuses fractions.
    const QVariant var = v->toVariant();
    // Integer-typed values convert directly. Otherwise the double must be finite and whole: 3.0
    // gives 3, while 2.5 and 1e20 give nothing.
    if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int) {
        return var.toLongLong();
    }
    const double d = v->toDouble();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) {
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<int> SettingsStore::optionalInt(const QString& key) const
{
    const auto v = optionalInt64(key);
    // Values outside int's range read as absent rather than wrapping: 3000000000 gives nothing.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

std::optional<double> SettingsStore::optionalDouble(const QString& key) const
{
    const auto v = object(key);
    if (!v || !v->isDouble()) {
        return std::nullopt;
    }
    return v->toDouble();
}

std::optional<QString> SettingsStore::string(const QString& key) const
{
    const auto v = object(key);
    if (!v || !v->isString()) {
        return std::nullopt;
    }
    return v->toString();
}

bool SettingsStore::set(const QString& key, const QJsonValue& value)
{
    std::lock_guard lock(mutex_);
    // The same value again is no change: no write, which waits for the disk (the launch sets some keys to
    // the values they already have).
    if (const auto it = values_.constFind(key); !dirty_ && it != values_.constEnd() && it.value() == value) {
        return true;
    }
    values_.insert(key, value);
    return saveLocked();
}

bool SettingsStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    // Removing an absent key is no change either, unless a failed write is still pending.
    if (!dirty_ && !values_.contains(key)) {
        return true;
    }
    values_.remove(key);
    return saveLocked();
}

bool SettingsStore::saveLocked()
{
    // dirty_ stays set until a write succeeds, so each later set() or remove() rewrites the file,
    // even for an unchanged value.
    dirty_ = !writeLocked();
    return !dirty_;
}

bool SettingsStore::writeLocked() const
{
    // The in-memory store counts as always saved.
    if (filePath_.isEmpty()) {
        return true;
    }
    AppPaths::ensurePrivateDir(QFileInfo(filePath_).absolutePath());
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The temporary file gets owner-only permissions before the values go in. After commit()
    // replaces the target, the permissions are set again on the final path.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(values_).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        return false;
    }
    QFile::setPermissions(filePath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace tn
