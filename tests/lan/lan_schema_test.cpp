// The LAN wire contract: encodings the phone app relies on, byte for byte.
#include "lan/lan_envelopes.h"

#include <gtest/gtest.h>

using namespace tn;

namespace {

QByteArray hex(const char* text)
{
    // Spaces are removed before hex decoding, so the tables below can be written in spaced byte
    // pairs.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

TEST(LanSchema, GoldenEncodings)
{
    PbEnvelope text;
    text.set_version(1);
    text.set_packet_id("abc");
    text.mutable_text()->set_utf8_text("hi");
    // The encoder's output must match these bytes exactly; any change in field numbers, order or
    // length prefixes breaks this comparison.
    EXPECT_EQ(lan::encode(text), hex("08 01 12 03 61 62 63 52 04 0A 02 68 69"));

    PbEnvelope request;
    request.mutable_get_server_request();
    // An envelope whose only payload is an empty sub-message still writes that field.
    EXPECT_EQ(lan::encode(request), hex("7A 00"));
}

TEST(LanSchema, DecodingFollowsTheProto2Rules)
{
    struct Case {
        const char* name;
        const char* bytes;
        std::function<void(const PbEnvelope&)> check;
        const char* reencoded; // nullptr: not checked
    };
    // Each case decodes its bytes, runs its check and, when reencoded is given, encodes the result
    // again and compares it as spaced hex text, so a mismatch prints readable bytes.
    const std::vector<Case> cases = {
        {"empty input", "",
         [](const PbEnvelope& e) {
             EXPECT_FALSE(e.has_version());
             // An absent version reads as 1 while has_version stays false, so presence and value
             // must be checked apart.
             EXPECT_EQ(e.version(), 1u);
             EXPECT_EQ(e.packet_id(), "");
             EXPECT_EQ(e.payload_case(), PbEnvelope::PAYLOAD_NOT_SET);
         },
         ""},
        {"explicit version 0", "08 00", [](const PbEnvelope& e) { EXPECT_EQ(e.version(), 0u); }, "08 00"},
        {"explicit version 1 stays present", "08 01", [](const PbEnvelope& e) { EXPECT_TRUE(e.has_version()); }, "08 01"},
        {"a later payload member replaces the earlier", "52 02 0A 00 5A 00",
         [](const PbEnvelope& e) {
             EXPECT_TRUE(e.has_file());
             EXPECT_FALSE(e.has_text());
         },
         nullptr},
        {"the same member twice merges, the later field wins", "52 03 0A 01 61 52 03 0A 01 62",
         [](const PbEnvelope& e) { EXPECT_EQ(e.text().utf8_text(), "b"); }, nullptr},
        {"an unknown field is kept and written after the payload", "2A 01 78 52 02 0A 00",
         [](const PbEnvelope& e) { EXPECT_TRUE(e.has_text()); }, "52 02 0A 00 2A 01 78"},
        {"a phase outside the enumeration stays unknown", "5A 02 08 07",
         [](const PbEnvelope& e) {
             EXPECT_FALSE(e.file().has_phase());
             // A phase value outside the enumeration is not reported as present and reads as
             // FILE_PHASE_UNSPECIFIED, yet the re-encoding below keeps it.
             EXPECT_EQ(e.file().phase(), FILE_PHASE_UNSPECIFIED);
         },
         "5A 02 08 07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = lan::decode(hex(c.bytes));
        ASSERT_TRUE(decoded.has_value());
        c.check(*decoded);
        if (c.reencoded) {
            EXPECT_EQ(lan::encode(*decoded).toHex(' '), hex(c.reencoded).toHex(' '));
        }
    }
}

TEST(LanSchema, UnknownFieldsOfNestedMessagesComeAfterTheKnownOnes)
{
    // PbFileSession { phase: 7 (unknown), transfer_id: "t" } re-encodes with the known field first.
    const auto decoded = lan::decode(hex("5A 05 08 07 12 01 74"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(lan::encode(*decoded).toHex(' '), hex("5A 05 12 01 74 08 07").toHex(' '));
}

TEST(LanSchema, MalformedInputFailsToDecode)
{
    // Each input must be rejected as a whole; decode gives no value, not a partly filled envelope.
    for (const char* bytes : {"12 05 61 62", "08", "08 FF FF FF FF FF FF FF FF FF FF 01", "52 7F 0A"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(lan::decode(hex(bytes)).has_value());
    }
}

TEST(LanSchema, TextEnvelopeCarriesVersionPacketIdAndTime)
{
    const PbEnvelope e = lan::makeTextEnvelope(QStringLiteral("你好"));
    EXPECT_TRUE(e.has_version());
    EXPECT_EQ(e.version(), 1u);
    const QString id = QString::fromStdString(e.packet_id());
    EXPECT_TRUE(id.startsWith(QLatin1String("msg_")));
    // "msg_" plus 36 characters; the next check requires every character after the prefix to be
    // uppercase.
    EXPECT_EQ(id.size(), 4 + 36);
    EXPECT_EQ(id, id.toUpper().replace(QLatin1String("MSG_"), QLatin1String("msg_")));
    // Must exceed a fixed lower bound, which an unset or zero timestamp would not.
    EXPECT_GT(e.timestamp_ms(), 1600000000000);
    EXPECT_EQ(QString::fromStdString(e.text().utf8_text()), QStringLiteral("你好"));
}
