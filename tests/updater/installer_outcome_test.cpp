/*
 * Checks how a finished installer run becomes an outcome and a log line. The outcome is a success
 * flag plus an optional failure detail. The test walks a table of exit statuses, exit kinds and
 * output streams, then checks a run that never launched.
 */
#include "updater/installer_outcome.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(InstallerOutcome, MapsStatusAndOutputAsTheUpdaterReportsThem)
{
    struct Case {
        int status;
        bool normalExit;
        QByteArray err, out;
        InstallerOutcome expected;
        const char* finished;
    };
    // Detail is trimmed stderr, joined to trimmed stdout when both have text. Stderr that is not
    // valid UTF-8 is dropped. Output that is blank after trimming counts as nothing. With no text
    // at all, or after an abnormal exit even at status 0, the detail names the program and its
    // exit code. Stderr after a success is ignored.
    const Case cases[] = {
        {0, true, "", "", {true, std::nullopt}, "installer 结束：success=true, status=0"},
        {0, true, "warning\n", "Setting up app", {true, std::nullopt}, "installer 结束：success=true, status=0"},
        {1, true, "  User canceled.\n", "", {false, QStringLiteral("User canceled.")}, "installer 结束：success=false, status=1"},
        {2, true, "", "", {false, QStringLiteral("pkexec exit code 2")}, "installer 结束：success=false, status=2"},
        {1, true, "err\n", "\nout\n", {false, QStringLiteral("err\nout")}, "installer 结束：success=false, status=1"},
        {1, true, "\xff\xfe broken", "out", {false, QStringLiteral("out")}, "installer 结束：success=false, status=1"},
        {126, true, "", "   \n", {false, QStringLiteral("pkexec exit code 126")}, "installer 结束：success=false, status=126"},
        {0, false, "", "", {false, QStringLiteral("pkexec exit code 0")}, "installer 结束：success=false, status=0"},
        {1, true, "权限不足", "", {false, QStringLiteral("权限不足")}, "installer 结束：success=false, status=1"},
    };
    for (const auto& c : cases) {
        const InstallerRun run{QStringLiteral("pkexec"), true, {}, c.status, c.normalExit, c.err, c.out};
        EXPECT_EQ(installerOutcome(run), c.expected) << c.status << " " << c.err.constData();
        EXPECT_EQ(installerFinishedLogLine(run), QString::fromUtf8(c.finished));
    }
    // A run that never started reports its launch error as the detail rather than any exit code.
    InstallerRun missing;
    missing.program = QStringLiteral("pkexec");
    missing.launched = false;
    missing.launchError = QStringLiteral("execve: No such file or directory");
    EXPECT_EQ(installerOutcome(missing), (InstallerOutcome{false, QStringLiteral("execve: No such file or directory")}));
}
