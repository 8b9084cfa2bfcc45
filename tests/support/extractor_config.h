#pragma once

#include "documents/document_text_extractor.h"

#include <gtest/gtest.h>

// The extractor as a test builds it: its worker is the one the build made (the test programs do not lie
// beside it), and whatever a worker writes to standard error (a sanitizer's report among it), or an end of
// its own that is not clean, fails the test it happens in. A test that expects such a line replaces the hook.
namespace tn::test {

inline DocumentExtractorConfig extractorConfig()
{
    DocumentExtractorConfig config;
    config.workerPath = QStringLiteral(EXTRACT_WORKER_BIN);
    config.workerReported = [](const QString& line) { ADD_FAILURE() << line.toStdString(); };
    return config;
}

} // namespace tn::test
