#include "platform/linux/permission_port_linux.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace tn;
using Kind = PermissionPort::Kind;

namespace {
struct FixedTrust final : AccessibilityTrust {
    bool trusted = true;
    bool isTrusted() const override { return trusted; }
};
} // namespace

TEST(PermissionPortLinux, GrantsBothExactlyAsTheSessionTrustsAndOpensTheMatchingSettingsPage)
{
    QTemporaryDir bin;
    QStringList launched;
    auto trust = std::make_shared<FixedTrust>();
    PermissionPortLinux port(trust, {bin.path()}, [&](const QString& program, const QStringList& args) {
        launched << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
        return true;
    });
    for (const bool trusted : {true, false}) {
        trust->trusted = trusted;
        for (const Kind kind : {Kind::Accessibility, Kind::ScreenCapture}) {
            EXPECT_EQ(port.isGranted(kind), trusted);
            EXPECT_EQ(port.request(kind), trusted); // nothing to prompt for
            // No settings program installed: the opener skips.
            EXPECT_FALSE(port.openSettings(kind));
        }
    }
    EXPECT_TRUE(launched.isEmpty());

    QFile program(bin.filePath(QStringLiteral("gnome-control-center")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(port.openSettings(Kind::Accessibility));
    EXPECT_TRUE(port.openSettings(Kind::ScreenCapture));
    EXPECT_EQ(launched, (QStringList{program.fileName() + QStringLiteral(" universal-access"),
                                     program.fileName() + QStringLiteral(" privacy")}));
}
