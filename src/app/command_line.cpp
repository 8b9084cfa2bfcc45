/*
 * Turns the process arguments into one CommandLine. Help and version are answered first, with
 * their text ready to print. A non-strict pass stops there with Action::Run and no files. A strict
 * pass fails on a parse error, or sorts each positional argument into local files or refused ones.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace tn {

CommandLine CommandLine::parse(const QStringList& arguments, const QString& workingDirectory, const QString& name,
                               const QString& version, bool strict)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(name + QStringLiteral(" — links this computer with your phone."));
    // Our own help option: the toolkit's adds "--help-all", which would need the toolkit running.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
    parser.addOption(help);
    // addVersionOption registers the version option; only isSet on it is used, and the text
    // printed is built below from name and version.
    const QCommandLineOption showVersion = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files to send to the phone (the first is sent)."),
                                 QStringLiteral("[files...]"));

    CommandLine result;
    // A parse failure is acted on only after the help, version and strict checks. So help and
    // version are still answered when other arguments are unknown.
    const bool parsed = parser.parse(arguments);
    // The usage line names the program as it was called, with or without an application object.
    const QString program = arguments.isEmpty() ? name.toLower() : QFileInfo(arguments.constFirst()).fileName();
    QString helpText = parser.helpText();
    // The usage line is taken to run from "Usage: " (7 characters) to " [options]". Everything in
    // between is replaced by the program's file name: a path such as "/opt/x/tn" in arguments[0]
    // leaves "Usage: tn [options]".
    const qsizetype usageEnd = helpText.indexOf(QStringLiteral(" [options]"));
    if (helpText.startsWith(QStringLiteral("Usage: ")) && usageEnd > 0) {
        helpText.replace(7, usageEnd - 7, program);
    }
    if (parser.isSet(help)) {
        result.action = Action::ShowHelp;
        result.output = helpText;
        return result;
    }
    if (parser.isSet(showVersion)) {
        result.action = Action::ShowVersion;
        // For example, name "X" and version "1.2" give "X 1.2" and a newline.
        result.output = name + QLatin1Char(' ') + version + QLatin1Char('\n');
        return result;
    }
    if (!strict) {
        return result;
    }
    if (!parsed) {
        result.action = Action::Fail;
        // The parser's error comes first, then the full help.
        result.output = parser.errorText() + QLatin1Char('\n') + helpText;
        return result;
    }
    for (const QString& argument : parser.positionalArguments()) {
        // AssumeLocalFile makes a bare or relative path a file URL resolved against
        // workingDirectory, so "a.txt" in "/home/u" becomes the file "/home/u/a.txt". A URL with
        // another scheme is not local and lands in refused.
        const QUrl url = QUrl::fromUserInput(argument, workingDirectory, QUrl::AssumeLocalFile);
        if (url.isLocalFile()) {
            result.files << url;
        } else {
            result.refused << argument;
        }
    }
    return result;
}

} // namespace tn
