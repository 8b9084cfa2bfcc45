#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tn {

// The application's command line: "--help", "--version" and the files to open.
struct CommandLine {
    enum class Action {
        Run,         // start the application with `files`
        ShowHelp,    // print `output` to standard output and end with 0
        ShowVersion, // print `output` to standard output and end with 0
        Fail,        // print `output` to standard error and end with 2
    };

    Action action = Action::Run;
    QString output;
    // The local files given, in order.
    QList<QUrl> files;
    // Arguments that name no local file (another scheme); they are refused.
    QStringList refused;

    // arguments[0] is the program. Relative paths are taken from workingDirectory. With strict false
    // only "--help" and "--version" are looked for (the toolkit's own options are still among the
    // arguments then) and no files are taken; with strict true an unknown option fails.
    static CommandLine parse(const QStringList& arguments, const QString& workingDirectory, const QString& name,
                             const QString& version, bool strict);
};

} // namespace tn
