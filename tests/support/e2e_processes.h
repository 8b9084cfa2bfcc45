#pragma once

// The built programs as the end-to-end tests run them: the application in a home of its own,
// dev-service and phone-sim. Each is ended (by its own process id) when the object goes.

#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <functional>
#include <optional>

namespace tn::test {

// A UDP port free on this machine right now, for a discovery responder of the test's own: a copy of the
// application that the user runs on the same machine holds the usual one.
inline int freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::AnyIPv4, 0);
    return socket.localPort();
}

// The application has ended: normally, with status 0, and none of its document workers reported on its
// standard error (a sanitizer's report among it) or ended unclean of its own.
inline void expectCleanExit(QProcess& process, const std::function<QString()>& output)
{
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the application crashed\n" << output().right(3000).toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output().right(3000).toStdString();
    static const QRegularExpression workerReport(QStringLiteral("^.*\\[文档提取\\] (提取进程的错误输出|提取进程异常结束)：.*$"),
                                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch report = workerReport.match(output());
    EXPECT_FALSE(report.hasMatch()) << report.captured(0).left(3000).toStdString();
}

// Ends the application by SIGTERM, as the system does, and expects it to quit cleanly with status 0:
// a crash at quit fails the test. An application that has already ended is held to the same: one that
// died during the test (a crash, a sanitizer's report) fails it, whether or not the test still needed
// it. output gives what the application printed, for the failure message.
inline void endAndExpectCleanExit(QProcess& process, const std::function<QString()>& output)
{
    if (process.state() == QProcess::NotRunning) {
        if (process.error() == QProcess::FailedToStart) {
            ADD_FAILURE() << "the application did not start: " << process.errorString().toStdString();
            return;
        }
        expectCleanExit(process, output);
        return;
    }
    process.terminate();
    if (!process.waitForFinished(15000)) {
        ADD_FAILURE() << "the application did not quit within 15 s of SIGTERM\n" << output().right(3000).toStdString();
        process.kill();
        process.waitForFinished(3000);
        return;
    }
    expectCleanExit(process, output);
}

// dev-service serving on a free loopback port.
class DevServiceProcess {
public:
    explicit DevServiceProcess(const QString& program, const QStringList& extraArgs = {})
        : program_(program)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extraArgs);
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))"));
        waitFor([&] {
            const auto m = listening.match(output());
            if (m.hasMatch()) {
                url_ = m.captured(1);
                port_ = m.captured(2);
            }
            return m.hasMatch();
        });
    }
    ~DevServiceProcess()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    QString output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    QString url() const { return url_; }
    // A remote command ("scan", "confirm", "phone online", …) to this dev-service.
    ToolResult command(const QString& verb, const QString& argument = {})
    {
        QStringList args{verb};
        if (!argument.isEmpty()) {
            args << argument;
        }
        return runTool(program_, args + QStringList{QStringLiteral("--port"), port_});
    }

private:
    QString program_;
    QProcess process_;
    QString output_, url_, port_;
};

// The application in a home of its own (settings, data and runtime folders), on the X11 display, signed
// in when a token is given, with any further settings of its defaults file. It answers discovery on a
// port of its own (discoveryPort()) and runs in the C locale, as in a container that sets none: what it
// shows, names and logs must come out whole there too. A test that wants another session gives `prepare`,
// which gets the home folder (its settings in <home>/config) and the environment just before the start.
class AppProcess {
public:
    using Prepare = std::function<void(const QString& home, QProcessEnvironment& environment)>;

