/*
 * Checks that each named image and symbol used by the UI is known to Assets and renders visible
 * ink at 1× and 2× in a given colour. It also checks that an unknown name is reported as absent
 * and gives a null icon. The rendered pictures are also saved as PNG files when the screenshot
 * directory variable is set.
 */
#include "ui/kit/assets.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace tn;

// Every image and symbol draws something at 1× and 2×; the pictures land in TARNOVELLE_SCREENSHOT_DIR
// when it is set, to be looked at.
TEST(Assets, EveryNameDrawsAtBothScales)
{
    const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR");
    for (const char* name : {"webSocket_connect", "webSocket_disconnect", "img-login-tips", "AppIcon", "info.circle",
                             "house.fill", "gearshape.fill", "person.fill", "vision_default", "vision_check", "vision_download",
                             "vision_down_failed", "exclamationmark.triangle.fill", "xmark"}) {
        const QString n = QString::fromLatin1(name);
        ASSERT_TRUE(Assets::has(n)) << name;
        const QSizeF natural = Assets::naturalSize(n);
        for (const qreal ratio : {1.0, 2.0}) {
            // The pixmap is asked for at the natural size with the device ratio given separately,
            // so Assets does the scaling.
            const QPixmap pixmap = Assets::pixmap(n, natural.toSize(), ratio, QColor(0x33, 0x33, 0x33));
            // The pixel size is the natural size times the ratio; a 16×16 natural size at ratio
            // 2.0 would have to come back as 32×32.
            ASSERT_EQ(pixmap.size(), natural.toSize() * ratio) << name;
            const QImage image = pixmap.toImage();
            int inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    inked += qAlpha(image.pixel(x, y)) > 0;
                }
            }
            // At least one twentieth of the pixels must carry some alpha, so a blank or nearly
            // empty drawing fails; a 32×32 image needs more than 51 inked pixels.
            EXPECT_GT(inked, image.width() * image.height() / 20) << name;
            if (!dir.isEmpty()) {
                image.save(QDir(dir).filePath(QStringLiteral("asset-%1@%2x.png").arg(n).arg(ratio)));
            }
        }
    }
    EXPECT_FALSE(Assets::has(QStringLiteral("no-such-image")));
    EXPECT_TRUE(Assets::icon(QStringLiteral("no-such-image")).isNull());
}
