// Fuzzes the PPTX slide parser and the relationships parser.
#include "documents/pptx_markdown.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tn::convertPPTXSlide(bytes, tn::parseRelationshipsXml(bytes), QString());
    return 0;
}
