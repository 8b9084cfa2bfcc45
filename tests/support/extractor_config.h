#pragma once

#include "documents/document_text_extractor.h"

// The extractor as a test builds it: its worker is the one the build made (the test programs do not lie
// beside it).
namespace tn::test {

inline DocumentExtractorConfig extractorConfig()
{
    DocumentExtractorConfig config;
    config.workerPath = QStringLiteral(EXTRACT_WORKER_BIN);
    return config;
}

} // namespace tn::test
