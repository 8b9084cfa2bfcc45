// Fuzzes the PDF text path as the extraction worker runs it: the input is written as a .pdf into the
// worker's private folder and read through the worker's entry point (the page texts, the gather limit,
// the normalisation and the byte cap). Every input ends in Markdown within the cap or in an error,
// never both and never neither, without a crash, hang or leak.
#include "documents/extraction_worker.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("input.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
        std::abort();
    }
    file.close();

    tn::ExtractionRequest request;
    request.path = path;
    request.folder = folder.path();
    request.maxGatheredChars = 200000;
    request.maxXmlPartBytes = 1024 * 1024;
    request.maxPackageEntries = 100;
    request.maxUnpackedBytes = 4 * 1024 * 1024;
    request.maxMarkdownBytes = 256 * 1024;
    const tn::ExtractionAnswer answer = tn::ExtractionWorker::extract(request);
    if (answer.markdown.has_value() == answer.error.has_value()) {
        std::abort();
    }
    if (answer.markdown && answer.markdown->toUtf8().size() > request.maxMarkdownBytes) {
        std::abort();
    }
    return 0;
}
