// The LAN link's port, address and network-change handling.
#include "core/app_logger.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_link.h"
#include "lan/log_categories.h"
#include "lan/web_socket_server_service.h"
#include "net/network_monitor.h"

#include <QHostAddress>

#include <algorithm>

namespace tn {

int LanLink::preferredPort() const
{
    // Only a whole number counts; a bool or a text is not a port.
    if (const auto value = Settings::PreferredPort.stored(); value && *value >= config_.firstPort && *value <= config_.lastPort) {
        return *value;
    }
    return config_.firstPort;
}

bool LanLink::phoneConnectionHeld() const
{
    // The connection stands while this computer still holds its local address on a running interface;
    // loopback always stands. Without either to go by, it is taken as gone.
    const QString local = webSocketService_ ? webSocketService_->clientLocalAddress() : QString();
    if (local.isEmpty()) {
        return false;
    }
    if (QHostAddress(local).isLoopback()) {
        return true;
    }
    const auto snapshot = env_.networkMonitor->lastSnapshot();
    if (!snapshot) {
        return false;
    }
    return std::any_of(snapshot->ipv4Addresses.begin(), snapshot->ipv4Addresses.end(),
                       [&](const PathInfo::IPv4Address& held) { return held.address == local; });
}

void LanLink::handleNetworkChange()
{
    NetworkMonitor& monitor = *env_.networkMonitor;
    const QString interfaceKey = monitor.interfaceTypeText();
    const bool reachable = monitor.isReachable.get();
    const bool interfaceChanged = interfaceKey != lastNetworkInterfaceKey;
    const bool reachabilityChanged = reachable != lastNetworkReachable;
    lastNetworkInterfaceKey = interfaceKey;
    lastNetworkReachable = reachable;

    const QString oldAddress = ipAddress.get();
    ipAddress.set(lookUpAddress());
    const bool addressChanged = ipAddress.get() != oldAddress;
    if (discoveryService_) {
        discoveryService_->invalidateReply(); // a probe's network may have another address now
    }
    // A phone whose own connection the change did not touch stays: a change on another interface, a
    // default route moving or a VPN coming up leaves its network as it was.
    const bool phoneCutOff = isClientConnected.get() && !phoneConnectionHeld();
    if (!interfaceChanged && !reachabilityChanged && !addressChanged && !phoneCutOff) {
        return;
    }
    logInfo(LogCategory::Main, QStringLiteral("网络变化：interface=%1 reachable=%2 ip=%3 -> %4")
                          .arg(interfaceKey, boolText(reachable), oldAddress,
                               ipAddress.get()));
    if (phoneCutOff) {
        logInfo(LogCategory::Main, QStringLiteral("网络变化导致 LAN 可能不可达，主动断开当前客户端并清空 LAN 回调"));
        isClientConnected.set(false);
        phoneLink_.clear();
        webSocketService().disconnectClient();
    }
    if (addressChanged && isSignedIn()) {
        reportDesktopAttributes();
    }
}

} // namespace tn
