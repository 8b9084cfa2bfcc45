/*
 * Stores secrets either in the system keyring through QtKeychain or in SettingsStore, with the
 * choice made once per process on first use and kept in backend_. Each public call takes the
 * recursive mutex and picks the backend. It then either forwards to SettingsStore or runs a
 * keychain job synchronously through runJob. Keyring reads are cached per key, absence included,
 * and write and remove update that cache, so later reads skip the round trip.
 */
#include "core/secret_store.h"

#include "core/app_logger.h"
#include "core/log_categories.h"
#include "core/settings_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace tn {

namespace {

const QString kService = QStringLiteral("Tarnovelle");
// A job still running after this many milliseconds counts as failed.
constexpr int kKeyringTimeoutMs = 3000;

// Runs one keychain job to completion on the calling thread, with a time-out.
// Returns false when the job did not finish in time.
bool runJob(QKeychain::Job* job)
{
    QEventLoop loop;
    bool finished = false;
    // Connected before start(), so a job that finishes inside start() sets finished and the loop
    // is skipped.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) {
        loop.exec();
    }
    return finished;
}

} // namespace

SecretStore& SecretStore::shared()
{
    static SecretStore store;
    return store;
}

SecretStore::Backend SecretStore::backend()
{
    std::lock_guard lock(mutex_);
    chooseBackendLocked();
    return *backend_;
}

void SecretStore::chooseBackendLocked()
{
    if (backend_) {
        return;
    }
    // The variable is checked first, and when it is set to "file" the keyring is never probed.
    if (qEnvironmentVariable("TARNOVELLE_SECRET_STORE") == QLatin1String("file")) {
        backend_ = Backend::SettingsFile;
        return;
    }
    // Probe the keyring with a read of a key that may well be absent: "not found" is a working keyring.
    auto* job = new QKeychain::ReadPasswordJob(kService);
    // Auto-delete is off so that error() can still be read after the job finishes; each job is
    // freed with deleteLater afterwards.
    job->setAutoDelete(false);
    job->setKey(QStringLiteral("Tarnovelle.probe"));
    const bool finished = runJob(job);
    // A probe that times out or fails in any other way selects the settings file. Because backend_
    // is then set, the warning is logged only once per process.
    const bool works = finished && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
    job->deleteLater();
    if (works) {
        backend_ = Backend::Keyring;
        return;
    }
    backend_ = Backend::SettingsFile;
    logWarn(LogCategory::App, QStringLiteral("系统钥匙串不可用，凭据改存于仅本用户可读的本地设置文件"));
}

std::optional<QString> SecretStore::read(const QString& key)
{
    std::lock_guard lock(mutex_);
    chooseBackendLocked();
    if (*backend_ == Backend::SettingsFile) {
        return SettingsStore::shared().string(key);
    }
    // A cached entry answers even when it records absence, without asking the keyring.
    if (auto it = cache_.find(key); it != cache_.end()) {
        return it->second;
    }
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setAutoDelete(false);
    job->setKey(key);
    std::optional<QString> value;
    // A time-out or any error gives nullopt, which is cached as well, so the key reads as absent
    // until it is written or removed.
    if (runJob(job) && job->error() == QKeychain::NoError) {
        value = job->textData();
    }
    job->deleteLater();
    cache_[key] = value;
    return value;
}

bool SecretStore::write(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    chooseBackendLocked();
    if (*backend_ == Backend::SettingsFile) {
        return SettingsStore::shared().set(key, value);
    }
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(false);
    job->setKey(key);
    job->setTextData(value);
    const bool ok = runJob(job) && job->error() == QKeychain::NoError;
    job->deleteLater();
    // A failed write caches absence for the key.
    cache_[key] = ok ? std::optional<QString>(value) : std::nullopt;
    return ok;
}

bool SecretStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    chooseBackendLocked();
    if (*backend_ == Backend::SettingsFile) {
        return SettingsStore::shared().remove(key);
    }
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setAutoDelete(false);
    job->setKey(key);
    // Deleting an entry that does not exist counts as success.
    const bool ok = runJob(job) && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
    job->deleteLater();
    // The key reads as absent from the cache afterwards, whatever the result.
    cache_[key] = std::nullopt;
    return ok;
}

} // namespace tn
