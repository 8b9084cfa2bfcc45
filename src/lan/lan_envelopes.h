#pragma once

// Building and reading the envelopes of the LAN link. This header brings in the generated schema, whose
// names are global (the schema has no package): include it from LAN sources, tests and tools only.
#include "lan.pb.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn::lan {

// Labels of outbound sends, as they appear in log lines.
inline const QString kLabelText = QStringLiteral("文本");
inline const QString kLabelFileFirst = QStringLiteral("文件首包");
inline const QString kLabelFileChunk = QStringLiteral("文件分片");
inline const QString kLabelFileCancel = QStringLiteral("文件取消");

// Complete encoding; empty only when the message cannot be serialized.
QByteArray encode(const PbEnvelope& envelope);
// Decoding with the library's defaults: unknown fields kept, nesting limited to 100 levels.
std::optional<PbEnvelope> decode(const QByteArray& bytes);

// "msg_" + upper-case UUID, the packet id of outbound texts.
QString newTextPacketId();

// version 1, "msg_" packet id, current time, text payload.
PbEnvelope makeTextEnvelope(const QString& text);
// The answer to a server-information request: no version field, fresh packet id, both strings present.
PbEnvelope makeServerInfoResponse(const QString& deviceName, const QString& userId);
// A CANCEL frame for a transfer: version 1, bare UUID packet id.
PbEnvelope makeCancelEnvelope(const QString& transferId);

inline std::string toStd(const QString& s)
{
    return s.toStdString();
}
inline QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace tn::lan
