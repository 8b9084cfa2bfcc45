// The LAN link's port, address and network-change handling.
#include "core/app_logger.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_link.h"
#include "lan/log_categories.h"
#include "lan/web_socket_server_service.h"
#include "net/network_monitor.h"

namespace tn {

int LanLink::preferredPort() const
{
    // Only a whole number counts; a bool or a text is not a port.
    if (const auto value = Settings::PreferredPort.stored(); value && *value >= config_.firstPort && *value <= config_.lastPort) {
        return *value;
    }
    return config_.firstPort;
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
    if (addressChanged && discoveryService_) {
        discoveryService_->invalidateReply();
    }
    if (!interfaceChanged && !reachabilityChanged && !addressChanged) {
        return;
    }
    logInfo(LogCategory::Main, QStringLiteral("网络变化：interface=%1 reachable=%2 ip=%3 -> %4")
                          .arg(interfaceKey, boolText(reachable), oldAddress,
                               ipAddress.get()));
    // Regaining reachability on the same interface and address does not count.
    if (!interfaceChanged && reachable && !addressChanged) {
        return;
    }
    if (isClientConnected.get()) {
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
