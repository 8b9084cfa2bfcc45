/*
 * Checks how CommandLine::parse turns arguments into an action, a file list, refused entries and
 * output text. Help and version end with their text before anything runs. Local paths and file
 * URLs become file URLs, relative ones resolved against the given home directory, and other URLs
 * are refused. An unknown option fails in strict mode, while the toolkit's own "-platform" option
 * and its value pass when not strict.
 */
#include "app/command_line.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;
using Action = CommandLine::Action;

namespace {
// Prepends a program path as the first argument and passes "/home/u" as the base, so "a.png"
// resolves to /home/u/a.png. Strict mode is on unless a caller says otherwise.
CommandLine parse(const QStringList& args, bool strict = true)
{
    return CommandLine::parse(QStringList{QStringLiteral("/usr/bin/tarnovelle")} + args, QStringLiteral("/home/u"),
                              QStringLiteral("Tarnovelle"), QStringLiteral("1.2.3"), strict);
}
} // namespace

// Both help flags and the version flag act the same in strict and non-strict mode. Help wins even
// when a file follows it.
TEST(CommandLine, HelpAndVersionPrintAndEndBeforeAnythingStarts)
{
    for (const bool strict : {false, true}) {
        for (const char* flag : {"--help", "-h"}) {
            const CommandLine help = parse({QString::fromLatin1(flag), QStringLiteral("x.png")}, strict);
            EXPECT_EQ(help.action, Action::ShowHelp);
            EXPECT_TRUE(help.output.contains(QStringLiteral("Usage: tarnovelle"))) << help.output.toStdString();
            EXPECT_TRUE(help.output.contains(QStringLiteral("--version")));
        }
        const CommandLine version = parse({QStringLiteral("--version")}, strict);
        EXPECT_EQ(version.action, Action::ShowVersion);
        EXPECT_EQ(version.output, QStringLiteral("Tarnovelle 1.2.3\n"));
    }
}

TEST(CommandLine, TakesLocalFilesInOrderAndRefusesOtherAddresses)
{
    const CommandLine line = parse({QStringLiteral("a.png"), QStringLiteral("/tmp/b.pdf"), QStringLiteral("file:///tmp/c d.txt"),
                                    QStringLiteral("https://example.com/x.png")});
    EXPECT_EQ(line.action, Action::Run);
    EXPECT_EQ(line.files, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/u/a.png")),
                                       QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf")),
                                       QUrl::fromLocalFile(QStringLiteral("/tmp/c d.txt"))}));
    EXPECT_EQ(line.refused, QStringList{QStringLiteral("https://example.com/x.png")});
    EXPECT_TRUE(parse({}).files.isEmpty());
}

TEST(CommandLine, UnknownOptionsFailOnlyOnceTheToolkitHasTakenItsOwn)
{
    const CommandLine early = parse({QStringLiteral("-platform"), QStringLiteral("offscreen")}, false);
    EXPECT_EQ(early.action, Action::Run);
    EXPECT_TRUE(early.files.isEmpty()); // "offscreen" is no file

    const CommandLine late = parse({QStringLiteral("--frobnicate")});
    EXPECT_EQ(late.action, Action::Fail);
    EXPECT_TRUE(late.output.contains(QStringLiteral("frobnicate")));
}
