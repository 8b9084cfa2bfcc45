// Where the Linux desktop's screenshots are looked for, with every source given by the test.
#include "platform/linux/screenshot_location_linux.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace tn;

TEST(ScreenshotLocation, TakesTheFirstSourceThatHasAFolder)
{
    QTemporaryDir home;
    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    const QString desktop = home.filePath(QStringLiteral("Desktop"));
    const QString gnome = home.filePath(QStringLiteral("Shots"));
    std::optional<QString> configured;
    ScreenshotLocationLinux location({[&] { return configured; }, [&] { return pictures; },
                                      [&] { return std::optional<QString>(gnome); }, [&] { return desktop; },
                                      [&] { return home.path(); },
                                      [] {
                                          return DesktopScreenshotNames{{QStringLiteral("截图"), QStringLiteral("Screenshots")},
                                                                        {QStringLiteral("截图")}};
                                      }});
    EXPECT_EQ(location.screenshotDirectory(), home.path()); // never the shared temporary folder
    QDir().mkpath(desktop);
    EXPECT_EQ(location.screenshotDirectory(), desktop);
    QDir().mkpath(pictures);
    EXPECT_EQ(location.screenshotDirectory(), pictures);
    QDir().mkpath(gnome);
    EXPECT_EQ(location.screenshotDirectory(), gnome);
    QDir().mkpath(pictures + QStringLiteral("/Screenshots"));
    EXPECT_EQ(location.screenshotDirectory(), pictures + QStringLiteral("/Screenshots"));
    // The folder named in the user's language comes before the untranslated one.
    QDir().mkpath(pictures + QStringLiteral("/截图"));
    EXPECT_EQ(location.screenshotDirectory(), pictures + QStringLiteral("/截图"));
    EXPECT_EQ(location.screenshotNamePrefixes(), QStringList{QStringLiteral("截图")});
    // The user's own choice wins, even before its folder exists; "~" is the home folder.
    configured = QStringLiteral("~/Shots of mine");
    EXPECT_EQ(location.screenshotDirectory(), QDir::homePath() + QStringLiteral("/Shots of mine"));
    configured = QString();
    EXPECT_EQ(location.screenshotDirectory(), pictures + QStringLiteral("/截图"));
}

TEST(ScreenshotLocation, ReadsGsettingsAnswers)
{
    struct Case {
        const char* answer;
        std::optional<QString> folder;
    };
    for (const Case& c : {Case{"'file:///home/a/My%20Shots'\n", QStringLiteral("/home/a/My Shots")},
                          Case{"'/srv/shots'", QStringLiteral("/srv/shots")},
                          Case{"'~/shots'", QDir::homePath() + QStringLiteral("/shots")},
                          Case{"'it\\'s'", QStringLiteral("it's")}, Case{"''\n", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(ScreenshotLocationLinux::folderFromGsettingsAnswer(QString::fromUtf8(c.answer)), c.folder) << c.answer;
    }
}
