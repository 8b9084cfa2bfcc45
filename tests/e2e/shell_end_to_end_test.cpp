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
