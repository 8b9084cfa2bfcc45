// The server controller in a network namespace of the test's own: the real netlink path source and
// address lookup, the account against the fake service on loopback, and phone-sim as the phone in a second
// namespace, joined to the first by a veth pair. Each table changes the desktop's network with iproute2 and
// says what the service is told, what a probe from the phone gets and whether the phone is let go.
#include "account/account_fixture.h"
#include "app/server_controller.h"
#include "core/unique_fd.h"
#include "lan/web_socket_server_service.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "net/network_monitor.h"
#include "platform/linux/netlink_path_source_linux.h"
#include "support/fake_pasteboard.h"
#include "support/files.h"
#include "support/log_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

using namespace tn;
using namespace tn::test;

namespace {

// Before main, while the process has a single thread, it moves into a network namespace of its own: every
// socket, thread and child process of the test lives there, and nothing it sends leaves it.
const int kUnshareError = [] { return ::unshare(CLONE_NEWNET) == 0 ? 0 : errno; }();

// A tun device of this name, as a VPN client makes it: it is there, with a carrier, while the descriptor
// is held. Invalid when none can be made.
UniqueFd openTun(const char* name)
{
    UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (fd.valid() && ::ioctl(fd.get(), TUNSETIFF, &request) != 0) {
        fd.reset();
    }
    return fd;
}

const QString kLetGoLine = QStringLiteral("网络变化导致 LAN 可能不可达，主动断开当前客户端并清空 LAN 回调");

// One change of the desktop's network and what follows from it.
struct Step {
    const char* name;
    QString phoneVia;        // a phone connects first, finding the desktop by a probe to this address
    QStringList desktop;     // iproute2 commands in the desktop's namespace: the change
    QString address;         // the address the desktop shows afterwards
    QStringList reported;    // every address the service has been told so far, in order
    bool phoneLetGo = false; // the phone connected before the change is dropped by the desktop
    QStringList phone;       // iproute2 commands at the phone afterwards (it follows the network)
    QString probe;           // where the phone probes afterwards; empty: no probe
    QString answer;          // the address the reply announces
};

class ControllerInNamespaceTest : public AccountTest {
protected:
    void SetUp() override
    {
        if (kUnshareError != 0) {
            GTEST_SKIP() << "no network namespace of its own could be made (" << std::strerror(kUnshareError)
                         << "): these tests need root or CAP_SYS_ADMIN";
        }
        ASSERT_TRUE(ip({QStringLiteral("link set lo up")}));
        // The phone's namespace: made by a thread of its own, kept alive by the descriptor.
        std::thread([this] {
            if (::unshare(CLONE_NEWNET) == 0) {
                phoneNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            }
        }).join();
        ASSERT_GE(phoneNs_, 0) << std::strerror(errno);
        // lan0 here, p0 at the phone.
        ASSERT_TRUE(ip({QStringLiteral("link add p0 type veth peer name lan0 netns /proc/%1/ns/net").arg(::getpid()),
                        QStringLiteral("link set p0 up")},
                       phoneNs_));
        AccountTest::SetUp();
        ready_ = true;
        storeToken(QStringLiteral("tok-N"));
        fake.validTokens.insert(QStringLiteral("tok-N"));
    }

    void TearDown() override
    {
        endPhone();
        controller_.reset();
        monitor_.reset();
        if (phoneNs_ >= 0) {
            ip({QStringLiteral("link del lan0"), QStringLiteral("link del lan1"), QStringLiteral("link del vpn0")}, -1,
               /*mayFail*/ true);
            ::close(phoneNs_);
        }
        if (ready_) {
            AccountTest::TearDown();
        }
    }

    // A second link to the phone: lan1 here, p1 at the phone.
    bool addSecondLink()
    {
        return ip({QStringLiteral("link add p1 type veth peer name lan1 netns /proc/%1/ns/net").arg(::getpid()),
                   QStringLiteral("link set p1 up")},
                  phoneNs_);
    }

