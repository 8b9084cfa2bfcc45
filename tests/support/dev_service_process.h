#pragma once

#include "support/run_tool.h"
#include "support/wait.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tn::test {

// tools/dev-service as a process of its own on a free loopback port, for the end-to-end tests.
class DevServiceProcess {
public:
    explicit DevServiceProcess(const QString& program) : program_(program)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program_, {QStringLiteral("--port"), QStringLiteral("0")});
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
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    // Everything it printed so far.
    QString output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    QString url() const { return url_; }
    // One of its remote commands ("confirm", "offer 2.0 force", …), sent by a second dev-service.
    ToolResult command(const QString& verb, const QStringList& arguments = {})
    {
        return runTool(program_, QStringList{verb} + arguments + QStringList{QStringLiteral("--port"), port_});
    }

private:
    QString program_;
    QProcess process_;
    QString output_, url_, port_;
};

} // namespace tn::test
