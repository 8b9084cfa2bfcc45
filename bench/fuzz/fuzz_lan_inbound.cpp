// Arbitrary bytes into the LAN inbound handler, as if they were binary messages of the phone. The
// acknowledgements go to a real outbound path with a file transfer under way (restarted whenever it
// ends), whose frames are written to nowhere.
#include "core/app_logger.h"
#include "core/settings_store.h"
#include "lan/lan_inbound.h"
#include "lan/lan_outbound.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tn;

namespace {

struct NowhereTransport final : LanTransport {
    bool hasActiveClient() override { return true; }
    void dispatch(Ms, std::function<void(const WriteFn&)> guardedSend) override
    {
        guardedSend([](const QByteArray&) { return true; });
    }
    void schedule(Ms, std::function<void()>) override {}
};

QTemporaryDir* home = nullptr;
QString payloadPath;
NowhereTransport* transport = nullptr;
std::shared_ptr<LanOutbound> outbound;
LanInbound::Actions actions;
int iterations = 0;

void ensureTransfer()
{
    if (!outbound->isFileTransferActive()) {
        outbound->sendFile(OpenedFile::open(payloadPath, OpenedFile::Links::Follow).value(), nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The application log prints every line; the fuzzer reports on standard error.
    if (!std::freopen("/dev/null", "w", stdout)) {
        return 0;
    }
    home = new QTemporaryDir;
    setenv("XDG_DATA_HOME", (home->path() + QStringLiteral("/data")).toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/config")).toUtf8().constData(), 1);
    new QCoreApplication(*argc, *argv);
    SettingsStore::installShared(SettingsStore::inMemory());

    payloadPath = home->filePath(QStringLiteral("payload.bin"));
    QFile f(payloadPath);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(40, 'x'));
    f.close();

    transport = new NowhereTransport;
    outbound = std::make_shared<LanOutbound>(*transport, LanOutboundConfig{16, Ms{0}, Ms{30000}, {}});
    actions.reply = [](const QByteArray&) {};
    actions.ack = [](const QString& ref) {
        if (auto packet = outbound->handleAck(ref)) {
            outbound->sendFilePacket(*packet, QStringLiteral("文件分片"));
        }
    };
    actions.text = [](const QString&) {};
    actions.serverInfo = [] { return LanInbound::ServerInfo{QStringLiteral("host"), QStringLiteral("user")}; };
    ensureTransfer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    LanInbound::handle(bytes, actions);
    if (++iterations % 256 == 0) {
        // Let the queued completions and log lines go, so nothing piles up between inputs.
        QCoreApplication::processEvents();
        AppLogger::shared().drain();
        ensureTransfer();
    }
    return 0;
}
