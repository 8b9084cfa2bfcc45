// The service fakes in a network namespace of the test's own, where the local route to 127.0.0.1 can take a
// veth address as its source: connections to the fakes go out from an address the test can take away.
#pragma once

#include "account_fixture.h"
#include "net/network_monitor.h"
#include "platform/linux/netlink_path_source_linux.h"
#include "support/loopback_source_namespace.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace tn::test {

// Base (ServiceTest or AccountTest) with the veth pair gw0/gw1, a signed-in user's token that the fake
// service takes, and a network monitor on the real netlink path source. Skipped where the process has no
// namespace of its own.
template <class Base>
class InOwnNamespace : public Base {
protected:
    static inline const QString kToken = QStringLiteral("tok-gateway-net");

    void SetUp() override
    {
        if (ownNetworkNamespaceError != 0) {
            GTEST_SKIP() << ownNamespaceMissing();
        }
        veth_.emplace(QStringLiteral("gw0"), QStringLiteral("gw1"));
        ASSERT_TRUE(veth_->made());
        Base::SetUp();
        ready_ = true;
        this->storeToken(kToken);
        this->fake.validTokens.insert(kToken);
        monitor = std::make_unique<NetworkMonitor>(std::make_unique<NetlinkPathSource>());
        monitor->startMonitoring();
    }
    void TearDown() override
    {
        monitor.reset();
        veth_.reset();
        if (ready_) {
            Base::TearDown();
        }
    }

    // gw0 holding `source` alone, running, and the source of loopback connections set to it.
    static QStringList network(const QString& source = QStringLiteral("10.71.0.2"))
    {
        return loopbackSourcedVeth(QStringLiteral("gw0"), QStringLiteral("gw1"), source);
    }

    bool snapshotHolds(const QString& address, bool held) { return test::snapshotHolds(*monitor, address, held); }

    std::unique_ptr<NetworkMonitor> monitor;

private:
    std::optional<OwnVeth> veth_;
    bool ready_ = false;
};

} // namespace tn::test
