// bench-update-download [--smoke]
//
// The update center of this process downloads what dev-service offers, from its update check on:
//   cap        3,000 MiB without a Content-Length and without an announced size: stops at the 1 GiB limit
//   announced  3,000 MiB without a Content-Length for a package announced as 2 MiB: stops at 2 MiB
//   length     2,000 MiB whose Content-Length passes the limit: fails before the body is read
//   package    a real 512 MiB package with its size and checksum: downloaded, verified, handed over
// For each: <case>_seconds until the outcome, <case>_failure (the reason, as the card names it; "none"
// for a package handed to the installer), <case>_peak_rss_above_idle_mib (this process, against its
// resident memory before the first download) and <case>_max_stall_ms (the longest gap between the ticks
// of a 5 ms timer on the main thread). Goals: each stops at its limit, under 64 MiB above idle, stalls
// far below 100 ms. --smoke scales everything down (a 32 MiB limit, 64 MiB bodies) and judges nothing.
#include "account/service_client.h"
#include "common/proc_stats.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "platform/installer_backend.h"
#include "platform/relauncher.h"
#include "support/e2e_processes.h"
#include "updater/update_download_center.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A field of this process's status in kB ("VmRSS:", "VmHWM:").
qint64 statusKb(const char* field)
{
    return bench::statusKb(QCoreApplication::applicationPid(), field);
}

// The installer only says that it was given the package.
class NoInstaller final : public tn::InstallerBackend {
public:
    QString programName() const override { return QStringLiteral("none"); }
    void install(const QString&, std::function<void(tn::InstallerRun)> done) override
    {
        handed = true;
        tn::InstallerRun run;
        run.program = programName();
        run.exitStatus = 1;
        QTimer::singleShot(0, [done, run] { done(run); });
    }
    bool handed = false;
};

class NoRelauncher final : public tn::Relauncher {
public:
    tn::Result<void> arrange(qint64, const QString&) override { return tn::Result<void>::success(); }
};

const char* failureName(tn::UpdateFailure failure)
{
    switch (failure) {
    case tn::UpdateFailure::Unreachable: return "unreachable";
    case tn::UpdateFailure::ServerError: return "server_error";
    case tn::UpdateFailure::RedirectLoop: return "redirect_loop";
    case tn::UpdateFailure::PackageRefused: return "package_refused";
    case tn::UpdateFailure::PackageTooLarge: return "package_too_large";
    case tn::UpdateFailure::PackageWrong: return "package_wrong";
    case tn::UpdateFailure::NoSpace: return "no_space";
    case tn::UpdateFailure::CannotSave: return "cannot_save";
    case tn::UpdateFailure::InstallerMissing: return "installer_missing";
    case tn::UpdateFailure::AuthenticationRefused: return "authentication_refused";
    case tn::UpdateFailure::InstallerError: break;
    }
    return "installer_error";
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("TARNOVELLE_SECRET_STORE", "file");
    QCoreApplication app(argc, argv);
    const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
    tn::SettingsStore::installShared(tn::SettingsStore::inMemory());
    tn::SecretStore::shared().write(tn::Settings::AccessToken.key(), QStringLiteral("T-bench"));

    tn::test::DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), QStringLiteral("T-bench")});
    if (dev.url().isEmpty()) {
        std::fprintf(stderr, "dev-service did not start\n");
        return 1;
    }
    auto installer = std::make_shared<NoInstaller>();
    tn::UpdateDownloadCenter::Dependencies deps;
    deps.settings = &tn::SettingsStore::shared();
    deps.makeServiceClient = [&] {
        tn::ServiceClient::Config config = tn::ServiceClient::defaultConfig();
        config.baseUrl = QUrl(dev.url());
        return std::make_unique<tn::ServiceClient>(config);
    };
    deps.appSupport = [&] { return home.filePath(QStringLiteral("support")); };
    deps.availableBytes = [](const QString&) { return std::optional<qint64>(); };
    deps.installer = installer;
    deps.relauncher = std::make_shared<NoRelauncher>();
    deps.processId = 1;
    deps.terminate = [] {};
    const qint64 limitMiB = smoke ? 32 : 1024;
    deps.download.maxBytes = limitMiB << 20;
    tn::UpdateDownloadCenter center(deps);

    const qint64 body = smoke ? 64 : 3000;
    struct Case {
        const char* name;
        QString offer;
    };
    const Case cases[] = {
        {"cap", QStringLiteral("9.0.1 oversize=%1 nolength nosize").arg(body)},
        {"announced", QStringLiteral("9.0.2 oversize=%1 nolength").arg(body)},
        {"length", QStringLiteral("9.0.3 oversize=%1 nosize").arg(smoke ? 48 : 2000)},
        {"package", QStringLiteral("9.0.4 size=%1").arg(smoke ? 16 : 512)},
    };

    tn::test::processEvents();
    const qint64 idleKb = statusKb("VmRSS:");
    std::vector<std::pair<std::string, std::string>> figures;
    for (const Case& c : cases) {
        if (dev.command(QStringLiteral("offer"), c.offer).exitCode != 0) {
            std::fprintf(stderr, "dev-service refused the offer %s\n", qPrintable(c.offer));
            return 1;
        }
        std::optional<tn::PCUpgradeCheckResponse> offer;
        center.requestCheck(QStringLiteral("bench "), [&](tn::Result<tn::PCUpgradeCheckResponse> answer) {
            offer = answer.ok() ? answer.value() : tn::PCUpgradeCheckResponse{};
        });
        if (!tn::test::waitFor([&] { return offer.has_value(); }, 10000) || !offer->hasUpdate) {
            std::fprintf(stderr, "no offer for %s\n", c.name);
            return 1;
        }
        // The peak of this download alone (the kernel's high-water mark starts over), sampled too.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) {
            clear.write("5");
        }
        qint64 peakKb = statusKb("VmRSS:");
        qint64 maxStallNs = 0;
        QElapsedTimer tick;
        tick.start();
        QTimer sampler;
        sampler.setInterval(5);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            maxStallNs = std::max(maxStallNs, tick.nsecsElapsed() - 5'000'000);
            tick.restart();
            peakKb = std::max(peakKb, statusKb("VmRSS:"));
        });
        installer->handed = false;
        std::optional<bool> result;
        QElapsedTimer clock;
        clock.start();
        sampler.start();
        center.startDownload(offer->downloadUrl, offer->packageMd5, offer->packageSize, [&](bool ok) { result = ok; });
        tn::test::waitFor([&] { return result.has_value(); }, smoke ? 60000 : 600000);
        sampler.stop();
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        peakKb = std::max(peakKb, statusKb("VmHWM:"));
        const std::string prefix = c.name;
        figures.emplace_back(prefix + "_seconds", QString::number(seconds, 'f', 2).toStdString());
        figures.emplace_back(prefix + "_failure", !result ? "timeout" : installer->handed ? "none" : failureName(center.lastFailure));
        figures.emplace_back(prefix + "_peak_rss_above_idle_mib",
                             QString::number(static_cast<double>(peakKb - idleKb) / 1024.0, 'f', 1).toStdString());
        figures.emplace_back(prefix + "_max_stall_ms", QString::number(static_cast<double>(std::max<qint64>(maxStallNs, 0)) / 1e6, 'f', 1).toStdString());
    }
    std::printf("limit_mib=%lld\n", static_cast<long long>(limitMiB));
    for (const auto& [name, value] : figures) {
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    return 0;
}
