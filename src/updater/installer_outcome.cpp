#include "updater/installer_outcome.h"

#include <QStringDecoder>
#include <QStringList>

namespace tn {

namespace {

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

QString InstallerRun::outputText() const
{
    QStringList parts;
    for (const QByteArray* stream : {&standardError, &standardOutput}) {
        const QString text = decodedTrimmed(*stream);
        if (!text.isEmpty()) {
            parts << text;
        }
    }
    return parts.join(QLatin1Char('\n'));
}

InstallerOutcome InstallerRun::outcome() const
{
    if (normalExit && exitStatus == 0) {
        return {true, std::nullopt};
    }
    const QString text = outputText();
    if (!text.isEmpty()) {
        return {false, text};
    }
    return {false, program + QStringLiteral(" exit code ") + QString::number(exitStatus)};
}

QString InstallerRun::finishedLogLine() const
{
    const bool success = outcome().success;
    return QStringLiteral("installer 结束：success=%1, status=%2")
        .arg(success ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(exitStatus);
}

} // namespace tn
