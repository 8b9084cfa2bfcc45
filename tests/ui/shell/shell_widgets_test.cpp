/*
 * Tests the shell's smaller widgets one by one: the alert dialog's plain-text labels, sizing and
 * result codes; the about dialog, sidebar buttons and info popover, saving screenshots of each;
 * the focus ring on a selected sidebar row; the avatar's placeholder until an image arrives from a
 * stub HTTP server; and a QR code read back to its payload at 1x and 2x. Each test builds its
 * widgets on the stack and drives them directly with clicks, key clicks and event processing.
 */
#include "support/qr_decoder.h"
#include "support/qt_printers.h"
#include "support/screenshots.h"
#include "support/stub_http_server.h"
#include "support/wait.h"
#include "ui/kit/animations.h"
#include "ui/kit/avatar_view.h"
#include "ui/kit/image_loader.h"
#include "ui/shell/about_dialog.h"
#include "ui/shell/alert_dialog.h"
#include "ui/shell/sidebar_button_v2.h"
#include "ui/signin/info_popover.h"
#include "ui/signin/qr_code_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace tn;

TEST(AlertDialog, ShowsServiceTextAsPlainTextAndFitsIt)
{
    AlertDialog dialog;
    // The markup in the informative text must stay literal, which the plain-text check on every
    // label below covers.
    dialog.setContent(QStringLiteral("发现服务告警"), QStringLiteral("兑换失败：请求失败(status=500) body=<b>oops</b>"));
    dialog.open();
    // The spy records each finished signal in order, so the Escape gives entry 0 (Rejected) and
    // the OK button, after the same dialog is reopened, gives entry 1 (Accepted).
    QSignalSpy finished(&dialog, &QDialog::finished);
    const auto labels = dialog.findChildren<QLabel*>();
    for (QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // The whole text shows: the box is wide enough for its message and the window title.
    EXPECT_GE(dialog.width(), 300);
    test::saveScreenshots(dialog, QStringLiteral("alert-dialog"));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
    dialog.open();
    dialog.okButton()->click();
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished[1][0].toInt(), QDialog::Accepted);

    // A long answer without spaces wraps anywhere and is cut, so the box stays on the screen.
    dialog.setContent(QStringLiteral("通知"), QString(5000, QLatin1Char('x')));
    dialog.open();
    test::processEvents();
    EXPECT_LE(dialog.width(), 560);
    EXPECT_LE(dialog.height(), 600);
    // The informative text kept is the shortened one, not the 5000 characters that were set.
    EXPECT_EQ(dialog.informative().size(), 801);
    dialog.accept();
}

TEST(ShellWidgets, LookRightAtBothScales)
{
    AboutDialog about(QStringLiteral("Tarnovelle"), QStringLiteral("1.0.0"), QStringLiteral("1"));
    about.show();
    test::saveScreenshots(about, QStringLiteral("about"));

    QWidget sidebar;
    sidebar.setFixedWidth(160);
    auto* layout = new QVBoxLayout(&sidebar);
    layout->setContentsMargins(12, 24, 12, 24);
    layout->setSpacing(12);
    auto* connect = new SidebarButtonV2(QStringLiteral("Connect"), QStringLiteral("house.fill"));
    auto* setting = new SidebarButtonV2(QStringLiteral("Setting"), QStringLiteral("gearshape.fill"));
    connect->setSelected(true);
    layout->addWidget(connect);
    layout->addWidget(setting);
    layout->addStretch();
    sidebar.resize(160, 140);
    sidebar.show();
    EXPECT_EQ(connect->height(), 36); // 8 + 20 + 8
    test::saveScreenshots(sidebar, QStringLiteral("sidebar"));

    QPushButton anchor(QStringLiteral("i"));
    anchor.show();
    InfoPopover popover(&anchor);
    popover.toggle();
    EXPECT_TRUE(popover.isVisible());
    EXPECT_EQ(popover.width(), 24 + 280 + 24);
    test::saveScreenshots(popover, QStringLiteral("info-popover"));
    popover.toggle();
    EXPECT_FALSE(popover.isVisible());
}

