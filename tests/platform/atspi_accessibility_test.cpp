// The AT-SPI adapter against a real Qt window over a private accessibility bus. Needs a session bus and
// an X11 display (run under dbus-run-session and xvfb-run); built with TARNOVELLE_ATSPI_TESTS.
#include "capture/selection/accessibility_selection_reader.h"
#include "core/scheduler.h"
#include "platform/linux/atspi_accessibility.h"
#include "support/fake_selection_platform.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QProcess>

using namespace tn;
using Outcome = SelectedTextReader::Result::Outcome;

namespace {

class AtspiTest : public ::testing::Test {
protected:
    // Switches the session's accessibility on; D-Bus starts the accessibility bus for it.
    static void SetUpTestSuite()
    {
        QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                           QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::sessionBus());
        const QDBusMessage reply = bus.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                                            QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true)));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Starts the test window and returns its process id once its selection is made.
    qint64 startWindow(const QStringList& args)
    {
        window_.setProgram(QStringLiteral(ATSPI_TEST_WINDOW));
        window_.setArguments(args);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        window_.setProcessEnvironment(env);
        window_.start();
        EXPECT_TRUE(test::waitFor([&] { return window_.readAllStandardOutput().contains("ready"); }));
        return window_.processId();
    }
    void TearDown() override
    {
        window_.kill();
        window_.waitForFinished();
    }

    QProcess window_;
};

} // namespace

TEST_F(AtspiTest, ReadsTheSelectionOfTheFocusedLineEdit)
{
    test::FakeActiveApp activeApp;
    activeApp.app = ActiveApp{QStringLiteral("atspi_test_window"), startWindow({})};
    AtspiDesktop desktop;
    ASSERT_TRUE(desktop.isEnabled());
    AccessibilitySelectionReader reader(desktop, activeApp, Scheduler::main());
    // The window publishes its tree shortly after it starts.
    SelectedTextReader::Result result;
    EXPECT_TRUE(test::waitFor([&] { return (result = reader.readNow()).outcome != Outcome::Nothing; }));
    EXPECT_EQ(result.outcome, Outcome::Text);
    EXPECT_EQ(result.text, QStringLiteral("wörld 😀")); // offsets in code points
}

TEST_F(AtspiTest, RefusesAPasswordField)
{
    test::FakeActiveApp activeApp;
    activeApp.app = ActiveApp{QStringLiteral("atspi_test_window"), startWindow({QStringLiteral("password")})};
    AtspiDesktop desktop;
    AccessibilitySelectionReader reader(desktop, activeApp, Scheduler::main());
    SelectedTextReader::Result result;
    EXPECT_TRUE(test::waitFor([&] { return (result = reader.readNow()).outcome != Outcome::Nothing; }));
    EXPECT_EQ(result.outcome, Outcome::Refused);
}
