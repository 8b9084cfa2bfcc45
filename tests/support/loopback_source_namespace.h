// Tests of connections that go out from an address the test can take away: the process moves into a network
// namespace of its own, and the local route to 127.0.0.1 takes a veth address as its source, so connections
// to fakes on loopback go out from that address.
#pragma once

#include "net/network_monitor.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tn::test {

// Before main, while the process has a single thread, it moves into a network namespace of its own: nothing
// it sends leaves it, and its interface names collide with no other test's. 0, or why it could not.
inline const int ownNetworkNamespaceError = [] { return ::unshare(CLONE_NEWNET) == 0 ? 0 : errno; }();

// Why tests of this kind cannot run here (a GTEST_SKIP message) when the process has no namespace of its own.
inline std::string ownNamespaceMissing()
{
    return std::string("no network namespace of its own could be made (") + std::strerror(ownNetworkNamespaceError)
        + "): these tests need root or CAP_SYS_ADMIN";
}

// Runs iproute2 commands, one a line.
inline bool ip(const QStringList& commands)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")});
    process.write(commands.join(QLatin1Char('\n')).toUtf8() + '\n');
    process.closeWriteChannel();
    const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) {
        ADD_FAILURE() << "ip " << commands.join(QStringLiteral("; ")).toStdString() << ": " << process.readAll().toStdString()
                      << process.errorString().toStdString();
    }
    return ok;
}

// The local address a new connection to 127.0.0.1 goes out from.
inline QString loopbackSource()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        return {};
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    return socket.waitForConnected(5000) ? socket.localAddress().toString() : QString();
}

// The veth `device` (holding `source` alone, running) and its `peer` up, and the source of loopback
// connections set to `source`.
inline QStringList loopbackSourcedVeth(const QString& device, const QString& peer, const QString& source)
{
    return {QStringLiteral("addr flush dev %1").arg(device), QStringLiteral("addr add %1/24 dev %2").arg(source, device),
            QStringLiteral("link set %1 up").arg(device), QStringLiteral("link set %1 up").arg(peer),
            QStringLiteral("route replace local 127.0.0.1 dev lo table local proto kernel scope host src %1").arg(source)};
}

} // namespace tn::test

namespace tn::test {

// Loopback up and the veth pair `device`/`peer` made in the test's namespace; the pair is deleted when the
// object goes.
class OwnVeth {
public:
    OwnVeth(const QString& device, const QString& peer)
        : device_(device)
        , made_(ip({QStringLiteral("link set lo up"), QStringLiteral("link add %1 type veth peer name %2").arg(device, peer)}))
    {
    }
    ~OwnVeth()
    {
        if (made_) {
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), device_});
        }
    }
    OwnVeth(const OwnVeth&) = delete;
    OwnVeth& operator=(const OwnVeth&) = delete;
    bool made() const { return made_; }

private:
    QString device_;
    bool made_;
};

// Waits until the monitor's snapshot holds the address, or no longer does.
inline bool snapshotHolds(const NetworkMonitor& monitor, const QString& address, bool held)
{
    return waitFor([&] {
        const auto snapshot = monitor.lastSnapshot();
        const bool holds = snapshot && std::any_of(snapshot->ipv4Addresses.begin(), snapshot->ipv4Addresses.end(),
                                                   [&](const PathInfo::IPv4Address& a) { return a.address == address; });
        return holds == held;
    });
}

} // namespace tn::test
