// Arbitrary bytes as the answer of an object-storage server to the raw PUT client: the hand-written
// HTTP/1.1 answer parser. The answer is fed once whole and once in pieces (sizes taken from the input);
// both readings must agree, and the body kept never passes its limit.
#include "net/raw_http_put.h"

#include <cstdint>
#include <cstdlib>

using namespace tn;

namespace {

constexpr qint64 kMaxBody = 1024;

struct Reading {
    HttpResponseParser::State state;
    int status;
    RawHeaderList headers;
    QByteArray body;
};

Reading readWhole(const QByteArray& answer, bool connectionEnds)
{
    HttpResponseParser parser(kMaxBody);
    HttpResponseParser::State state = parser.feed(answer);
    if (state == HttpResponseParser::State::NeedMore && connectionEnds) {
        state = parser.finish();
    }
    return {state, parser.status(), parser.headers(), parser.body()};
}

Reading readInPieces(const QByteArray& answer, const QByteArray& sizes, bool connectionEnds)
{
    HttpResponseParser parser(kMaxBody);
    HttpResponseParser::State state = HttpResponseParser::State::NeedMore;
    qsizetype at = 0;
    for (qsizetype i = 0; at < answer.size() && state == HttpResponseParser::State::NeedMore; ++i) {
        const qsizetype n = sizes.isEmpty() ? 1 : 1 + static_cast<unsigned char>(sizes.at(i % sizes.size())) % 64;
        state = parser.feed(answer.mid(at, n));
        at += n;
    }
    if (state == HttpResponseParser::State::NeedMore && connectionEnds) {
        state = parser.finish();
    }
    return {state, parser.status(), parser.headers(), parser.body()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // First byte: whether the connection ends after the answer; then up to 16 piece sizes after a 0xFF.
    const bool connectionEnds = data[0] & 1;
    QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QByteArray sizes;
    if (const qsizetype mark = rest.indexOf('\xff'); mark >= 0 && mark <= 16) {
        sizes = rest.left(mark);
        rest.remove(0, mark + 1);
    }
    const Reading whole = readWhole(rest, connectionEnds);
    const Reading pieces = readInPieces(rest, sizes, connectionEnds);
    if (whole.body.size() > kMaxBody || pieces.body.size() > kMaxBody) {
        std::abort();
    }
    if (whole.state == HttpResponseParser::State::Done && (whole.status < 100 || whole.status > 999)) {
        std::abort();
    }
    // Pieces can stop earlier only by ending where the whole answer went on: a state reached on the
    // whole answer is reached in pieces as well, with the same result.
    if (whole.state != pieces.state) {
        std::abort();
    }
    if (whole.state == HttpResponseParser::State::Done
        && (whole.status != pieces.status || whole.headers != pieces.headers || whole.body != pieces.body)) {
        std::abort();
    }
    return 0;
}
