/*
 * Helpers for the gateway's protobuf envelope: printable names for its enumeration values, a
 * one-line dump for logs, new outgoing envelopes with a fresh packet id and time, and conversion
 * to and from bytes.
 */
#include "account/gateway_messages.h"

#include "core/ids.h"

#include <google/protobuf/text_format.h>


#include <chrono>

namespace tn::GatewayMessages {

namespace {

QString caseName(int value, std::initializer_list<const char*> names)
{
    // The list position is the schema value, so the names must keep the schema's order: for
    // actions, 3 gives "offline", while 4 or -1 gives "UNRECOGNIZED(4)" or "UNRECOGNIZED(-1)".
    if (value >= 0 && value < static_cast<int>(names.size())) {
        return QString::fromLatin1(names.begin()[value]);
    }
    return QStringLiteral("UNRECOGNIZED(%1)").arg(value);
}

} // namespace

QString actionName(int action)
{
    return caseName(action, {"unspecified", "login", "logout", "offline"});
}

QString sourceName(int source)
{
    return caseName(source, {"unspecified", "mobile", "pc"});
}

QString reasonName(int reason)
{
    return caseName(reason, {"unspecified", "kickedByMobile", "replaced"});
}

QString dump(const google::protobuf::Message& message)
{
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    printer.SetUseUtf8StringEscaping(true);
    std::string fields;
    printer.PrintToString(message, &fields);
    QString body = QString::fromStdString(fields).trimmed();
    // A message with no set fields prints as "<type> { }", one with fields as "<type> { <fields>
    // }".
    return QString::fromStdString(message.GetTypeName()) + QStringLiteral(" { ") + body
        + (body.isEmpty() ? QStringLiteral("}") : QStringLiteral(" }"));
}

ws_hub::WsHubMessage makeHubMessage()
{
    ws_hub::WsHubMessage message;
    message.set_version(1);
    message.set_packet_id(newUuidUpper().toStdString());
    message.set_timestamp_ms(nowMs());
    return message;
}

google::protobuf::Timestamp nowTimestamp()
{
    using namespace std::chrono;
    // Nanoseconds are split into whole seconds and the remainder: 1'500'000'000 ns gives seconds 1
    // and nanos 500000000.
    const auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    google::protobuf::Timestamp stamp;
    stamp.set_seconds(since / 1'000'000'000);
    stamp.set_nanos(static_cast<int>(since % 1'000'000'000));
    return stamp;
}

std::optional<QByteArray> encode(const google::protobuf::Message& message)
{
    std::string bytes;
    if (!message.SerializeToString(&bytes)) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(bytes);
}

std::optional<ws_hub::WsHubMessage> decode(const QByteArray& bytes)
{
    ws_hub::WsHubMessage message;
    if (!message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    return message;
}

} // namespace tn::GatewayMessages
