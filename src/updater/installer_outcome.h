#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn {

// How an installation ended: success, or failure with what the installer said.
struct InstallerOutcome {
    bool success = false;
    std::optional<QString> message;

    bool operator==(const InstallerOutcome&) const = default;
};

// The installer process's result as the updater reports it. Each stream is decoded as UTF-8 (a stream
// that is not valid UTF-8 is dropped) and trimmed; the output text is the non-empty ones, standard error
// first, joined with one line feed. Exit status 0 after a normal exit is success; anything else is a
// failure whose message is the output text, or "<program> exit code <status>" when there is none.
struct InstallerRun {
    QString program;      // the name used in the fallback message, e.g. "pkexec"
    int exitStatus = 0;
    bool normalExit = true; // false: the process crashed or was killed
    QByteArray standardError;
    QByteArray standardOutput;

    QString outputText() const;
    InstallerOutcome outcome() const;
    // "installer 结束：success=true, status=0"
    QString finishedLogLine() const;
};

} // namespace tn