    // Runs iproute2 commands, one a line, here or in the namespace of the descriptor.
    static bool ip(const QStringList& commands, int ns = -1, bool mayFail = false)
    {
        if (commands.isEmpty()) {
            return true;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (ns >= 0) {
            process.setChildProcessModifier([ns] {
                if (::setns(ns, CLONE_NEWNET) != 0) {
                    ::_exit(127);
                }
            });
        }
        process.start(QStringLiteral("ip"), {QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")});
        process.write(commands.join(QLatin1Char('\n')).toUtf8() + '\n');
        process.closeWriteChannel();
        const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok && !mayFail) {
            ADD_FAILURE() << "ip " << commands.join(QStringLiteral("; ")).toStdString() << ": "
                          << process.readAll().toStdString() << process.errorString().toStdString();
        }
        return ok;
    }

    // The desktop's side as the application puts it together, on the network as it is now.
    void startController()
    {
        monitor_ = std::make_unique<NetworkMonitor>(std::make_unique<NetlinkPathSource>());
        monitor_->startMonitoring();
        ServerController::Config config;
        config.pasteboard.pollInterval = Ms{50};
        ServerController::Environment env;
        env.pasteboard = &pasteboard_;
        env.networkMonitor = monitor_.get();
        env.gateway = gateway;
        env.account = Account::Config{serviceConfig(), fastTiming(), fastReports()};
        env.screenshotMonitor = &screenshots_;
        controller_ = std::make_unique<ServerController>(config, env);
        controller_->startServices();
        ASSERT_TRUE(waitFor([&] {
            return controller_->state.get().kind == ServerController::ServerState::Kind::Running
                   && controller_->discoveryService().isListening();
        }));
    }

    // Addresses as the service gets them: with the LAN server's port.
    QStringList withPort(const QStringList& addresses) const
    {
        QStringList out;
        for (const QString& a : addresses) {
            out << a + QLatin1Char(':') + QString::number(controller_->port.get());
        }
        return out;
    }

    // phone-sim in the phone's namespace: it probes `via`, connects to the address the reply announces and
    // stays; true once the desktop has it.
    bool connectPhone(const QString& via, const QStringList& extra = {})
    {
        phone_ = std::make_unique<QProcess>();
        phone_->setProcessChannelMode(QProcess::MergedChannels);
        const int ns = phoneNs_;
        phone_->setChildProcessModifier([ns] {
            if (::setns(ns, CLONE_NEWNET) != 0) {
                ::_exit(127);
            }
        });
        phone_->start(QStringLiteral(PHONE_SIM_BIN),
                      QStringList{QStringLiteral("--host"), via, QStringLiteral("--use-reply-ip"), QStringLiteral("--wait"),
                                  QStringLiteral("60")}
                          + extra);
        const bool connected = waitFor([&] { return controller_->isClientConnected.get(); }, 5000);
        if (!connected) {
            phone_->waitForFinished(2000);
            ADD_FAILURE() << "phone-sim: " << phone_->readAll().toStdString();
        }
        return connected;
    }

    void endPhone()
    {
        if (!phone_) {
            return;
        }
        phone_->kill();
        phone_->waitForFinished(5000);
        phone_.reset();
        if (controller_) {
            waitFor([&] { return !controller_->isClientConnected.get(); });
        }
    }

    // One probe from the phone's namespace; the address the reply announces, empty without a reply.
    QString probeFromPhone(const QString& host)
    {
        int fd = -1;
        std::thread([&] {
            if (::setns(phoneNs_, CLONE_NEWNET) != 0) {
                return;
            }
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const int on = 1;
            sockaddr_in any{};
            any.sin_family = AF_INET;
            if (fd >= 0
                && (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
                    || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)) {
                ::close(fd);
                fd = -1;
            }
        }).join();
        QUdpSocket socket;
        if (fd < 0 || !socket.setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
            ADD_FAILURE() << "no socket in the phone's namespace";
            return {};
        }
        socket.writeDatagram("TARNOVELLE_DISCOVER_V1", QHostAddress(host), controller_->config().discovery.port);
        QString answer;
        waitFor([&] {
            while (socket.hasPendingDatagrams()) {
                answer = QJsonDocument::fromJson(socket.receiveDatagram().data()).object().value(QStringLiteral("ip")).toString();
            }
            return !answer.isEmpty();
        }, 2000);
        return answer;
    }

    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const bool withPhone = !step.phoneVia.isEmpty();
            if (withPhone) {
                ASSERT_TRUE(connectPhone(step.phoneVia));
            }
            log_.clear();
            ASSERT_TRUE(ip(step.desktop));
            EXPECT_TRUE(waitFor([&] { return controller_->ipAddress.get() == step.address; }))
                << controller_->ipAddress.get().toStdString();
            if (withPhone && step.phoneLetGo) {
                // At once: long before the heartbeat would miss the phone.
                EXPECT_TRUE(waitFor([&] { return !controller_->isClientConnected.get(); }));
                EXPECT_TRUE(log_.messages(QStringLiteral("主服务")).contains(kLetGoLine));
            }
            waitFor([&] { return fake.reportedAttributes == withPort(step.reported); }, 3000);
            // A later path, a paced report or a dropped phone would show within this.
            waitFor([] { return false; }, 400);
            EXPECT_EQ(fake.reportedAttributes, withPort(step.reported));
            if (withPhone && !step.phoneLetGo) {
                EXPECT_TRUE(controller_->isClientConnected.get());
                EXPECT_FALSE(log_.messages(QStringLiteral("主服务")).contains(kLetGoLine));
            }
            // The phone leaving asks for a report too: the service has the address already.
            endPhone();
            waitFor([] { return false; }, 100);
            EXPECT_EQ(fake.reportedAttributes, withPort(step.reported));

            ASSERT_TRUE(ip(step.phone, phoneNs_));
            if (!step.probe.isEmpty()) {
                EXPECT_EQ(probeFromPhone(step.probe), step.answer);
            }
        }
    }

