// Which file names the screenshot-folder monitor takes for screenshots.
#include "capture/screenshots/screenshot_file_monitor.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(ScreenshotFileRules, RecogniseScreenshotNames)
{
    struct Case {
        const char* name;
        bool screenshot;
    };
    for (const Case& c : {Case{"Screenshot 2025-01-01 at 10.00.00.png", true}, Case{"截屏2025-01-01.png", true},
                          Case{"屏幕快照 2025-01-01.jpeg", true}, Case{"Screen Shot 1.JPG", true},
                          Case{"Screenshot from 2025-01-01 10-00-00.png", true}, Case{"Screenshot_20250101_100000.png", true},
                          Case{"ScreenshotTool.png", false}, Case{"report.png", false}, Case{"Screenshot 1.gif", false},
                          Case{".Screenshot 1.png", false}, Case{"Screenshot 1", false}, Case{"Screenshot 1.png.part", false}}) {
        EXPECT_EQ(ScreenshotFileRules::isScreenshotFileName(QString::fromUtf8(c.name)), c.screenshot) << c.name;
    }
}