    AppProcess(const QString& program, const std::optional<QString>& token, const QString& serviceUrl = {},
               const QJsonObject& settings = {}, const Prepare& prepare = {})
    {
        const QString config = home_.path() + QStringLiteral("/config/Tarnovelle");
        QDir().mkpath(config);
        QJsonObject defaults = settings;
        if (token) {
            defaults.insert(QStringLiteral("Tarnovelle.auth.accessToken"), *token);
            defaults.insert(QStringLiteral("Tarnovelle.auth.userID"), QStringLiteral("U-e2e"));
        }
        QFile file(config + QStringLiteral("/defaults.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(defaults).toJson());
        file.close();
        const QString runtime = home_.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TARNOVELLE_SECRET_STORE"), QStringLiteral("file"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TARNOVELLE_DISCOVERY_PORT"), QString::number(discoveryPort_));
        for (const QString& name : env.keys()) {
            if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_"))) {
                env.remove(name);
            }
        }
        if (!serviceUrl.isEmpty()) {
            env.insert(QStringLiteral("TARNOVELLE_SERVICE_URL"), serviceUrl);
        }
        if (prepare) {
            prepare(home_.path(), env);
        }
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, {});
    }
    // Ends the application, when it still runs, and expects a clean exit.
    ~AppProcess() { end(); }
    void end()
    {
        endAndExpectCleanExit(process_, [this] { return output(); });
    }
    QProcess& process() { return process_; }

    // The LAN server's port, once the application has logged that it listens. Only a guard against a hang:
    // on a loaded machine the launch is slow, and a port another copy holds costs a try on the next one.
    int waitForServerPort()
    {
        static const QRegularExpression started(QStringLiteral("主服务启动成功，监听端口：(\\d+)"));
        int port = 0;
        waitFor(
            [&] {
                const auto match = started.match(output());
                port = match.hasMatch() ? match.captured(1).toInt() : 0;
                return port > 0;
            },
            60000);
        return port;
    }
    bool waitForOutput(const QString& text, int timeoutMs = 30000)
    {
        return waitFor([&] { return output().contains(text); }, timeoutMs);
    }
    QString output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    // The UDP port its discovery responder answers on (phone-sim's --discovery-port).
    int discoveryPort() const { return discoveryPort_; }
    // The socket on which a later launch reaches this one, once it listens.
    QString instanceSocket() const
    {
        const QString folder = home_.path() + QStringLiteral("/runtime/tarnovelle-instance");
        const QStringList names = QDir(folder).entryList({QStringLiteral("instance-*")}, QDir::System);
        return names.isEmpty() ? QString() : folder + QLatin1Char('/') + names.first();
    }
    // The private store of the files the application writes for a send.
    QString privateStore() const { return home_.path() + QStringLiteral("/runtime/tarnovelle"); }

private:
    QTemporaryDir home_;
    int discoveryPort_ = freeUdpPort();
    QProcess process_;
    QString output_;
};

// A tray host (the fake StatusNotifierWatcher) on the session bus, so that the application's tray item
// and menu exist.
class TrayHostProcess {
public:
    explicit TrayHostProcess(const QString& program)
    {
        process_.start(program, {});
        ready_ = process_.waitForReadyRead(10000);
    }
    ~TrayHostProcess()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

// Where the shown top-level window whose title begins with `title` is on the X11 screen; an invalid
// rectangle when there is none.
inline QRect windowGeometry(const QString& title)
{
    const QString out = runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QLatin1Char('^') + title,
                                                            QStringLiteral("getwindowgeometry")})
                            .output;
    static const QRegularExpression position(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const auto m = position.match(out);
    return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
                        : QRect();
}

// phone-sim connected to the application, saving the files it receives; reports what it printed.
class PhoneProcess {
public:
    PhoneProcess(const QString& program, int port, const QString& folder, const QString& textToSend = {})
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--port"), QString::number(port), QStringLiteral("--receive-dir"), folder,
                         QStringLiteral("--wait"), QStringLiteral("120")};
        if (!textToSend.isEmpty()) {
            args << QStringLiteral("--text") << textToSend;
        }
        process_.start(program, args);
    }
    ~PhoneProcess()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    QString output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    bool waitFor(const QString& text, int timeoutMs = 30000)
    {
        return tn::test::waitFor([&] { return output().contains(text); }, timeoutMs);
    }
    // The path of the received file whose name matches, once the phone has it.
    QString waitForFile(const QRegularExpression& name)
    {
        QString path;
        tn::test::waitFor(
            [&] {
                static const QRegularExpression line(QStringLiteral("file: (.+?) \\d+ bytes -> (.+)"));
                for (auto it = line.globalMatch(output()); it.hasNext();) {
                    const auto m = it.next();
                    if (name.match(m.captured(1)).hasMatch()) {
                        path = m.captured(2).trimmed();
                    }
                }
                return !path.isEmpty();
            },
            30000);
        return path;
    }

private:
    QProcess process_;
    QString output_;
};

} // namespace tn::test