    LogCapture log_;
    FakePasteboard pasteboard_;
    ScreenshotFileMonitor screenshots_;
    std::unique_ptr<NetworkMonitor> monitor_;
    std::unique_ptr<ServerController> controller_;
    std::unique_ptr<QProcess> phone_;
    int phoneNs_ = -1;
    bool ready_ = false;
};

} // namespace

TEST_F(ControllerInNamespaceTest, ANewAddressOnTheSameInterfaceIsANetworkChange)
{
    ASSERT_TRUE(ip({"addr add 10.214.0.2/24 dev lan0", "link set lan0 up", "route add default via 10.214.0.1 dev lan0 onlink"}));
    ASSERT_TRUE(ip({"addr add 10.214.0.8/24 dev p0"}, phoneNs_));
    startController();
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes == withPort({"10.214.0.2"}); }));

    run({
        {"renumbered on the same interface", "10.214.0.255",
         {"addr del 10.214.0.2/24 dev lan0", "addr add 10.214.5.7/24 dev lan0",
          "route replace default via 10.214.5.1 dev lan0 onlink"},
         "10.214.5.7", {"10.214.0.2", "10.214.5.7"}, true,
         {"addr del 10.214.0.8/24 dev p0", "addr add 10.214.5.8/24 dev p0"}, "10.214.5.255", "10.214.5.7"},
        {"an address added beside it", "10.214.5.255", {"addr add 10.214.9.9/24 dev lan0"},
         "10.214.5.7", {"10.214.0.2", "10.214.5.7"}, false, {}, "10.214.5.255", "10.214.5.7"},
        {"a phone on the added address's subnet is answered with that address", "", {}, "10.214.5.7",
         {"10.214.0.2", "10.214.5.7"}, false, {"addr del 10.214.5.8/24 dev p0", "addr add 10.214.9.8/24 dev p0"},
         "10.214.9.255", "10.214.9.9"},
    });
}

TEST_F(ControllerInNamespaceTest, LoopbackIsNeverReported)
{
    // Only loopback at the start: lan0 is down and has no address.
    ASSERT_TRUE(ip({"addr add 10.214.0.8/24 dev p0"}, phoneNs_));
    startController();
    EXPECT_EQ(controller_->ipAddress.get(), QStringLiteral("127.0.0.1"));
    waitFor([] { return false; }, 400);
    EXPECT_EQ(fake.reportedAttributes, QStringList{});

    run({
        {"an interface comes up", "", {"addr add 10.214.0.2/24 dev lan0", "link set lan0 up"},
         "10.214.0.2", {"10.214.0.2"}, false, {}, "10.214.0.255", "10.214.0.2"},
        {"its link goes down", "10.214.0.255", {"link set lan0 down"},
         "127.0.0.1", {"10.214.0.2"}, true, {}, "", ""},
        {"and up again: the service has that address already", "", {"link set lan0 up"},
         "10.214.0.2", {"10.214.0.2"}, false, {}, "10.214.0.255", "10.214.0.2"},
    });
}

