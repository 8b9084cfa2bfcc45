/*
 * Encodes and decodes the request and answer messages of the extraction worker. A frame is a
 * 4-byte tag, a big-endian 32-bit payload length and the payload. The payload is a series of
 * fields, each a big-endian 32-bit length followed by that many bytes. Numbers travel as decimal
 * text. Decoding returns nothing on a wrong field count, an overrunning length or a bad number.
 */
#include "documents/extraction_protocol.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cmath>

namespace tn::ExtractionProtocol {

namespace {

class Writer {
public:
    // "ab" is written as the bytes 00 00 00 02 followed by 'a' and 'b'.
    Writer& field(const QByteArray& bytes)
    {
        char length[4];
        qToBigEndian<quint32>(static_cast<quint32>(bytes.size()), length);
        payload_.append(length, 4).append(bytes);
        return *this;
    }
    Writer& field(const QString& text) { return field(text.toUtf8()); }
    // 42 is sent as the two-byte field "42".
    Writer& field(qint64 number) { return field(QByteArray::number(number)); }

    // The tag is a four-character literal, and only its four characters are written, not the
    // terminating NUL.
    QByteArray frame(const char (&tag)[5]) const
    {
        char length[4];
        qToBigEndian<quint32>(static_cast<quint32>(payload_.size()), length);
        return QByteArray(tag, 4) + QByteArray(length, 4) + payload_;
    }

private:
    QByteArray payload_;
};

// The fields of a payload; none when a length runs past its end.
std::optional<QList<QByteArray>> fields(const QByteArray& payload)
{
    // An empty payload gives an empty list, not a failure.
    QList<QByteArray> out;
    qsizetype at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4) {
            return std::nullopt;
        }
        const quint32 length = qFromBigEndian<quint32>(payload.constData() + at);
        at += 4;
        // Comparing as 64-bit values keeps a length near 2^32 from wrapping past the end.
        if (length > static_cast<quint64>(payload.size() - at)) {
            return std::nullopt;
        }
        out << payload.mid(at, length);
        at += length;
    }
    return out;
}

std::optional<qint64> number(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // An empty field, non-numeric text or a negative value gives none.
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::optional<quint32> payloadLength(const QByteArray& header, const char (&tag)[5])
{
    // Only the tag and the header's size are checked. The length is read from bytes 4–7 without
    // any bound.
    if (header.size() < HeaderSize || !header.startsWith(QByteArray(tag, 4))) {
        return std::nullopt;
    }
    return qFromBigEndian<quint32>(header.constData() + 4);
}

QByteArray encodeRequest(const ExtractionRequest& request)
{
    // The field order must match the indices decodeRequest reads: path 0, folder 1, the six limits
    // 2–7, the fault 8.
    return Writer()
        .field(QFile::encodeName(request.path))
        .field(QFile::encodeName(request.folder))
        .field(request.maxGatheredChars)
        .field(request.maxXmlPartBytes)
        .field(request.maxPackageEntries)
        .field(request.maxUnpackedBytes)
        .field(request.maxMarkdownBytes)
        .field(request.cpuSeconds)
        .field(static_cast<qint64>(request.testFault))
        .frame(RequestTag);
}

std::optional<ExtractionRequest> decodeRequest(const QByteArray& payload)
{
    const auto list = fields(payload);
    // Exactly nine fields are accepted.
    if (!list || list->size() != 9) {
        return std::nullopt;
    }
    ExtractionRequest request;
    request.path = QFile::decodeName(list->at(0));
    request.folder = QFile::decodeName(list->at(1));
    qint64* numbers[] = {&request.maxGatheredChars, &request.maxXmlPartBytes, &request.maxPackageEntries,
                         &request.maxUnpackedBytes, &request.maxMarkdownBytes, &request.cpuSeconds};
    for (int i = 0; i < 6; ++i) {
        const auto value = number(list->at(2 + i));
        if (!value) {
            return std::nullopt;
        }
        *numbers[i] = *value;
    }
    const auto fault = number(list->at(8));
    // The fault must lie between 0 and EscapeUnbarred. Negative values were already rejected by
    // number.
    if (!fault || *fault > static_cast<qint64>(WorkerTestFault::EscapeUnbarred)) {
        return std::nullopt;
    }
    request.testFault = static_cast<WorkerTestFault>(*fault);
    // Empty paths are rejected only after every field has parsed.
    if (request.path.isEmpty() || request.folder.isEmpty()) {
        return std::nullopt;
    }
    return request;
}

QByteArray encodeAnswer(const ExtractionAnswer& answer)
{
    Writer writer;
    // The first field, "E" or "M", says which kind of answer follows: an error with five fields,
    // or Markdown with four.
    if (answer.error) {
        const AppError& error = *answer.error;
        writer.field(QByteArray("E")).field(error.domain).field(QByteArray::number(error.code)).field(error.description).field(error.debugDescription);
    } else {
        writer.field(QByteArray("M"))
            .field(answer.markdown.value_or(QString()))
            .field(answer.docxSeconds ? QByteArray::number(*answer.docxSeconds, 'f', 6) : QByteArray())
            .field(answer.docxPlaceholders);
    }
    return writer.frame(AnswerTag);
}

std::optional<ExtractionAnswer> decodeAnswer(const QByteArray& payload)
{
    const auto list = fields(payload);
    if (!list || list->isEmpty()) {
        return std::nullopt;
    }
    ExtractionAnswer answer;
    // An error answer needs exactly five fields and an integer code.
    if (list->at(0) == "E" && list->size() == 5) {
        bool ok = false;
        const int code = list->at(2).toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
        answer.error = AppError::make(QString::fromUtf8(list->at(1)), code,
                                      QString::fromUtf8(list->at(3)), QString::fromUtf8(list->at(4)));
        return answer;
    }
    if (list->at(0) == "M" && list->size() == 4) {
        answer.markdown = QString::fromUtf8(list->at(1));
        // An empty seconds field leaves docxSeconds unset. A present one must be finite and not
        // negative.
        if (!list->at(2).isEmpty()) {
            bool ok = false;
            const double seconds = list->at(2).toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0) {
                return std::nullopt;
            }
            answer.docxSeconds = seconds;
        }
        const auto placeholders = number(list->at(3));
        if (!placeholders) {
            return std::nullopt;
        }
        answer.docxPlaceholders = *placeholders;
        return answer;
    }
    // Any other first field, or a wrong field count, is rejected.
    return std::nullopt;
}

} // namespace tn::ExtractionProtocol
