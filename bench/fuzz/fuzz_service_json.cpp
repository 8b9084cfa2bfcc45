// Arbitrary bytes as the body of a service answer: the shared JSON decoding rule over every answer
// model, and the profile readers of the account session. The decimal-string reader that packageSize
// and the multipart numbers rely on is checked against a plain reference on every string of the input.
#include "account/account_session.h"
#include "account/api_models.h"
#include "account/json_decoding.h"
#include "cloud/multipart_models.h"

#include <QJsonArray>

#include <cstdint>
#include <cstdlib>
#include <limits>

using namespace tn;

namespace {

// Optional sign, then one or more ASCII digits, fitting in 64 bits.
std::optional<qint64> referenceDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    __int128 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
        if (value > (__int128(1) << 64)) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<qint64>::min() || value > std::numeric_limits<qint64>::max()) {
        return std::nullopt;
    }
    return static_cast<qint64>(value);
}

void checkStrings(const QJsonValue& value, int depth)
{
    if (depth > 64) {
        return;
    }
    if (value.isString()) {
        if (JsonFields::decimalString(value.toString()) != referenceDecimal(value.toString())) {
            std::abort();
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            convertFromSnakeCase(it.key());
            checkStrings(it.value(), depth + 1);
        }
    } else if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            checkStrings(element, depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    decodeResponse<QRCodeResponse>(body);
    decodeResponse<QRCodeTicketStatusResponse>(body);
    decodeResponse<QRCodeExchangeResponse>(body);
    decodeResponse<PCUpgradeCheckResponse>(body);
    decodeResponse<MultipartCompleteResponse>(body);
    decodeResponse<MultipartInitResponse>(body);
    const QString text = QString::fromUtf8(body);
    AccountSession::parseUserID(text);
    AccountSession::parseUserNickname(text);
    AccountSession::parseUserAvatarURL(text);
    AccountSession::parseUserRegion(text);
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        checkStrings(doc.object(), 0);
    } else if (doc.isArray()) {
        checkStrings(doc.array(), 0);
    }
    return 0;
}
