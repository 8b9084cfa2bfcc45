/*
 * Checks that a sign-in payload becomes a readable QR code. encodeQRMatrix gives the module
 * matrix, whose size and three finder patterns are checked. renderQRImage scales the matrix and
 * adds a quiet zone, and where zbarimg is installed the saved PNG is decoded back to the payload.
 * Empty or oversized input gives no matrix and a null image.
 */
#include "account/qr_image.h"
#include "account/qr_sign_in.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tn;

namespace {

// The 7×7 finder pattern: a dark ring, a light ring, a dark 3×3 centre.
bool finderAt(const QRMatrix& m, int x0, int y0)
{
    // x0 and y0 are the top-left module of the 7×7 block. The caller keeps the block inside the
    // matrix, as the three corner calls do.
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            if (m.at(x0 + x, y0 + y) != (ring || centre)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(QRImage, ThePayloadRendersAsAReadableCode)
{
    const QString payload = *QRSignInFlow::makeQRCodePayloadString(QStringLiteral("T-42"), QStringLiteral("192.168.1.20"), 8080);
    const auto matrix = encodeQRMatrix(payload);
    ASSERT_TRUE(matrix);
    EXPECT_EQ((matrix->size - 17) % 4, 0); // a QR version's side: 21, 25, 29, …
    EXPECT_TRUE(finderAt(*matrix, 0, 0));
    EXPECT_TRUE(finderAt(*matrix, matrix->size - 7, 0));
    EXPECT_TRUE(finderAt(*matrix, 0, matrix->size - 7));

    // Scale 6 and quiet zone 4 give a width of (size + 2 × 4) × 6. For a 25-module code that is
    // 198 pixels.
    const QImage image = renderQRImage(payload, 6, 4);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), (matrix->size + 8) * 6);
    EXPECT_EQ(qGray(image.pixel(0, 0)), 255);      // quiet zone
    // The finder starts right after the 4-module quiet zone, so its first dark pixel is at 24,24.
    EXPECT_EQ(qGray(image.pixel(4 * 6, 4 * 6)), 0); // first module of the finder

    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty()) {
        GTEST_SKIP() << "zbarimg not installed; the module matrix was checked";
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(image.save(file, "PNG"));
    QProcess process;
    process.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
    // The 20 s bound makes a hung zbarimg fail the test instead of blocking it.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), payload);
}

TEST(QRImage, NothingToEncodeGivesNoImage)
{
    EXPECT_FALSE(encodeQRMatrix(QString()));
    EXPECT_TRUE(renderQRImage(QString()).isNull());
    EXPECT_FALSE(encodeQRMatrix(QString(8000, QLatin1Char('x')))); // beyond the largest version
}
