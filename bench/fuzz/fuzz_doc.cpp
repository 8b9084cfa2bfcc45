// Fuzzes the Word 97-2003 reader: any bytes end in text or an error, without a crash, hang or leak.
#include "documents/document_text_extractor.h"
#include "documents/word97_document_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const tn::Result<tn::AttributedText> text = tn::Word97DocumentReader::readBytes(bytes);
    if (text.ok()) {
        (void)tn::DocumentTextExtractor::attributedStringToMarkdown(text.value());
    }
    return 0;
}
