#pragma once

#include "support/wait.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tn::test {

struct ToolResult {
    int exitCode = -1; // -1 when the program crashed, was killed or did not finish in time
    QString output;    // standard output and standard error, merged
};

// Runs a program to its end while this process keeps serving its own event loop (a test may be the
// other side of what the program talks to). A program still running after the time-out is killed.
inline ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 15000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// Drives the pointer and the keyboard of the test's X11 display (through XTest); false when xdotool failed.
inline bool xdotool(const QStringList& args)
{
    return runTool(QStringLiteral("xdotool"), args).exitCode == 0;
}

} // namespace tn::test
