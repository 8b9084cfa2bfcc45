// bench-changelog [--smoke]
//
// 1. The changelog renderer (inlineMarkdownHtml) on inputs that once made its time grow with the square
//    of their length: 200,000 "*a", and 300 KB each of "*a", "*_~a", "_a " then " a_", "[", "[](" and a
//    plain changelog: render_<input>_ms.
// 2. The optional-update card built and drawn, offscreen, with a 300 KB changelog of "*a", of Chinese
//    text and of short lines: card_build_<input>_ms.
// 3. The application, started offscreen and signed in against dev-service, which offers an update with a
//    300 KB "*a" changelog: its single-instance socket is asked every 20 ms from the start until some
//    seconds after the update check answered (the card is then shown): app_answer_max_ms,
//    app_answer_p99_ms, app_answer_max_after_offer_ms, app_probes, app_card_offered (1: the check
//    answered with the offer).
// Goals: the renderer linear (300 KB in well under a second), the application answering within 100 ms
// throughout. --smoke uses 20 KB inputs and a short watch; it judges nothing.
#include "core/settings_store.h"
#include "platform/qt/instance_channel.h"
#include "support/e2e_processes.h"
#include "ui/update/update_cards.h"
#include "updater/changelog_text.h"
#include "updater/update_download_center.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString repeatedTo(const char* piece, qsizetype size)
{
    const QString p = QString::fromUtf8(piece);
    return p.repeated(std::max<qsizetype>(1, size / p.size()));
}

double renderMs(const QString& markdown)
{
    QElapsedTimer clock;
    clock.start();
    const QString html = tn::inlineMarkdownHtml(markdown);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (html.isEmpty()) {
        std::fprintf(stderr, "empty rendering\n");
    }
    return ms;
}

double cardBuildMs(const QString& changelog)
{
    QTemporaryDir home;
    tn::UpdateDownloadCenter::Dependencies deps;
    deps.appSupport = [&] { return home.path(); };
    deps.terminate = [] {};
    tn::UpdateDownloadCenter center(deps);
    QWidget window;
    window.resize(800, 600);
    tn::UpdateCards cards({center, [] {}});
    cards.attach(&window);
    window.show();
    QCoreApplication::processEvents();
    // As a check's answer brings it: the offer arrives, then its card is shown, built and drawn.
    QElapsedTimer clock;
    clock.start();
    center.pendingVersion = QStringLiteral("9.9.9");
    center.pendingChangelog = changelog;
    center.showOptionalUpdate.set(true);
    QCoreApplication::processEvents();
    window.grab();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// One request on the application's single-instance socket, as a later launch makes it, answered on its
// main thread: the time until its "ok", or -1 when none came within 5 s.
double probe(const QString& socketPath)
{
    tn::InstanceChannel launch(socketPath);
    QElapsedTimer clock;
    clock.start();
    return launch.forward({}, 5000) ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1;
}

struct AppFigures {
    double maxMs = -1;
    double maxAfterOfferMs = -1;
    double p99Ms = -1;
    int probes = 0;
    bool offered = false;
};

AppFigures watchApplication(int changelogKB, int watchMsAfterOffer)
{
    AppFigures figures;
    tn::test::DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), QStringLiteral("T-bench")});
    if (dev.url().isEmpty() || dev.command(QStringLiteral("offer"), QStringLiteral("9.9.9 changelog=%1").arg(changelogKB)).exitCode != 0) {
        std::fprintf(stderr, "dev-service did not start\n");
        return figures;
    }
    tn::test::AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), QStringLiteral("T-bench"), dev.url(), {},
                             [](const QString&, QProcessEnvironment& env) {
                                 env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                             });

    QString socketPath;
    std::vector<double> answers;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QElapsedTimer sinceOffer;
    while (sinceStart.elapsed() < 30000 && (!sinceOffer.isValid() || sinceOffer.elapsed() < watchMsAfterOffer)) {
        QCoreApplication::processEvents(); // the application's output comes in
        const QString output = app.output();
        if (!sinceOffer.isValid() && output.contains(QStringLiteral("hhh ")) && output.contains(QStringLiteral("9.9.9"))) {
            figures.offered = true;
            sinceOffer.start();
        }
        if (socketPath.isEmpty()) {
            socketPath = app.instanceSocket();
        }
        if (!socketPath.isEmpty()) {
            const double answered = probe(socketPath);
            const double ms = answered < 0 ? 5000 : answered;
            answers.push_back(ms);
            if (sinceOffer.isValid()) {
                figures.maxAfterOfferMs = std::max(figures.maxAfterOfferMs, ms);
            }
        }
        QThread::msleep(20);
    }
    if (!figures.offered) {
        std::fprintf(stderr, "the application never received the offer:\n%s\n", app.output().right(2000).toUtf8().constData());
    }
    figures.probes = static_cast<int>(answers.size());
    if (!answers.empty()) {
        std::sort(answers.begin(), answers.end());
        figures.maxMs = answers.back();
        figures.p99Ms = answers[std::min(answers.size() - 1, answers.size() * 99 / 100)];
    }
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home; // the card's center and settings never touch the user's folders
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    tn::SettingsStore::installShared(tn::SettingsStore::inMemory());
    const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
    const qsizetype size = smoke ? 20 * 1000 : 300 * 1000;

    const std::pair<const char*, QString> inputs[] = {
        {"star_a_200k", QStringLiteral("*a").repeated(smoke ? 10000 : 200000)},
        {"star_a", repeatedTo("*a", size)},
        {"star_underscore_tilde_a", repeatedTo("*_~a", size)},
        {"underscore_open_then_close", repeatedTo("_a ", size / 2) + repeatedTo(" a_", size / 2)},
        {"bracket", repeatedTo("[", size)},
        {"bracket_paren", repeatedTo("[](", size)},
        {"plain_changelog", repeatedTo("1. 修复 **崩溃** 问题，优化 `局域网` 连接速度，详见 [说明](https://example.com/a)\n", size)},
    };
    std::vector<std::pair<std::string, double>> figures;
    for (const auto& [name, markdown] : inputs) {
        figures.emplace_back(std::string("render_") + name + "_ms", renderMs(markdown));
    }
    figures.emplace_back("card_build_star_a_ms", cardBuildMs(repeatedTo("*a", 300 * 1000)));
    figures.emplace_back("card_build_cjk_ms", cardBuildMs(repeatedTo("修复了一个在特定网络环境下连接手机失败的问题 ", 300 * 1000)));
    figures.emplace_back("card_build_lines_ms", cardBuildMs(repeatedTo("a\n", 300 * 1000)));
    const AppFigures appFigures = watchApplication(smoke ? 20 : 300, smoke ? 1500 : 10000);

    for (const auto& [name, value] : figures) {
        std::printf("%s=%.1f\n", name.c_str(), value);
    }
    std::printf("app_answer_max_ms=%.1f\n", appFigures.maxMs);
    std::printf("app_answer_p99_ms=%.1f\n", appFigures.p99Ms);
    std::printf("app_answer_max_after_offer_ms=%.1f\n", appFigures.maxAfterOfferMs);
    std::printf("app_probes=%d\n", appFigures.probes);
    std::printf("app_card_offered=%d\n", appFigures.offered ? 1 : 0);
    return 0;
}