TEST_F(ControllerInNamespaceTest, DiscoveryAnswersWithTheAddressOnTheProbesNetwork)
{
    ASSERT_TRUE(ip({"addr add 10.214.5.7/24 dev lan0", "link set lan0 up",
                    "route add default via 10.214.5.1 dev lan0 onlink metric 100"}));
    ASSERT_TRUE(ip({"addr add 10.214.5.8/24 dev p0"}, phoneNs_));
    startController();
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes == withPort({"10.214.5.7"}); }));

    // The address the desktop shows and reports follows the default route (nothing else tells which
    // network the phone is on); a probe tells, and is answered for its own network. The VPN leaves the
    // phone's connection on lan0 as it was: the phone stays.
    run({
        {"a VPN-like interface takes the default route", "10.214.5.255",
         {"link add vpn0 type veth peer name vpnpeer", "addr add 10.99.0.1/32 dev vpn0", "link set vpnpeer up",
          "link set vpn0 up", "route add default dev vpn0 metric 50"},
         "10.99.0.1", {"10.214.5.7", "10.99.0.1"}, false, {}, "10.214.5.255", "10.214.5.7"},
        {"a probe sent to the LAN address", "", {}, "10.99.0.1", {"10.214.5.7", "10.99.0.1"}, false, {},
         "10.214.5.7", "10.214.5.7"},
        {"the VPN goes; a phone found the desktop by the reply while it was there", "10.214.5.255",
         {"link del vpn0"}, "10.214.5.7", {"10.214.5.7", "10.99.0.1", "10.214.5.7"}, false, {}, "10.214.5.255",
         "10.214.5.7"},
    });
}

TEST_F(ControllerInNamespaceTest, APhoneOnANetworkThatDidNotChangeStaysConnected)
{
    ASSERT_TRUE(addSecondLink());
    ASSERT_TRUE(ip({"addr add 10.214.0.8/24 dev p0", "addr add 10.215.0.8/24 dev p1"}, phoneNs_));
    ASSERT_TRUE(ip({"addr add 10.214.0.2/24 dev lan0", "link set lan0 up", "route add default via 10.214.0.1 dev lan0 onlink",
                    "addr add 10.215.0.2/24 dev lan1", "link set lan1 up"}));
    startController();
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes == withPort({"10.214.0.2"}); }));

    // A phone on lan1 receives a file while lan0, the default route's interface, is renumbered.
    QTemporaryDir received;
    ASSERT_TRUE(received.isValid());
    ASSERT_TRUE(connectPhone("10.215.0.255", {QStringLiteral("--receive-dir"), received.path()}));
    EXPECT_EQ(controller_->webSocketService().clientLocalAddress(), QStringLiteral("10.215.0.2"));
    QTemporaryDir folder;
    const QByteArray content = patternedBytes(24 * 1024 * 1024);
    const QString file = makeFile(folder.path(), QStringLiteral("shot.png"), content);
    auto result = std::make_shared<std::optional<PhoneLink::FileResult>>();
    controller_->phoneLink().sendFile(openedFile(file), [result](PhoneLink::FileResult r) { *result = r; });
    ASSERT_TRUE(ip({"addr del 10.214.0.2/24 dev lan0", "addr add 10.214.5.7/24 dev lan0",
                    "route replace default via 10.214.5.1 dev lan0 onlink"}));
    EXPECT_TRUE(waitFor([&] { return controller_->ipAddress.get() == QStringLiteral("10.214.5.7"); }, 3000));
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }, 60000));
    EXPECT_EQ(**result, PhoneLink::FileResult::Sent);
    QFile copy(received.path() + QStringLiteral("/shot.png"));
    EXPECT_TRUE(waitFor([&] { return copy.size() == content.size(); }));
    EXPECT_TRUE(controller_->isClientConnected.get());
    EXPECT_FALSE(log_.messages(QStringLiteral("主服务")).contains(kLetGoLine));
    EXPECT_TRUE(waitFor([&] { return fake.reportedAttributes == withPort({"10.214.0.2", "10.214.5.7"}); }));
    endPhone();

    run({
        {"lan0 goes down", "10.215.0.255", {"link set lan0 down"}, "10.215.0.2",
         {"10.214.0.2", "10.214.5.7", "10.215.0.2"}, false, {}, "", ""},
        {"and comes back with its route", "10.215.0.255",
         {"link set lan0 up", "route add default via 10.214.5.1 dev lan0 onlink"}, "10.214.5.7",
         {"10.214.0.2", "10.214.5.7", "10.215.0.2", "10.214.5.7"}, false, {}, "", ""},
        {"the phone's own interface renumbered: it is let go", "10.215.0.255",
         {"addr del 10.215.0.2/24 dev lan1", "addr add 10.215.7.7/24 dev lan1"}, "10.214.5.7",
         {"10.214.0.2", "10.214.5.7", "10.215.0.2", "10.214.5.7"}, true,
         {"addr del 10.215.0.8/24 dev p1", "addr add 10.215.7.8/24 dev p1"}, "10.215.7.255", "10.215.7.7"},
    });
}

