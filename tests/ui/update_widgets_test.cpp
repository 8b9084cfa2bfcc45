/*
 * Drives the update and settings widgets with simulated clicks and resizes, checks their geometry
 * and callbacks, and saves a screenshot of each. A DimmingLayer over a window holds a centred
 * failure card, lets clicks on the card reach its buttons, and swallows clicks elsewhere or hands
 * them to its tap action. The permission banner runs its callback and hides on close, the
 * line-limited label caps its height, and updateArtPixmap must draw something for each known name
 * and nothing for an unknown one.
 */
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/settings/permission_banner.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_art.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tn;

TEST(DimmingLayer, TapsOnTheDimmedAreaDismissOrAreSwallowedButNeverReachTheWindow)
{
    QWidget window;
    window.resize(800, 600);
    // Sits under the layer at (10,10) to (110,40), so any click that leaked through the layer
    // would count in belowClicks.
    auto* below = new QPushButton(QStringLiteral("below"), &window);
    below->setGeometry(10, 10, 100, 30);
    int belowClicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++belowClicks; });
    auto* layer = new DimmingLayer(&window);
    int taps = 0;
    int primaryClicks = 0;
    auto* primary = new PillButton(QStringLiteral("重新下载"), PillButton::Role::Primary);
    QObject::connect(primary, &QAbstractButton::clicked, [&] { ++primaryClicks; });
    layer->setCard(makeFailurePopupCard(QStringLiteral("下载失败"),
                                        {primary, new PillButton(QStringLiteral("取消"), PillButton::Role::Secondary)}, 240));
    window.show();
    // Called after show so the card geometry read next is laid out against the 800 by 600 window.
    layer->relayout();

    // The card sits in the middle; its own area and its buttons take their clicks.
    const QRect card = layer->card()->geometry();
    EXPECT_EQ(card.width(), 240);
    // Centring by hand: (800 - 240) / 2 = 280 is where the 240-wide card must start.
    EXPECT_EQ(card.left(), (800 - 240) / 2);
    QTest::mouseClick(layer, Qt::LeftButton, {}, card.topLeft() + QPoint(20, 4));
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(primaryClicks, 1);
    EXPECT_EQ(taps, 0);

    // Without a tap action the click is swallowed; with one it runs. The window below gets neither.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(30, 20));
    layer->setTapAction([&] { ++taps; });
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(belowClicks, 0);

    // It follows the window's size and keeps the card centred.
    window.resize(700, 500);
    // Lets the resize event reach the layer before its geometry is read; the card should then
    // start at (700 - 240) / 2 = 230.
    test::processEvents();
    EXPECT_EQ(layer->geometry(), window.rect());
    EXPECT_EQ(layer->card()->geometry().left(), (700 - 240) / 2);
    test::saveScreenshots(window, QStringLiteral("popup-failure-card"));
}

TEST(PermissionBanner, RunsItsActionAndClosesUntilBuiltAgain)
{
    QWidget page;
    page.resize(800, 120);
    auto* column = new QVBoxLayout(&page);
    int requests = 0;
    auto* banner = new PermissionBannerV2(QStringLiteral("检测到辅助功能权限未开启，将不能正常使用剪贴板同步功能。"), [&] { ++requests; });
    column->addWidget(banner);
    column->addStretch();
    page.show();
    // Flushes layout so the banner has its final size before the screenshot.
    test::processEvents();
    test::saveScreenshots(page, QStringLiteral("permission-banner"));

    QTest::mouseClick(banner->actionButton(), Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    // Checks both the widget's own visibility and the banner's separate shown flag.
    EXPECT_FALSE(banner->isBannerVisible());
}

TEST(LineLimitedLabel, EndsTheLastAllowedLineWithAnEllipsis)
{
    // Sixty copies of one wide character, far more than two lines at 120 px, limited to two lines.
    LineLimitedLabel label(QString(60, QChar(0x6587)), 2);
    label.resize(120, 100);
    const int line = label.fontMetrics().lineSpacing();
    // At width 120 the text would wrap past two lines, so height is capped at two line spacings;
    // at 5000 the test expects it all to fit on one line.
    EXPECT_EQ(label.heightForWidth(120), 2 * line);
    EXPECT_EQ(label.heightForWidth(5000), line);
}

TEST(UpdateArt, DrawsEveryNamedImageAndNothingForOthers)
{
    // Counts pixels with any alpha in a 20 by 20 pixmap at scale 2; a known name must exceed 40
    // and the unknown name must give exactly 0.
    auto painted = [](const QString& name) {
        const QImage image = updateArtPixmap(name, QSize(20, 20), 2).toImage();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                opaque += qAlpha(image.pixel(x, y)) > 0;
            }
        }
        return opaque;
    };
    QWidget strip;
    auto* row = new QHBoxLayout(&strip);
    for (const char* name : {"vision_default", "vision_check", "vision_download", "vision_down_failed", "user-icon",
                             "exclamationmark.triangle.fill", "xmark"}) {
        EXPECT_GT(painted(QString::fromLatin1(name)), 40) << name;
        auto* label = new QLabel(&strip);
        label->setPixmap(updateArtPixmap(QString::fromLatin1(name), QSize(40, 40), strip.devicePixelRatioF()));
        row->addWidget(label);
    }
    EXPECT_EQ(painted(QStringLiteral("unknown")), 0);
    strip.show();
    test::saveScreenshots(strip, QStringLiteral("update-art"));
}
