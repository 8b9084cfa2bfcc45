/*
 * Pins the gateway protobuf schema at the byte level through GatewayMessages. encode must give
 * exact wire bytes, and decode must follow protobuf's parse rules for missing fields, numbers
 * outside the schema, unknown fields and fields that compete or repeat. Malformed input must give
 * no message at all. The name and dump helpers fix the text used in log lines. Every expected
 * value is a hex literal that hex() turns into bytes, and bytesOf() turns an encode failure into a
 * readable marker instead of an empty optional.
 */
#include "account/gateway_messages.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include <google/protobuf/util/message_differencer.h>

using namespace tn;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// encode returns an optional. value_or substitutes the text <failed>, so a failed encode shows up
// in the failure output as a readable mismatch instead of an access to an empty optional.
QByteArray bytesOf(const google::protobuf::Message& m)
{
    return GatewayMessages::encode(m).value_or(QByteArray("<failed>"));
}

} // namespace

TEST(GatewaySchema, EncodesTheWireBytes)
{
    ws_hub::WsHubMessage ackEnvelope;
    ackEnvelope.set_version(1);
    ackEnvelope.set_packet_id("A");
    ackEnvelope.set_timestamp_ms(0); // an explicit zero is written
    ackEnvelope.mutable_ack();        // an empty payload is still written as field 11

    ws_hub::WsHubMessage presence;
    presence.mutable_presence_notify()->set_action(ws_hub::PresenceNotify::ACTION_LOGIN);
    presence.mutable_presence_notify()->set_source(ws_hub::PresenceNotify::SOURCE_MOBILE);

    ws_hub::WsHubMessage versionZero;
    versionZero.set_version(0);

    ws_hub::ClipboardData emptyText;
    emptyText.set_text("");

    ws_hub::KickNotify unspecifiedKick;
    unspecifiedKick.set_reason(ws_hub::KickNotify::REASON_UNSPECIFIED);
    unspecifiedKick.set_actor_device_label("x");

    ws_hub::Ack emptyAck;

    // Whole byte arrays are compared, so any change in field numbering, in field order or in which
    // default values get written fails these checks.
    EXPECT_EQ(bytesOf(ackEnvelope), hex("080112014118005a00"));
    EXPECT_EQ(bytesOf(presence), hex("520408011001"));
    EXPECT_EQ(bytesOf(versionZero), hex("0800"));
    EXPECT_EQ(bytesOf(emptyText), hex("0a00"));
    EXPECT_EQ(bytesOf(unspecifiedKick), hex("120178"));
    // A message with no fields set encodes to an empty array, not to a failure, so the <failed>
    // marker is not involved here.
    EXPECT_EQ(bytesOf(emptyAck), QByteArray());
}

