#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"
#include "ui/settings/permission_banner.h"
#include "ui/update/popup_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tn;

TEST(DimmingLayer, TapsOnTheDimmedAreaDismissOrAreSwallowedButNeverReachTheWindow)
{
    QWidget window;
    window.resize(800, 600);
    auto* below = new QPushButton(QStringLiteral("below"), &window);
    below->setGeometry(10, 10, 100, 30);
    int belowClicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++belowClicks; });
    auto* layer = new DimmingLayer(&window);
    int taps = 0;
    int primaryClicks = 0;
    auto* primary = primaryButtonLabel(QStringLiteral("重新下载"));
    QObject::connect(primary, &QAbstractButton::clicked, [&] { ++primaryClicks; });
    layer->setCard(makeFailurePopupCard(QStringLiteral("下载失败"), QStringLiteral("无法连接服务器，请稍后重试"),
                                        {primary, secondaryButtonLabel(QStringLiteral("取消"))}, 240));
    window.show();
    layer->relayout();

    // The card sits in the middle; its own area and its buttons take their clicks.
    const QRect card = layer->card()->geometry();
    EXPECT_EQ(card.width(), 240);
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
    test::processEvents();
    EXPECT_EQ(layer->geometry(), window.rect());
    EXPECT_EQ(layer->card()->geometry().left(), (700 - 240) / 2);
    test::saveScreenshots(window, QStringLiteral("popup-failure-card"));
}

TEST(DimmingLayer, TheKeyboardStaysOnTheCardWhileItIsShown)
{
    QWidget window;
    window.resize(800, 600);
    auto* column = new QVBoxLayout(&window);
    int belowClicks = 0;
    QList<QPushButton*> below;
    for (const char* text : {"Setting", "退出登录", "Connect"}) {
        auto* button = new QPushButton(QString::fromUtf8(text), &window);
        button->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(button, &QPushButton::clicked, [&] { ++belowClicks; });
        column->addWidget(button);
        below << button;
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    below[1]->setFocus();

    auto* layer = new DimmingLayer(&window);
    int escapes = 0;
    int firstClicks = 0;
    auto* first = primaryButtonLabel(QStringLiteral("立即更新"));
    auto* second = secondaryButtonLabel(QStringLiteral("退出"));
    QObject::connect(first, &QAbstractButton::clicked, [&] { ++firstClicks; });
    layer->setCard(makeFailurePopupCard(QStringLiteral("发现新版本"), QStringLiteral("需要更新"), {first, second}, 280));
    layer->show();
    EXPECT_EQ(QApplication::focusWidget(), first); // the card takes the focus when it comes

    // Tab and Shift+Tab go round the card's buttons, in order, and never below.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        test::processEvents();
        return QApplication::focusWidget();
    };
    const QList<QWidget*> forward{second, first, second, first};
    for (QWidget* expected : forward) {
        EXPECT_EQ(press(Qt::Key_Tab), expected);
    }
    EXPECT_EQ(press(Qt::Key_Backtab), second);
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ShiftModifier), first);
    press(Qt::Key_Space);
    EXPECT_EQ(firstClicks, 1);

    // Focus given below comes back, and keys sent below are dropped. No Escape action: Escape does nothing.
    below[0]->setFocus();
    test::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(below[2], Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Tab);
    test::processEvents();
    EXPECT_TRUE(layer->card()->isAncestorOf(QApplication::focusWidget()));
    press(Qt::Key_Escape);
    EXPECT_TRUE(layer->isVisible());
    layer->setEscapeAction([&] { ++escapes; });
    press(Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);

    // With every button disabled (a download running) the focus stays on the card itself.
    first->setEnabled(false);
    second->setEnabled(false);
    test::processEvents();
    EXPECT_EQ(press(Qt::Key_Tab), layer->card());
    EXPECT_EQ(press(Qt::Key_Tab), layer->card());
    EXPECT_EQ(belowClicks, 0);

    // Once the card is gone the window is the keyboard's again, from where the focus was before.
    first->setEnabled(true);
    layer->hide();
    EXPECT_EQ(QApplication::focusWidget(), below[1]);
    press(Qt::Key_Space);
    EXPECT_EQ(belowClicks, 1);
    // So too when the layer is deleted while shown. When the widget went meanwhile, the focus goes to the
    // window's first button that shows, with its ring.
    layer->show();
    EXPECT_EQ(QApplication::focusWidget(), first);
    delete layer;
    EXPECT_EQ(QApplication::focusWidget(), below[1]);
    layer = new DimmingLayer(&window);
    layer->setCard(makeFailurePopupCard(QStringLiteral("发现新版本"), QStringLiteral("需要更新"),
                                        {primaryButtonLabel(QStringLiteral("立即更新"))}, 280));
    layer->show();
    delete below.takeAt(1);
    layer->hide();
    EXPECT_EQ(QApplication::focusWidget(), below[0]);
    EXPECT_TRUE(window.testAttribute(Qt::WA_KeyboardFocusChange));
}

