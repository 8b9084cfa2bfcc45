/*
 * Turns the network path updates of a replaceable source into snapshots, log lines, a reachability
 * value and a notification. The source reports on its own thread; each report is posted to the
 * main thread and handled only while the monitor's alive flag still holds. The handler compares
 * the update with the last snapshot: an identical one is only logged, while a different one is
 * logged field by field, stored, counted and posted with the IPv4 addresses that vanished.
 * shared() builds one monitor from the current source factory on its first call and stops it at
 * quit. The static helpers make and recognise the two error kinds the network layer reports.
 */
#include "net/network_monitor.h"

#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/shutdown_list.h"
#include "net/log_categories.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <atomic>

namespace tn {

namespace {

const QString kSeparator = QStringLiteral("---------------");

// Counts the changed snapshots handled by every monitor in the process; it is atomic so
// changeCount can read it from any thread.
std::atomic<quint64> changes{0};

// A function-local static, so the default factory exists before its first use; shared() reads it
// only once, when it builds the monitor.
std::function<std::unique_ptr<NetworkPathSource>()>& sourceFactory()
{
    static std::function<std::unique_ptr<NetworkPathSource>()> factory = [] { return NetworkPathSource::createDefault(); };
    return factory;
}

void info(const QString& message)
{
    AppLogger::log(AppLogger::Info, LogCategory::NetworkMonitor, message);
}

QString yesNo(bool v)
{
    return v ? QStringLiteral("是") : QStringLiteral("否");
}

QString supported(bool v)
{
    return v ? QStringLiteral("支持") : QStringLiteral("不支持");
}

} // namespace

// The "NetworkChange" domain and code -1005 are what isLocalAddressGone tests, so both functions
// must change together.
AppError NetworkMonitor::localAddressGoneError(const QString& address)
{
    return AppError::make(QStringLiteral("NetworkChange"), -1005, QStringLiteral("网络变化，本地地址 %1 已不可用").arg(address));
}

bool NetworkMonitor::isLocalAddressGone(const AppError& error)
{
    return error.domain == QLatin1String("NetworkChange") && error.code == -1005;
}

// Whole-string equality: a socket error text with anything added to these messages does not match.
bool NetworkMonitor::isNoRouteText(const QString& socketErrorText)
{
    // Qt's own texts for ENETUNREACH and EHOSTUNREACH, as they stand and as a translator would give them.
    static const char* const texts[] = {"Network unreachable", "Host unreachable"};
    for (const char* text : texts) {
        if (socketErrorText == QLatin1String(text)
            || socketErrorText == QCoreApplication::translate("QNativeSocketEngine", text)) {
            return true;
        }
    }
    return false;
}

// The "HTTPClient" domain and code -1009 are what isNetworkUnreachable tests.
AppError NetworkMonitor::networkUnreachableError(const QString& description)
{
    return AppError::make(QStringLiteral("HTTPClient"), -1009, description);
}

bool NetworkMonitor::isNetworkUnreachable(const AppError& error)
{
    return error.domain == QLatin1String("HTTPClient") && error.code == -1009;
}

quint64 NetworkMonitor::changeCount()
{
    return changes.load();
}

NetworkMonitor& NetworkMonitor::shared()
{
    // A factory set after this first call has no effect on the shared monitor.
    static NetworkMonitor monitor(sourceFactory()());
    // Registered after the monitor is built, so the quit list stops the instance that exists.
    static ShutdownList::Entry atQuit([] { monitor.stop(); });
    return monitor;
}

void NetworkMonitor::setSharedSourceFactory(std::function<std::unique_ptr<NetworkPathSource>()> factory)
{
    sourceFactory() = std::move(factory);
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<NetworkPathSource> source)
    : source_(std::move(source))
{
}

NetworkMonitor::~NetworkMonitor()
{
    *alive_ = false;
    source_.reset(); // stops the source's thread before the monitor goes
}

// Does what the destructor does but keeps the object; afterwards startMonitoring returns at once
// because the source is gone.
void NetworkMonitor::stop()
{
    *alive_ = false;
    source_.reset();
}

void NetworkMonitor::startMonitoring()
{
    if (!source_) {
        return; // stopped
    }
    // A second start only logs; the source is started once per monitor.
    if (hasStarted_) {
        info(QStringLiteral("网络监听已启动，无需重复启动"));
        return;
    }
    hasStarted_ = true;
    // The posted task may run after the monitor is gone; the weak pointer then fails to lock, and
    // after stop() it locks to false, so this is used only past that check.
    std::weak_ptr<bool> weakAlive = alive_;
    source_->start([this, weakAlive](const PathInfo& path) {
        // The source's thread touches nothing: the update is handled on the main thread.
        MainThread::post([this, weakAlive, path] {
            auto alive = weakAlive.lock();
            if (alive && *alive) {
                handlePathUpdate(path);
            }
        });
    });
    info(QStringLiteral("开始监听网络变化"));
}

// The order sets priority: a path that uses both Wi-Fi and wired Ethernet reports Wi-Fi, and one
// that uses none of the five kinds reports Unknown.
NetworkMonitor::InterfaceType NetworkMonitor::detectInterfaceType(const PathInfo& path)
{
    using Kind = PathInfo::InterfaceKind;
    if (path.uses(Kind::Wifi)) {
        return InterfaceType::Wifi;
    }
    if (path.uses(Kind::WiredEthernet)) {
        return InterfaceType::WiredEthernet;
    }
    if (path.uses(Kind::Cellular)) {
        return InterfaceType::Cellular;
    }
    if (path.uses(Kind::Loopback)) {
        return InterfaceType::Loopback;
    }
    if (path.uses(Kind::Other)) {
        return InterfaceType::Other;
    }
    return InterfaceType::Unknown;
}

// Short English keys, used by interfaceTypeText; Unknown, like any value not listed, falls through
// to "unknown".
QString NetworkMonitor::keyText(InterfaceType type)
{
    switch (type) {
    case InterfaceType::Wifi:
        return QStringLiteral("wifi");
    case InterfaceType::WiredEthernet:
        return QStringLiteral("wired");
    case InterfaceType::Cellular:
        return QStringLiteral("cellular");
    case InterfaceType::Loopback:
        return QStringLiteral("loopback");
    case InterfaceType::Other:
        return QStringLiteral("other");
    case InterfaceType::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString NetworkMonitor::logText(InterfaceType type)
{
    switch (type) {
    case InterfaceType::Wifi:
        return QStringLiteral("WiFi");
    case InterfaceType::WiredEthernet:
        return QStringLiteral("有线网络");
    case InterfaceType::Cellular:
        return QStringLiteral("蜂窝网络");
    case InterfaceType::Loopback:
        return QStringLiteral("本地回环");
    case InterfaceType::Other:
        return QStringLiteral("其他网络");
    case InterfaceType::Unknown:
        break;
    }
    return QStringLiteral("未知网络");
}

// A value outside the three listed falls through to the unknown-status text.
QString NetworkMonitor::statusText(Status status)
{
    switch (status) {
    case Status::Satisfied:
        return QStringLiteral("网络可用");
    case Status::Unsatisfied:
        return QStringLiteral("网络不可用");
    case Status::RequiresConnection:
        return QStringLiteral("需要建立连接");
    }
    return QStringLiteral("未知状态");
}

QString NetworkMonitor::interfaceTypeText() const
{
    // Before the first update there is no snapshot, so the answer is "unknown".
    return lastSnapshot_ ? keyText(lastSnapshot_->interfaceType) : QStringLiteral("unknown");
}

void NetworkMonitor::handlePathUpdate(const PathInfo& path)
{
    // The addresses and the default-route interface are part of the comparison, so a change in
    // them alone still counts as a change, though the log lines name neither.
    const Snapshot snapshot{path.status, detectInterfaceType(path), path.isExpensive, path.isConstrained,
                            path.supportsIPv4, path.supportsIPv6, path.supportsDNS, path.ipv4Addresses,
                            path.ipv4DefaultRouteInterface};
    // An identical update neither bumps the counter nor posts a notification.
    if (lastSnapshot_ && *lastSnapshot_ == snapshot) {
        info(QStringLiteral("网络状态回调触发，但关键信息没有变化"));
        return;
    }
    if (!lastSnapshot_) {
        logFirstSnapshot(snapshot);
    } else {
        logSnapshotChanges(*lastSnapshot_, snapshot);
    }
    QStringList removed;
    if (lastSnapshot_) {
        for (const PathInfo::IPv4Address& held : lastSnapshot_->ipv4Addresses) {
            const bool kept = std::any_of(snapshot.ipv4Addresses.begin(), snapshot.ipv4Addresses.end(),
                                          [&](const PathInfo::IPv4Address& a) { return a.address == held.address; });
            if (!kept && !removed.contains(held.address)) {
                removed << held.address;
            }
        }
    }
    // Only Satisfied counts as reachable; RequiresConnection counts as unreachable.
    isReachable.set(snapshot.status == Status::Satisfied);
    // Stored before the counter and the post, so an observer that reads interfaceTypeText during
    // the notification sees the new snapshot.
    lastSnapshot_ = snapshot;
    changes.fetch_add(1);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::NetworkMonitorDidChange), this,
                                             {{QString::fromLatin1(RemovedIPv4AddressesKey), removed}});
}

void NetworkMonitor::logFirstSnapshot(const Snapshot& s)
{
    info(QStringLiteral("网络监听初始化完成"));
    info(QStringLiteral("当前网络状态：") + statusText(s.status));
    info(QStringLiteral("当前网络类型：") + logText(s.interfaceType));
    info(QStringLiteral("是否为高流量网络：") + yesNo(s.isExpensive));
    info(QStringLiteral("是否受限网络：") + yesNo(s.isConstrained));
    info(QStringLiteral("是否支持 IPv4：") + yesNo(s.supportsIPv4));
    info(QStringLiteral("是否支持 IPv6：") + yesNo(s.supportsIPv6));
    info(QStringLiteral("是否支持 DNS：") + yesNo(s.supportsDNS));
    info(kSeparator);
}

void NetworkMonitor::logSnapshotChanges(const Snapshot& old, const Snapshot& now)
{
    const QString arrow = QStringLiteral(" -> ");
    info(QStringLiteral("检测到网络发生变化"));
    // Only the fields that differ get a line; the current status and type are then logged whatever
    // changed.
    if (old.status != now.status) {
        info(QStringLiteral("网络状态变化：") + statusText(old.status) + arrow + statusText(now.status));
    }
    if (old.interfaceType != now.interfaceType) {
        info(QStringLiteral("网络类型变化：") + logText(old.interfaceType) + arrow + logText(now.interfaceType));
    }
    if (old.isExpensive != now.isExpensive) {
        info(QStringLiteral("高流量网络变化：") + yesNo(old.isExpensive) + arrow + yesNo(now.isExpensive));
    }
    if (old.isConstrained != now.isConstrained) {
        info(QStringLiteral("受限网络变化：") + yesNo(old.isConstrained) + arrow + yesNo(now.isConstrained));
    }
    if (old.supportsIPv4 != now.supportsIPv4) {
        info(QStringLiteral("IPv4 支持变化：") + supported(old.supportsIPv4) + arrow + supported(now.supportsIPv4));
    }
    if (old.supportsIPv6 != now.supportsIPv6) {
        info(QStringLiteral("IPv6 支持变化：") + supported(old.supportsIPv6) + arrow + supported(now.supportsIPv6));
    }
    if (old.supportsDNS != now.supportsDNS) {
        info(QStringLiteral("DNS 支持变化：") + supported(old.supportsDNS) + arrow + supported(now.supportsDNS));
    }
    info(QStringLiteral("当前网络状态：") + statusText(now.status));
    info(QStringLiteral("当前网络类型：") + logText(now.interfaceType));
    info(kSeparator);
}

} // namespace tn
