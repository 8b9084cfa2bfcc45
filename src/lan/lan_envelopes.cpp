/*
 * Thin wrappers over the generated PbEnvelope. encode and decode convert between the message and
 * bytes. The make functions build outbound frames, each stamped with a fresh packet id and the
 * current time.
 */
#include "lan/lan_envelopes.h"

#include "core/ids.h"

namespace tn::lan {

QByteArray encode(const PbEnvelope& envelope)
{
    // The buffer is sized exactly from ByteSizeLong and left uninitialized, since SerializeToArray
    // writes every byte. A message with no field set also encodes to zero bytes.
    QByteArray bytes(static_cast<qsizetype>(envelope.ByteSizeLong()), Qt::Uninitialized);
    if (!envelope.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return {};
    }
    return bytes;
}

std::optional<PbEnvelope> decode(const QByteArray& bytes)
{
    PbEnvelope envelope;
    // Empty input parses as an envelope with no payload set, which LanInbound drops.
    if (!envelope.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    return envelope;
}

QString newTextPacketId()
{
    return QStringLiteral("msg_") + newUuidUpper();
}

PbEnvelope makeTextEnvelope(const QString& text)
{
    PbEnvelope envelope;
    envelope.set_version(1);
    // The packet id gets the "msg_" prefix only here; the other builders use a bare UUID.
    envelope.set_packet_id(toStd(newTextPacketId()));
    envelope.set_timestamp_ms(nowMs());
    envelope.mutable_text()->set_utf8_text(toStd(text));
    return envelope;
}

PbEnvelope makeServerInfoResponse(const QString& deviceName, const QString& userId)
{
    PbEnvelope envelope;
    envelope.set_packet_id(toStd(newUuidUpper()));
    envelope.set_timestamp_ms(nowMs());
    // mutable_get_server_response selects that payload even if both strings are empty, so the
    // response case is always set.
    auto* response = envelope.mutable_get_server_response();
    response->set_device_name(toStd(deviceName));
    response->set_user_id(toStd(userId));
    return envelope;
}

PbEnvelope makeCancelEnvelope(const QString& transferId)
{
    PbEnvelope envelope;
    envelope.set_version(1);
    envelope.set_packet_id(toStd(newUuidUpper()));
    envelope.set_timestamp_ms(nowMs());
    auto* file = envelope.mutable_file();
    file->set_phase(CANCEL);
    file->set_transfer_id(toStd(transferId));
    return envelope;
}

} // namespace tn::lan
