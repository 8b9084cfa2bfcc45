// The application as a process: its command line, its answer to termination signals and its single
// instance, each with a home of its own and no service to reach.
#include "support/e2e_processes.h"
#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

namespace {

using tn::test::runTool;

QProcessEnvironment homeEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("TARNOVELLE_SECRET_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("TARNOVELLE_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The application running in its own home until it has bound its main window.
class App {
public:
    explicit App(const QTemporaryDir& home, const QStringList& args = {})
    {
        process_.setProcessEnvironment(homeEnvironment(home));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(TARNOVELLE_APP_BIN), args);
    }
    // Ended by SIGTERM when it still runs, and expected to quit cleanly.
    ~App()
    {
        tn::test::endAndExpectCleanExit(process_, [this] { return output(); });
    }
    bool waitFor(const QString& text, int timeoutMs = 20000)
    {
        return tn::test::waitFor([&] { return output().contains(text); }, timeoutMs);
    }
    QString output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QString output_;
};

} // namespace

TEST(ShellProcess, HelpAndVersionAnswerWithoutStartingAnything)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = homeEnvironment(home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // no display at all: nothing may need one
    process.setProcessEnvironment(env);
    for (const auto& [flag, expected] : {std::pair{"--help", "Usage: tarnovelle"}, std::pair{"--version", "Tarnovelle 1."}}) {
        process.start(QStringLiteral(TARNOVELLE_APP_BIN), {QString::fromLatin1(flag)});
        ASSERT_TRUE(process.waitForFinished(10000)) << flag;
        EXPECT_EQ(process.exitCode(), 0) << flag;
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).contains(QString::fromLatin1(expected))) << flag;
    }
    EXPECT_FALSE(QDir(home.path() + QStringLiteral("/data/Tarnovelle")).exists()); // no launch log, nothing
}

TEST(ShellProcess, EachTerminationSignalQuitsTheFirstTime)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        QTemporaryDir home;
        App app(home);
        ASSERT_TRUE(app.waitFor(QStringLiteral("已绑定主窗口代理"))) << app.output().toStdString();
        ::kill(static_cast<pid_t>(app.process().processId()), signalNumber);
        ASSERT_TRUE(tn::test::waitFor([&] { return app.process().state() == QProcess::NotRunning; })) << signalNumber;
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << signalNumber;
        EXPECT_EQ(app.process().exitCode(), 0) << signalNumber;
        const QString out = app.output();
        EXPECT_TRUE(out.contains(QStringLiteral("applicationShouldTerminate：isDownloading=false, isInstalling=false"))) << signalNumber;
        EXPECT_TRUE(out.contains(QStringLiteral("applicationWillTerminate，准备停止运行时"))) << signalNumber;
    }
}

TEST(ShellProcess, ASecondLaunchHandsItsFileToTheFirstAndEnds)
{
    QTemporaryDir home;
    App first(home);
    ASSERT_TRUE(first.waitFor(QStringLiteral("已绑定主窗口代理")));
    const QString file = home.path() + QStringLiteral("/note.txt");
    QFile(file).open(QIODevice::WriteOnly);

    QProcess second;
    second.setProcessEnvironment(homeEnvironment(home));
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(TARNOVELLE_APP_BIN), {file});
    ASSERT_TRUE(tn::test::waitFor([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAll()).contains(QStringLiteral("running already")));
    EXPECT_TRUE(first.waitFor(QStringLiteral("收到文件:") + QUrl::fromLocalFile(file).toString()));
    EXPECT_TRUE(first.waitFor(QStringLiteral("显示主窗口：title=主窗口")));
}

