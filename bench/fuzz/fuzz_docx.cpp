// Fuzzes the DOCX parsers: the input serves as the main document, the relationships and the numbering.
#include "documents/docx_markdown.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tn::convertDOCXParts(bytes, bytes, bytes);
    return 0;
}
