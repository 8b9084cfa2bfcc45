/*
 * Turns the record of one installer run into what the updater reports: the decoded output text, a
 * success-or-message outcome, the failure kind and short detail shown to the user, and a one-line
 * log summary. Each function reads only the InstallerRun it is given. installerOutcome and
 * installerFailure both start from the same per-stream UTF-8 decoding, and the log line takes its
 * success flag from installerOutcome.
 */
#include "updater/installer_outcome.h"

#include <QStringDecoder>
#include <QStringList>

namespace tn {

namespace {

// Returns an empty string when the bytes are not valid UTF-8, so callers treat an undecodable
// stream exactly like a silent one; a fresh decoder per call keeps one stream's state from leaking
// into the next.
QString decodedTrimmed(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {};
    }
    return text.trimmed();
}

} // namespace

QString installerOutputText(const InstallerRun& run)
{
    QStringList parts;
    // Standard error is visited first, so when both streams have text the result reads "err" then
    // a line feed then "out".
    for (const QByteArray* stream : {&run.standardError, &run.standardOutput}) {
        const QString text = decodedTrimmed(*stream);
        if (!text.isEmpty()) {
            parts << text;
        }
    }
    return parts.join(QLatin1Char('\n'));
}

InstallerOutcome installerOutcome(const InstallerRun& run)
{
    if (!run.launched) {
        return {false, run.launchError};
    }
    // Both conditions are needed: a run that did not exit normally fails even when its status
    // happens to be 0.
    if (run.normalExit && run.exitStatus == 0) {
        return {true, std::nullopt};
    }
    const QString text = installerOutputText(run);
    if (!text.isEmpty()) {
        return {false, text};
    }
    return {false, run.program + QStringLiteral(" exit code ") + QString::number(run.exitStatus)};
}

InstallerFailure installerFailure(const InstallerRun& run)
{
    if (!run.launched) {
        return {UpdateFailure::InstallerMissing, {}};
    }
    // pkexec: 126 when the authentication dialog was dismissed, 127 when authorization was not obtained.
    if (run.normalExit && (run.exitStatus == 126 || run.exitStatus == 127)) {
        return {UpdateFailure::AuthenticationRefused, {}};
    }
    // The last line of its error stream, else of its output.
    QString last;
    // The loop stops at the first stream that has any non-empty line, so standard output is
    // consulted only when standard error has none.
    for (const QByteArray* stream : {&run.standardError, &run.standardOutput}) {
        const QStringList lines = decodedTrimmed(*stream).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty()) {
            last = lines.last().trimmed();
            break;
        }
    }
    // Worked example: a 200-character line becomes its first 159 characters plus one ellipsis
    // character, 160 in all; a 160-character line is kept whole.
    constexpr qsizetype kMaxDetail = 160;
    if (last.size() > kMaxDetail) {
        last = last.left(kMaxDetail - 1) + QStringLiteral("…");
    }
    return {UpdateFailure::InstallerError, last};
}

QString installerFinishedLogLine(const InstallerRun& run)
{
    // The flag comes from installerOutcome, so an abnormal exit with status 0 is logged as
    // success=false.
    return QStringLiteral("installer 结束：success=%1, status=%2")
        .arg(installerOutcome(run).success ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(run.exitStatus);
}

} // namespace tn
