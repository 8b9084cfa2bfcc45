// The service client's HTTP layer against the fake service on loopback, which keeps its connections alive.
#include "account/service_http.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "net/network_monitor.h"
#include "support/fake_path_source.h"
#include "support/fake_service.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <optional>

using namespace tn;
using namespace tn::test;

namespace {

PathInfo pathWithAddress(const QString& address)
{
    PathInfo p;
    p.status = PathInfo::Status::Satisfied;
    p.usedKinds = {PathInfo::InterfaceKind::Wifi};
    p.supportsIPv4 = true;
    p.ipv4Addresses = {{QStringLiteral("wlan0"), address}};
    return p;
}

} // namespace

// A network change that takes this computer's address away leaves the kept-alive connections dead (the
// fake stops answering on them): no request after the change goes out on one, while a request under way
// at a change that takes no address away still gets its answer.
TEST(ServiceHttp, AfterANetworkChangeNoRequestGoesOutOnAConnectionFromBeforeIt)
{
    FakeService fake;
    ASSERT_TRUE(fake.listen());
    fake.route("GET", QStringLiteral("/ping"), [](const RecordedRequest&, const QStringList&) { return FakeReply::text("pong"); });
    auto owned = std::make_unique<FakePathSource>();
    FakePathSource* source = owned.get();
    NetworkMonitor monitor(std::move(owned));
    monitor.startMonitoring();
    source->deliver(pathWithAddress(QStringLiteral("10.71.0.2")));
    processEvents();

    ServiceHttp http(ServiceHttpConfig{Ms{5000}});
    QObject context;
    const auto get = [&](std::optional<HttpResponse>& into) {
        http.send(QNetworkRequest(QUrl(fake.baseUrl() + QStringLiteral("/ping"))), "GET", {}, &context,
                  [&into](const HttpResponse& r) { into = r; });
    };
    std::optional<HttpResponse> first;
    get(first);
    ASSERT_TRUE(waitFor([&] { return first.has_value(); }));
    EXPECT_EQ(first->status, 200);

    // One under way across the change, answered late on its old connection.
    fake.enqueue("GET", QStringLiteral("/ping"), FakeReply::text("late").after(400));
    std::optional<HttpResponse> underWay;
    get(underWay);
    ASSERT_TRUE(waitFor([&] { return fake.count(QStringLiteral("/ping")) == 2; }));
    PathInfo added = pathWithAddress(QStringLiteral("10.71.0.2"));
    added.ipv4Addresses.insert({QStringLiteral("wlan0"), QStringLiteral("10.71.0.3")});
    source->deliver(added);
    processEvents();
    std::optional<HttpResponse> afterChange;
    get(afterChange);
    ASSERT_TRUE(waitFor([&] { return underWay && afterChange; }));
    EXPECT_EQ(underWay->body, QByteArray("late"));
    EXPECT_EQ(afterChange->status, 200);

    // Every connection open now goes dead with the address; the next request must not use one.
    fake.stopAnsweringOpenConnections();
    source->deliver(pathWithAddress(QStringLiteral("10.71.0.4")));
    processEvents();
    std::optional<HttpResponse> last;
    get(last);
    ASSERT_TRUE(waitFor([&] { return last.has_value(); }, 20000));
    EXPECT_FALSE(last->transportError.has_value()) << last->transportError->description.toStdString();
    EXPECT_EQ(last->status, 200);
    EXPECT_EQ(fake.lostRequests(), 0);
}

// A request under way when a network change takes an IPv4 address away ends at once with the
// local-address-gone error, not at its time-out: its connection may go out from that address. A change
// that only adds an address or moves the default route leaves it to its answer.
TEST(ServiceHttp, AChangeThatTakesAnAddressAwayEndsTheRequestsUnderWay)
{
    FakeService fake;
    ASSERT_TRUE(fake.listen());
    auto owned = std::make_unique<FakePathSource>();
    FakePathSource* source = owned.get();
    NetworkMonitor monitor(std::move(owned));
    monitor.startMonitoring();
    const PathInfo before = pathWithAddress(QStringLiteral("10.71.0.2"));
    PathInfo moved = pathWithAddress(QStringLiteral("10.71.0.3"));
    PathInfo added = before;
    added.ipv4Addresses.insert({QStringLiteral("eth0"), QStringLiteral("10.72.0.9")});
    PathInfo routeMoved = added;
    routeMoved.ipv4DefaultRouteInterface = QStringLiteral("eth0");
    struct Row {
        const char* name;
        PathInfo change;
        bool ended;
    };
    const Row rows[] = {
        {"the address moves to another", moved, true},
        {"another address comes", added, false},
        {"the default route moves", routeMoved, false},
    };
    // Another observer of the change sends a request as it hears of it (the address report does): that
    // one goes out after the change and is not ended.
    ServiceHttp* httpSeen = nullptr;
    std::optional<HttpResponse> sentAtChange;
    const ObserverToken reporter = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::NetworkMonitorDidChange), &monitor, NotificationCenter::Delivery::Posting,
        [&](const Notification&) {
            if (httpSeen && !sentAtChange) {
                httpSeen->send(QNetworkRequest(QUrl(fake.baseUrl() + QStringLiteral("/report"))), "GET", {}, httpSeen,
                               [&](const HttpResponse& r) { sentAtChange = r; });
            }
        });
    fake.route("GET", QStringLiteral("/report"), [](const RecordedRequest&, const QStringList&) { return FakeReply::text("ok"); });
    ServiceHttp http(ServiceHttpConfig{Ms{60000}});
    QObject context;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        source->deliver(row.change.ipv4DefaultRouteInterface.isEmpty() ? before : added);
        processEvents();
        fake.clearRequests();
        fake.enqueue("GET", QStringLiteral("/slow"), FakeReply::text("late").after(1500));
        std::optional<HttpResponse> underWay;
        http.send(QNetworkRequest(QUrl(fake.baseUrl() + QStringLiteral("/slow"))), "GET", {}, &context,
                  [&underWay](const HttpResponse& r) { underWay = r; });
        ASSERT_TRUE(waitFor([&] { return fake.count(QStringLiteral("/slow")) == 1; }));
        httpSeen = &http;
        sentAtChange.reset();
        source->deliver(row.change);
        ASSERT_TRUE(waitFor([&] { return underWay.has_value() && sentAtChange.has_value(); }, 20000));
        httpSeen = nullptr;
        EXPECT_EQ(sentAtChange->body, QByteArray("ok"));
        if (row.ended) {
            ASSERT_TRUE(underWay->transportError.has_value());
            EXPECT_TRUE(NetworkMonitor::isLocalAddressGone(*underWay->transportError));
            EXPECT_EQ(underWay->transportError->description, QStringLiteral("网络变化，本地地址 10.71.0.2 已不可用"));
            EXPECT_FALSE(underWay->hasResponse);
        } else {
            EXPECT_FALSE(underWay->transportError.has_value());
            EXPECT_EQ(underWay->body, QByteArray("late"));
        }
    }
}