TEST(DimmingLayer, ACardsLoneButtonShowsACrispRingFromTheStart)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* layer = new DimmingLayer(&window);
    auto* ok = secondaryButtonLabel(QStringLiteral("知道了"));
    layer->setCard(makeFailurePopupCard(QStringLiteral("已是最新版本"), QStringLiteral("当前已是最新版本"), {ok}, 240));
    const auto render = [&] {
        QImage image(ok->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        ok->render(&image);
        return image;
    };
    const QImage plain = render(); // not focused yet
    layer->show();
    test::processEvents();
    ASSERT_TRUE(ok->hasFocus());

    // The card opens with its ring, and Tab, with nowhere else to go, keeps it: a 2 px ring in the
    // highlight colour on whole pixels of the edge, the fill right inside it.
    EXPECT_NE(render(), plain);
    QTest::keyClick(ok, Qt::Key_Tab);
    ASSERT_TRUE(ok->hasFocus());
    const QImage ringed = render();
    const QColor highlight = ok->palette().color(QPalette::Highlight);
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    const int y = ok->height() / 2;
    for (const int x : {0, 1, ok->width() - 2, ok->width() - 1}) {
        EXPECT_TRUE(near(ringed.pixelColor(x, y), highlight)) << "x " << x;
    }
    for (const int x : {2, ok->width() - 3}) {
        EXPECT_TRUE(near(ringed.pixelColor(x, y), plain.pixelColor(x, y))) << "x " << x;
    }
}

TEST(PopupCard, ALongUnbrokenWordWrapsWithinTheCard)
{
    // The installer's last line may hold a file name or a checksum wider than the card.
    const QString detail = QStringLiteral("dpkg: sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 mismatch");
    PopupCard* card = makeFailurePopupCard(QStringLiteral("安装失败"), QStringLiteral("安装程序出错，更新未安装\n") + detail,
                                           {secondaryButtonLabel(QStringLiteral("知道了"))}, 240);
    QWidget window;
    window.resize(600, 400);
    auto* layer = new DimmingLayer(&window);
    layer->setCard(card);
    window.show();
    test::processEvents();
    const QList<QLabel*> labels = card->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    for (QLabel* label : labels) {
        const QRect drawn = label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap | Qt::AlignCenter,
                                                              label->text());
        EXPECT_TRUE(label->contentsRect().contains(drawn)) << label->text().toStdString();
    }
    // Only the stretch that cannot fit gained breaks: the words around it are whole.
    EXPECT_TRUE(labels[1]->text().contains(QStringLiteral("dpkg: sha256 ")));
    EXPECT_TRUE(labels[1]->text().endsWith(QStringLiteral(" mismatch")));
    test::saveScreenshots(window, QStringLiteral("popup-long-detail"));
}

TEST(PopupCard, AWrappingTextBreaksAfterAClauseOrIntoEvenLinesNeverLeavingACharacterAlone)
{
    const QFont font = UiStyle::font(13);
    const QFontMetricsF metrics(font);
    struct Case {
        QString text;
        int lineWidth;
        QStringList lines; // empty: any even lines
    };
    const Case cases[] = {
        // Each wraps with its last character or two alone on the second line.
        {QStringLiteral("下载地址重定向次数过多，请稍后重试"), 200,
         {QStringLiteral("下载地址重定向次数过多，"), QStringLiteral("请稍后重试")}},
        {QStringLiteral("服务器未能提供安装包，请稍后重试"), 200,
         {QStringLiteral("服务器未能提供安装包，"), QStringLiteral("请稍后重试")}},
        // No clause to break after: even halves.
        {QStringLiteral("安装包地址不断转向它自己无法下载"), 200, {}},
        // Broken after its clauses it would take three lines: even lines instead.
        {QStringLiteral("正在安装更新，确认后应用将在安装完成后退出，不再自动打开"), 220, {}},
        // A text that fits stays as it is.
        {QStringLiteral("安装包超过大小上限，无法下载"), 200, {QStringLiteral("安装包超过大小上限，无法下载")}},
    };
    for (const auto& c : cases) {
        const QStringList lines = readableLines(c.text, font, c.lineWidth).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.join(QString()), c.text);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines) << c.text.toStdString();
            continue;
        }
        EXPECT_EQ(lines.size(), 2) << c.text.toStdString(); // no more lines than plain wrapping takes
        qreal shortest = c.lineWidth;
        qreal longest = 0;
        for (const QString& line : lines) {
            shortest = std::min(shortest, metrics.horizontalAdvance(line));
            longest = std::max(longest, metrics.horizontalAdvance(line));
        }
        EXPECT_LE(longest, c.lineWidth) << c.text.toStdString();
        EXPECT_GE(shortest, longest * 0.75) << c.text.toStdString();
    }

    // On the card the label keeps those lines: it wraps no further.
    PopupCard* card = makeFailurePopupCard(QStringLiteral("下载失败"), cases[0].text, {secondaryButtonLabel(QStringLiteral("取消"))}, 240);
    QWidget window;
    window.resize(600, 400);
    auto* layer = new DimmingLayer(&window);
    layer->setCard(card);
    window.show();
    test::processEvents();
    QLabel* message = card->findChildren<QLabel*>().constLast();
    const auto drawnHeight = [&](int flags) {
        return message->fontMetrics().boundingRect(message->contentsRect(), flags | Qt::AlignCenter, message->text()).height();
    };
    EXPECT_EQ(drawnHeight(Qt::TextWordWrap), drawnHeight(0));
    test::saveScreenshots(window, QStringLiteral("popup-redirect-loop"));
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
    test::processEvents();
    test::saveScreenshots(page, QStringLiteral("permission-banner"));

    QTest::mouseClick(banner->actionButton(), Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(banner->isBannerVisible());
}

TEST(LineLimitedLabel, EndsTheLastAllowedLineWithAnEllipsis)
{
    LineLimitedLabel label(QString(60, QChar(0x6587)), 2);
    label.resize(120, 100);
    const int line = label.fontMetrics().lineSpacing();
    EXPECT_EQ(label.heightForWidth(120), 2 * line);
    EXPECT_EQ(label.heightForWidth(5000), line);
}
