#pragma once

#include "platform/installer_backend.h"
#include "updater/update_presentation.h"

#include <QString>

#include <optional>

namespace tn {

// How an installation ended: success, or failure with what the installer said.
struct InstallerOutcome {
    bool success = false;
    std::optional<QString> message;

    bool operator==(const InstallerOutcome&) const = default;
};

// The installer's output as the updater reports it: each stream decoded as UTF-8 (a stream that is not
// valid UTF-8 is dropped) and trimmed; the non-empty ones, standard error first, joined with a line feed.
QString installerOutputText(const InstallerRun& run);

// Exit status 0 after a normal exit is success; anything else is a failure whose message is the output
// text, or "<program> exit code <status>" when there is none. A program that could not be launched fails
// with the launch error.
InstallerOutcome installerOutcome(const InstallerRun& run);

// What the user is told of a failed installation: the installer could not be started; the
// administrator's authentication was refused or dismissed (pkexec's exit statuses 127 and 126); or the
// package manager failed, with the last line of its error stream (else of its output; at most 160
// characters) as the detail.
struct InstallerFailure {
    UpdateFailure kind = UpdateFailure::InstallerError;
    QString detail;
};
InstallerFailure installerFailure(const InstallerRun& run);

// "installer 结束：success=true, status=0"
QString installerFinishedLogLine(const InstallerRun& run);

} // namespace tn
