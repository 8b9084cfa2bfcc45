// Fuzzes the DOCX parsers: the input serves as the main document, the relationships and the numbering.
// The document is read whole and once more with a gather limit taken from its first byte, so that the
// parse stops anywhere and what it left open is written out.
#include "documents/docx_markdown.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tn::convertDOCXParts(bytes, bytes, bytes);
    if (size > 0) {
        (void)tn::convertDOCXParts(bytes, {}, {}, {}, data[0] % 64);
    }
    return 0;
}