TEST(SidebarButton, TheFocusRingShowsOnTheSelectedRowToo)
{
    QWidget sidebar;
    auto* layout = new QVBoxLayout(&sidebar);
    auto* connect = new SidebarButtonV2(QStringLiteral("Connect"), QStringLiteral("house.fill"));
    auto* setting = new SidebarButtonV2(QStringLiteral("Setting"), QStringLiteral("gearshape.fill"));
    setting->setSelected(true);
    layout->addWidget(connect);
    layout->addWidget(setting);
    sidebar.resize(160, 120);
    sidebar.show();
    sidebar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sidebar, 30000));
    // Focus starts on Connect so the Tab below, a keyboard focus change, moves it onto the already
    // selected Setting row.
    connect->setFocus(Qt::OtherFocusReason);
    // The image is sized in device pixels and given the ratio, so the widget paints at that scale;
    // the transparent fill leaves unpainted pixels at alpha 0, which the opaque check below skips.
    const auto render = [](QWidget* row, qreal dpr) {
        QImage image(row->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        row->render(&image);
        return image;
    };
    const QImage plain[] = {render(setting, 1), render(setting, 2)};
    QTest::keyClick(connect, Qt::Key_Tab);
    ASSERT_TRUE(setting->hasFocus());
    const QImage ringed[] = {render(setting, 1), render(setting, 2)};
    for (int i = 0; i < 2; ++i) {
        // Opaque pixels that turned clearly lighter: the ring, about 1 device pixel wide at least, all round.
        int changed = 0;
        for (int y = 0; y < plain[i].height(); ++y) {
            for (int x = 0; x < plain[i].width(); ++x) {
                const QColor before = plain[i].pixelColor(x, y);
                const QColor after = ringed[i].pixelColor(x, y);
                // Only pixels fully opaque before and more than 60 lighter after count, so
                // anti-aliased edges and small shading changes do not.
                changed += before.alpha() == 255 && after.lightness() - before.lightness() > 60 ? 1 : 0;
            }
        }
        // For a 136 by 36 row this is 2 × (136 + 36) = 344 changed pixels at 1x and 688 at 2x,
        // more than one device pixel all round the row can give.
        const int perimeter = 2 * (setting->width() + setting->height()) * (i + 1);
        EXPECT_GT(changed, perimeter) << "at " << (i + 1) << "x";
    }
}

TEST(AvatarView, ShowsThePlaceholderUntilAnHttpImageHasLoaded)
{
    test::StubHttpServer server;
    QImage face(50, 40, QImage::Format_RGB32);
    face.fill(QColor(0xe0, 0x90, 0x40));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        face.save(&buffer, "PNG");
    }
    server.response = test::StubHttpServer::answer(png);
    ImageLoader loader;
    AvatarView avatar(88, 24, &loader);
    avatar.show();
    // None of these addresses is an http one, so the placeholder stays and the stub server sees no
    // request, as checked after the loop.
    for (const char* address : {"", "not a url", "file:///etc/hostname"}) {
        avatar.setAddress(QString::fromUtf8(address));
        test::processEvents();
        EXPECT_FALSE(avatar.showsImage()) << address;
    }
    EXPECT_EQ(server.requests, 0);
    test::saveScreenshots(avatar, QStringLiteral("avatar-placeholder"));
    avatar.setAddress(server.url().toString());
    // The image loads asynchronously, so the test polls until the avatar reports it rather than
    // checking at once.
    ASSERT_TRUE(test::waitFor([&] { return avatar.showsImage(); }));
    test::saveScreenshots(avatar, QStringLiteral("avatar-loaded"));
}


TEST(QRCodeView, RendersACodeAPhoneCameraReadsAtBothScales)
{
    // The decoding goes through the external decoder, so the test is skipped where it is not
    // installed.
    if (!test::hasQRDecoder()) {
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    }
    const QString payload = QStringLiteral(R"({"type":"tarnovelle-auth","ticket_id":"6f1c9a0e-55b2-4c3e-9d0a-1b2c3d4e5f60","ip":"192.168.31.207","port":8080})");
    QRCodeView view(200);
    ASSERT_TRUE(view.setText(payload));
    view.show();
    for (const int ratio : {1, 2}) {
        EXPECT_EQ(test::decodeQRCode(view, ratio), payload) << ratio << "x";
    }
    // Empty text is refused, and the code set before is no longer shown either.
    EXPECT_FALSE(view.setText(QString()));
    EXPECT_FALSE(view.hasCode());
}
