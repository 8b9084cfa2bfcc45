/*
 * Decodes one binary frame from the phone and dispatches on its payload case to the matching
 * callback in Actions. Each callback is optional and tested before use. Only the
 * server-information request produces a reply, built from serverInfo and written through reply.
 */
#include "lan/lan_inbound.h"

#include "core/app_logger.h"
#include "lan/lan_envelopes.h"
#include "lan/log_categories.h"

namespace tn {

void LanInbound::handle(const QByteArray& bytes, const Actions& actions)
{
    const auto envelope = lan::decode(bytes);
    if (!envelope) {
        return;
    }
    // The version as text, used only in log lines.
    const QString version = QString::number(envelope->version());
    switch (envelope->payload_case()) {
    case PbEnvelope::kGetServerRequest: {
        logInfo(LogCategory::Pbf, version);
        // A request of any version but 1, or one with nowhere to reply, is logged and then
        // ignored.
        if (envelope->version() != 1 || !actions.reply) {
            return;
        }
        // Without a serverInfo callback the answer still goes out, carrying two empty strings.
        const ServerInfo info = actions.serverInfo ? actions.serverInfo() : ServerInfo{};
        const QByteArray answer = lan::encode(lan::makeServerInfoResponse(info.deviceName, info.userId));
        // encode returns empty only when serialization fails, and then nothing is written.
        if (!answer.isEmpty()) {
            actions.reply(answer);
        }
        return;
    }
    case PbEnvelope::kAck: {
        // A missing ref_packet_id reads as the empty string and is passed on unchanged.
        const QString ref = lan::fromStd(envelope->ack().ref_packet_id());
        logInfo(LogCategory::Pbf, QStringLiteral("ack: ") + version + QStringLiteral(" - ref=") + logValue(ref));
        if (actions.ack) {
            actions.ack(ref);
        }
        return;
    }
    case PbEnvelope::kText: {
        const QString text = lan::fromStd(envelope->text().utf8_text());
        // The text itself may be a password: the log keeps only its length.
        logInfo(LogCategory::Pbf, QStringLiteral("接收来自iOS的文字: %1 - （%2 chars）").arg(version).arg(text.size()));
        if (actions.text) {
            actions.text(text);
        }
        return;
    }
    // Listed one by one so the switch names every payload case; all of these frames are dropped.
    case PbEnvelope::kFile:
    case PbEnvelope::kBinaryStream:
    case PbEnvelope::kNack:
    case PbEnvelope::kGetServerResponse:
    case PbEnvelope::PAYLOAD_NOT_SET:
        return;
    }
}

} // namespace tn