namespace {

// A later launch in the same home, run to its end (or its budget).
struct Launch {
    int exitCode = -1;
    bool ended = false;
    QString out;
    QString err;
};

Launch launchAgain(const QTemporaryDir& home, const std::function<void()>& meanwhile = {})
{
    QProcess process;
    process.setProcessEnvironment(homeEnvironment(home));
    process.start(QStringLiteral(TARNOVELLE_APP_BIN));
    if (meanwhile) {
        meanwhile();
    }
    Launch launch;
    launch.ended = tn::test::waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    if (!launch.ended) {
        process.terminate();
        process.waitForFinished(15000);
    }
    launch.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    launch.out = QString::fromUtf8(process.readAllStandardOutput());
    launch.err = QString::fromUtf8(process.readAllStandardError());
    return launch;
}

// What the launch logs in the home (every launch has a file of its own).
QString launchLogs(const QTemporaryDir& home)
{
    QString all;
    const QDir logs(home.path() + QStringLiteral("/data/Tarnovelle/Logs"));
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            all += QString::fromUtf8(file.readAll());
        }
    }
    return all;
}

} // namespace

// A copy that is stopped (as when it swaps or has run out of descriptors) is never joined by a second: a
// later launch ends, and once the copy runs again it answers as before.
TEST(ShellProcess, ALaunchBesideAStoppedCopyDoesNotStay)
{
    QTemporaryDir home;
    App first(home);
    ASSERT_TRUE(first.waitFor(QStringLiteral("已绑定主窗口代理")));
    const pid_t pid = static_cast<pid_t>(first.process().processId());
    // Running again at the end, also when an assertion ends the test early.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};

    // Stopped for longer than a launch waits: it ends, saying why, with an error status.
    ASSERT_EQ(first.process().state(), QProcess::Running) << first.output().right(3000).toStdString();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Launch unanswered = launchAgain(home);
    ASSERT_TRUE(unanswered.ended) << unanswered.out.toStdString();
    EXPECT_EQ(unanswered.exitCode, 1) << unanswered.out.toStdString() << "\n--- the stopped copy:\n" << first.output().right(3000).toStdString();
    EXPECT_TRUE(unanswered.err.contains(QStringLiteral("Tarnovelle is running already but does not answer"))) << unanswered.err.toStdString();
    EXPECT_TRUE(launchLogs(home).contains(QStringLiteral("已有实例在运行，但 12 秒内没有应答，本次启动结束")));
    EXPECT_FALSE(unanswered.out.contains(QStringLiteral("已绑定主窗口代理")));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    // Stopped for 8 s while a launch waits: that launch ends too, answered or not.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Launch waited = launchAgain(home, [pid] {
        tn::test::waitFor([] { return false; }, 8000);
        ::kill(pid, SIGCONT);
    });
    ASSERT_TRUE(waited.ended) << waited.out.toStdString();
    EXPECT_TRUE(waited.exitCode == 0 || waited.exitCode == 1) << waited.exitCode;
    EXPECT_FALSE(waited.out.contains(QStringLiteral("已绑定主窗口代理")));

    const Launch later = launchAgain(home);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_TRUE(later.out.contains(QStringLiteral("running already"))) << later.out.toStdString();
    EXPECT_TRUE(first.waitFor(QStringLiteral("显示主窗口：title=主窗口")));
}

TEST(ShellProcess, TwoLaunchesAtOnceStartOneCopy)
{
    QTemporaryDir home;
    App a(home);
    App b(home);
    ASSERT_TRUE(tn::test::waitFor([&] {
        return a.process().state() == QProcess::NotRunning || b.process().state() == QProcess::NotRunning;
    }, 60000));
    App& ended = a.process().state() == QProcess::NotRunning ? a : b;
    App& running = &ended == &a ? b : a;
    EXPECT_TRUE(ended.output().contains(QStringLiteral("running already"))) << ended.output().toStdString();
    // The copy that runs shows its window for the launch that handed over.
    EXPECT_TRUE(running.waitFor(QStringLiteral("显示主窗口：title=主窗口"))) << running.output().toStdString();
    EXPECT_EQ(running.process().state(), QProcess::Running);
}
