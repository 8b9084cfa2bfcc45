// The X11 pointer and window layers on a real X server (Xvfb), driven with xdotool.
#include "platform/linux/x11_desktop.h"
#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

using namespace tn;

namespace {

void xdotool(const QStringList& args)
{
    const auto result = test::runTool(QStringLiteral("xdotool"), args);
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
}

} // namespace

TEST(X11Desktop, ReadsThePointerAndItsButtonsGlobally)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    PointerStateX11 pointer;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("120")});
    auto reading = pointer.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->position, QPointF(100, 120));
    EXPECT_EQ(reading->buttons, 0u);

    // No window of ours is under the pointer: the buttons are the desktop's, not the application's.
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    EXPECT_EQ(pointer.read()->buttons, 1u);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("3")});
    EXPECT_EQ(pointer.read()->buttons, 4u);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("3")});
    xdotool({QStringLiteral("click"), QStringLiteral("4")}); // the wheel is no button
    EXPECT_EQ(pointer.read()->buttons, 0u);
}

TEST(X11Desktop, FindsTheTopLevelWindowUnderAPointAndItsBounds)
{
    QWidget window;
    window.setGeometry(200, 150, 300, 200);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    WindowAtPointX11 windowAt;
    ASSERT_TRUE(test::waitFor([&] { return windowAt.windowAt(QPoint(250, 200)).has_value(); }));
    EXPECT_EQ(windowAt.windowAt(QPoint(250, 200)), static_cast<quint32>(window.winId()));
    EXPECT_EQ(windowAt.windowAt(QPoint(10, 10)), std::nullopt); // the bare root

    WindowBoundsX11 bounds;
    EXPECT_EQ(bounds.bounds(static_cast<quint32>(window.winId())), QRect(200, 150, 300, 200));
    EXPECT_EQ(bounds.bounds(0x3fffffff), std::nullopt); // no such window: no answer and no X error
}
