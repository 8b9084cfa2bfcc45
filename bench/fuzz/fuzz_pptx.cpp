// Fuzzes the PPTX slide parser and the relationships parser. The slide is read whole and once more with
// a gather limit taken from its first byte, so that the parse stops anywhere and what it left open is
// written out.
#include "documents/pptx_markdown.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tn::convertPPTXSlide(bytes, tn::parseRelationshipsXml(bytes), QString());
    if (size > 0) {
        (void)tn::convertPPTXSlideText(bytes, {}, QString(), {}, data[0] % 64);
    }
    return 0;
}
