/*
 * Checks the JSON decoding used for service answers. It covers the snake_case-to-camelCase key
 * conversion, decodeResponse's rule of trying the bare object first and the data envelope second,
 * and a lenient reading of package_size that never makes a decode fail. Each case table runs in a
 * loop that streams its input into the failure message.
 */
#include "account/api_models.h"
#include "account/json_decoding.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(JsonDecoding, SnakeCaseKeysConvertLikeThePlatformDecoder)
{
    // Leading and trailing underscores stay, and runs of inner underscores make one word break.
    // The first word is lower-cased whole, and later words keep only their first letter
    // upper-case, so URL_path gives urlPath and package_MD5 gives packageMd5. A key with no inner
    // underscore is left unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"ticket_id", "ticketId"},       {"package_MD5", "packageMd5"},   {"ticketId", "ticketId"},
        {"status", "status"},            {"_private_key", "_privateKey"}, {"trailing_", "trailing_"},
        {"__a_b__", "__aB__"},           {"a__b", "aB"},                  {"___", "___"},
        {"", ""},                        {"URL_path", "urlPath"},         {"has_update", "hasUpdate"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(convertFromSnakeCase(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    }
}

TEST(JsonDecoding, BareFirstThenTheDataEnvelope)
{
    struct Case {
        const char* body;
        std::optional<qint64> status; // none: nothing decoded
        const char* nickname = "";
    };
    // Traced through the rows: {"status":"2","data":{"status":2}} fails the bare pass because
    // status is a string, then the envelope decodes to 2. With "data":7 both passes fail and
    // nothing is returned. {"data":{"status":"x"}} still yields 0, because the bare object itself
    // decodes with defaults.
    const Case cases[] = {
        {R"({"status":2,"nickname":"n"})", 2, "n"},
        {R"({"status":null,"nickname":null})", 0},          // null: the default
        {R"({})", 0},                                       // no field, no envelope: all defaults
        {R"({"data":{"status":3,"nickname":"w"}})", 3, "w"}, // wrapped answers are used
        {R"({"data":null})", 0},
        {R"({"status":1,"data":{"status":3}})", 1},          // a bare field wins over the envelope
        {R"({"data":{"status":"x"}})", 0},                   // a broken envelope leaves the bare defaults
        {R"({"status":"2"})", std::nullopt},                 // wrong type, no envelope
        {R"({"status":"2","data":{"status":2}})", 2},        // bare fails, envelope decodes
        {R"({"status":"2","data":7})", std::nullopt},
        {R"({"status":true})", std::nullopt},
        {R"({"status":1e40})", std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeResponse<QRCodeTicketStatusResponse>(QByteArray(c.body));
        // ASSERT ends the whole test at the first case whose success differs, so later rows go
        // unchecked until it passes.
        ASSERT_EQ(decoded.has_value(), c.status.has_value()) << c.body;
        if (decoded) {
            EXPECT_EQ(decoded->status, *c.status) << c.body;
            EXPECT_EQ(decoded->nickname, QString::fromLatin1(c.nickname)) << c.body;
        }
    }
}

TEST(JsonDecoding, PackageSizeIsLenientAndNeverFailsTheDecode)
{
    // A JSON integer, or a string of digits with an optional sign, is read up to the qint64
    // maximum. Anything else becomes 0 while the rest of the object still decodes: fractions,
    // whitespace, booleans, null, and 9223372036854775808, which is one past the maximum.
    const std::pair<const char*, qint64> cases[] = {
        {R"("1024")", 1024}, {R"("+12")", 12}, {"1024", 1024}, {R"("-5")", -5}, {R"("12.5")", 0},
        {R"("")", 0},        {"true", 0},      {"12.5", 0},    {R"("9223372036854775807")", 9223372036854775807LL},
        {R"("9223372036854775808")", 0},       {R"(" 7")", 0}, {R"("7\n")", 0}, {"null", 0},
    };
    for (const auto& [value, expected] : cases) {
        const QByteArray body = QByteArray(R"({"has_update":true,"package_size":)") + value + "}";
        const auto decoded = decodeResponse<PCUpgradeCheckResponse>(body);
        ASSERT_TRUE(decoded.has_value()) << value;
        EXPECT_EQ(decoded->packageSize, expected) << value;
        EXPECT_TRUE(decoded->hasUpdate);
    }
    const auto full = decodeResponse<PCUpgradeCheckResponse>(
        R"({"data":{"has_update":true,"version":"2.0","download_url":"u","package_MD5":"abc","force_update":true,"changelog":"c"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->packageMd5, "abc");
    EXPECT_EQ(full->downloadUrl, "u");
    EXPECT_TRUE(full->forceUpdate);
    // has_update is strict, unlike package_size: the number 1 is not a bool, so the whole decode
    // fails.
    EXPECT_FALSE(decodeResponse<PCUpgradeCheckResponse>(R"({"has_update":1})"));
}
