#pragma once

#include "ws_hub.pb.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn::GatewayMessages {

// Case names of the gateway's enumerations as the log lines print them ("login", "mobile",
// "kickedByMobile", ...); a number outside the schema prints as "UNRECOGNIZED(<n>)".
QString actionName(int action);
QString sourceName(int source);
QString reasonName(int reason);

// One line of text for a log: the payload's type name and its set fields by their schema names,
// strings unescaped.
QString dump(const google::protobuf::Message& message);

// A new outgoing envelope: version 1, a fresh upper-case UUID as packet id, the current time in ms.
ws_hub::WsHubMessage makeHubMessage();
// The current wall-clock time as a protobuf Timestamp (seconds and nanoseconds).
google::protobuf::Timestamp nowTimestamp();

// The serialized form, or nothing when the message cannot be serialized.
std::optional<QByteArray> encode(const google::protobuf::Message& message);
// The decoded envelope, or nothing for malformed bytes (truncated data, invalid UTF-8 in a string,
// nesting beyond the default limit).
std::optional<ws_hub::WsHubMessage> decode(const QByteArray& bytes);

} // namespace tn::GatewayMessages