TEST(GatewaySchema, DecodesPresenceOneofsAndUnknownData)
{
    // No version on the wire: absent after parsing.
    auto noVersion = GatewayMessages::decode(hex("1201415a00"));
    // decode returns an optional-like value; each ASSERT here stops the test before a failed parse
    // is dereferenced.
    ASSERT_TRUE(noVersion);
    EXPECT_FALSE(noVersion->has_version());
    EXPECT_EQ(noVersion->payload_case(), ws_hub::WsHubMessage::kAck);

    // An empty text reads back as the text case.
    ws_hub::ClipboardData text;
    ASSERT_TRUE(text.ParseFromString(hex("0a00").toStdString()));
    EXPECT_EQ(text.content_case(), ws_hub::ClipboardData::kText);

    // An action outside the schema is kept as its number and written back unchanged.
    auto action7 = GatewayMessages::decode(hex("52020807"));
    ASSERT_TRUE(action7);
    // The cast reads the raw stored number, because no enum constant of the schema has the value
    // 7.
    EXPECT_EQ(int(action7->presence_notify().action()), 7);
    EXPECT_EQ(bytesOf(*action7), hex("52020807"));

    // Field 5 is retained and re-emitted after the known fields.
    auto unknown = GatewayMessages::decode(hex("28010801"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->version(), 1u);
    EXPECT_EQ(bytesOf(*unknown), hex("08012801"));

    // A later oneof case replaces the earlier one; the same message case merges.
    auto replaced = GatewayMessages::decode(hex("52005a00"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->payload_case(), ws_hub::WsHubMessage::kAck);
    auto merged = GatewayMessages::decode(hex("5202080152021001"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->presence_notify().action(), ws_hub::PresenceNotify::ACTION_LOGIN);
    EXPECT_EQ(merged->presence_notify().source(), ws_hub::PresenceNotify::SOURCE_MOBILE);
    // The last scalar occurrence wins.
    EXPECT_EQ(GatewayMessages::decode(hex("08010802"))->version(), 2u);

    // Equality covers the retained unknown bytes.
    auto same = GatewayMessages::decode(hex("28010801"));
    auto plain = GatewayMessages::decode(hex("0801"));
    // MessageDifferencer::Equals compares unknown fields as well as known ones. That is why
    // unknown and plain differ even though both have version 1.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*unknown, *same));
    EXPECT_FALSE(google::protobuf::util::MessageDifferencer::Equals(*unknown, *plain));
}

TEST(GatewaySchema, MalformedInputFailsTheWholeParse)
{
    // Each input is one the protobuf parser rejects. decode must then return nothing rather than a
    // partly filled message.
    for (const char* bad : {"1201ff",       // invalid UTF-8 in packet_id
                            "120541",       // truncated string
                            "5205080110",   // truncated payload
                            "ff"}) {        // not a field
        // The streamed literal names the failing input in the test output.
        EXPECT_FALSE(GatewayMessages::decode(hex(bad))) << bad;
    }
}

TEST(GatewaySchema, CaseNamesForLogLines)
{
    // Each row pairs one of the three name functions with a number, so a single loop checks
    // actions, sources and reasons alike. Numbers outside a schema, negatives included, come back
    // as UNRECOGNIZED with the number in parentheses.
    struct Case {
        QString (*name)(int);
        int value;
        const char* expected;
    };
    const Case cases[] = {
        {GatewayMessages::actionName, 0, "unspecified"},  {GatewayMessages::actionName, 1, "login"},
        {GatewayMessages::actionName, 2, "logout"},       {GatewayMessages::actionName, 3, "offline"},
        {GatewayMessages::actionName, 7, "UNRECOGNIZED(7)"}, {GatewayMessages::actionName, -1, "UNRECOGNIZED(-1)"},
        {GatewayMessages::sourceName, 1, "mobile"},       {GatewayMessages::sourceName, 2, "pc"},
        {GatewayMessages::sourceName, 3, "UNRECOGNIZED(3)"}, {GatewayMessages::reasonName, 0, "unspecified"},
        {GatewayMessages::reasonName, 1, "kickedByMobile"}, {GatewayMessages::reasonName, 2, "replaced"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name(c.value), QString::fromLatin1(c.expected)) << c.expected;
    }
}

TEST(GatewaySchema, OutgoingEnvelopeDumpAndCharacterCount)
{
    // makeHubMessage fills only the envelope: version 1, an upper-case UUID-shaped packet id and
    // the current time in milliseconds. The payload is left for the caller to set.
    const auto message = GatewayMessages::makeHubMessage();
    EXPECT_EQ(message.version(), 1u);
    EXPECT_TRUE(QString::fromStdString(message.packet_id()).contains(QRegularExpression(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))));
    // The 5 s tolerance allows for a slow run between building the message and reading the clock
    // here.
    EXPECT_NEAR(double(message.timestamp_ms()), double(QDateTime::currentMSecsSinceEpoch()), 5000.0);
    EXPECT_EQ(message.payload_case(), ws_hub::WsHubMessage::PAYLOAD_NOT_SET);

    ws_hub::KickRequest request;
    request.set_device_label("平板");
    // dump writes the full type name and then the set fields in braces. Non-ASCII text is kept as
    // it is, not escaped, and a message with no fields gives braces around one space.
    EXPECT_EQ(GatewayMessages::dump(request), QStringLiteral("ws_hub.KickRequest { device_label: \"平板\" }"));
    EXPECT_EQ(GatewayMessages::dump(ws_hub::LanUnreachableNotify()), QStringLiteral("ws_hub.LanUnreachableNotify { }"));
}