TEST_F(ControllerInNamespaceTest, TheAddressFollowsTheDefaultRouteBetweenTwoInterfacesOfOneKind)
{
    // lan0 and lan1 are both veths: the kind of the path stays; only the default route's interface moves.
    ASSERT_TRUE(addSecondLink());
    ASSERT_TRUE(ip({"addr add 10.214.0.2/24 dev lan0", "link set lan0 up", "route add default via 10.214.0.1 dev lan0 onlink",
                    "addr add 10.215.0.2/24 dev lan1", "link set lan1 up"}));
    startController();
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes == withPort({"10.214.0.2"}); }));

    run({
        {"the default route moves to lan1", "", {"route del default", "route add default via 10.215.0.1 dev lan1 onlink metric 20"},
         "10.215.0.2", {"10.214.0.2", "10.215.0.2"}, false, {}, "", ""},
        {"and back to lan0", "", {"route add default via 10.214.0.1 dev lan0 onlink metric 10"},
         "10.214.0.2",
         {"10.214.0.2", "10.215.0.2", "10.214.0.2"}, false, {}, "", ""},
    });
}

TEST_F(ControllerInNamespaceTest, ATunnelHoldingTheDefaultRouteIsNotTheLan)
{
    ASSERT_TRUE(ip({"addr add 10.214.5.7/24 dev lan0", "link set lan0 up",
                    "route add default via 10.214.5.1 dev lan0 onlink metric 100"}));
    ASSERT_TRUE(ip({"addr add 10.214.5.8/24 dev p0"}, phoneNs_));
    startController();
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes == withPort({"10.214.5.7"}); }));
    ASSERT_TRUE(connectPhone("10.214.5.255"));

    // A VPN's tun device, named like none of the virtual interfaces, takes the default route.
    const UniqueFd tun = openTun("vpn0");
    ASSERT_TRUE(tun.valid()) << std::strerror(errno);
    ASSERT_TRUE(ip({"addr add 10.99.0.1/32 dev vpn0", "link set vpn0 up", "route add default dev vpn0 metric 50"}));
    ASSERT_TRUE(waitFor([&] {
        const auto snapshot = monitor_->lastSnapshot();
        return snapshot && snapshot->ipv4DefaultRouteInterface == QStringLiteral("vpn0")
               && snapshot->ipv4Addresses.count({QStringLiteral("vpn0"), QStringLiteral("10.99.0.1")}) != 0;
    }));
    test::processEvents();
    EXPECT_EQ(controller_->ipAddress.get(), QStringLiteral("10.214.5.7"));
    // A report of the tunnel's address would come within this.
    waitFor([] { return false; }, 400);
    EXPECT_EQ(fake.reportedAttributes, withPort({"10.214.5.7"}));
    EXPECT_TRUE(controller_->isClientConnected.get());
}
