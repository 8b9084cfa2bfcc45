#pragma once

#include "core/app_error.h"
#include "core/durations.h"
#include "documents/attributed_text.h"
#include "documents/cancel_token.h"
#include "documents/extraction_error.h"
#include "documents/extraction_protocol.h"
#include "documents/office_package_unpacker.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace tn {

struct DocumentExtractorConfig {
    // How long an extraction may take once its worker has it; past it the worker is killed and the
    // extraction fails with timeout.
    Ms timeout{30000};
    // The entry and byte caps of unpacking an Office package (which parts are unpacked, and how far, is
    // the conversion's own rule: partLimit and cutAtLimit are not used).
    UnpackLimits unpackLimits;
    // The most characters a reader gathers before it stops: ten times what an extraction keeps, so that
    // the cut falls in the text, and little enough that a document of endless text costs little.
    qint64 maxGatheredChars = 1000000;
    // The most an XML part of an Office package may unpack to.
    qint64 maxXmlPartBytes = 64LL * 1024 * 1024;
    // The most bytes of Markdown (UTF-8) a worker answers with; a worker that announces more has failed.
    qint64 maxMarkdownBytes = 8LL * 1024 * 1024;

    // The worker program; empty: "tarnovelle-extract" beside this executable.
    QString workerPath;
    // Extractions that run at the same time, each in a worker of its own; more wait for a free one.
    int maxParallel = 2;
    // Idle workers kept ready while documents come (one killed at a time-out is replaced at once), and
    // how long workers are kept once the extractor has nothing to do.
    int spareWorkers = 1;
    Ms spareIdleTimeout{10000};
    // A worker told to end (past the time-out, or after a bad answer) that has not ended after this long
    // is killed with its process group, and no longer holds up its answer.
    Ms killGrace{1000};
    // A worker let go (its standard input closed) has this long to end on its own: time for the checks a
    // program makes as it ends (a sanitizer's leak check) before it is killed.
    Ms retireGrace{10000};
    // The most of a worker's standard error kept for the log; the rest is counted.
    qint64 maxWorkerErrorBytes = 8 * 1024;
    // The address space of a worker and of a document's process, and the CPU time a document's process
    // gets beyond the time-out.
    quint64 workerAddressSpaceBytes = 1ULL << 30;
    Ms workerCpuAllowance{2000};

    // Test hooks: the fault a document's process plays instead of reading, the process id of each
    // worker as it takes a document, and each line logged about a worker's standard error or about a
    // worker that ended of itself abnormally (all on the extractor's thread).
    WorkerTestFault workerTestFault = WorkerTestFault::None;
    std::function<void(const QString& path, qint64 pid)> workerAssigned;
    std::function<void(const QString& line)> workerReported;
};

// Turns a document (pdf, doc, docx, pptx) into Markdown. A document is untrusted: its readers run in a
// process of their own for each document, forked by a worker ("tarnovelle-extract", see ExtractionWorker)
// that the extractor starts, under limits they cannot raise (address space, CPU time, no core dumps),
// writing only into a private temporary folder that the extractor removes afterwards. The extractor
// writes the worker the path and the limits, and reads the answer (the Markdown or the error) no further
// than the cap on Markdown. Past the time-out the worker is told to end (SIGTERM): it ends every process
// below it first, and is killed with its process group should it not have ended after a grace. The
// next document starts at once. A worker that crashes, is killed or answers nonsense is an error of the extraction,
// logged as "文档提取失败：…". What a worker (or a document's process) writes to standard error is logged when
// it ends, cut to maxWorkerErrorBytes; a worker that ends of itself while it has no document, with a status
// other than 0 (a sanitizer's report at its end, a crash), is logged as "提取进程异常结束：…".
// Everything runs on the extractor's own thread; no caller waits for a worker.
class DocumentTextExtractor {
public:
    static constexpr qint64 maxExtractedLength = 100000;
    // What follows a text that was cut (UTF-8).
    static constexpr const char* TruncationSuffix = "\n\n…（已截断）";
    static constexpr const char* ExtractionFolderPrefix = "ooxml_extract_";
    static constexpr const char* WorkerProgram = "tarnovelle-extract";

    using Completion = std::function<void(Result<QString>)>;

    static DocumentTextExtractor& shared();

    explicit DocumentTextExtractor(DocumentExtractorConfig config = {});
    ~DocumentTextExtractor();
    DocumentTextExtractor(const DocumentTextExtractor&) = delete;
    DocumentTextExtractor& operator=(const DocumentTextExtractor&) = delete;

    // Extracts the document at path. completion is called exactly once, on the extractor's thread (post
    // to the main thread as needed), with the normalised, capped Markdown (possibly empty) or an error:
    // an ExtractionError, the Word reader's or the file system's error, or the extractor's own when the
    // worker failed. Any thread; it never waits for a worker.
    void extractMarkdown(const QString& path, Completion completion);
    // The same, waiting for the outcome (tools and benchmarks). Never call it from a completion.
    Result<QString> extractMarkdownAndWait(const QString& path);
    // The application quits: the extractor's thread ends its workers (a busy one is killed) and ends; every
    // document handed over and not read to the end fails as abandoned. A later one fails at once, on the
    // caller's thread.
    void shutDown();

    // Line ends to LF, trimmed, runs of blank lines collapsed to one, and at most 100000 characters
    // (grapheme clusters) followed by a truncation note; the note also follows a text whose reading
    // stopped early (textWasCut). A cancelled normalisation stops early (the result is then unused).
    static QString normalizeExtractedText(const QString& text, const CancelToken& cancel = {}, bool textWasCut = false);
    // Bold and italic runs as ** and * around the run's text; a run that is a bare line feed stays bare.
    static QString attributedStringToMarkdown(const AttributedText& text);
    // Deletes an extraction folder and everything in it; failures are ignored.
    static void removeExtractionFolder(const QString& folder);
    // "<this executable's folder>/tarnovelle-extract".
    static QString defaultWorkerPath();

private:
    class Pool;

    DocumentExtractorConfig config_;
    std::unique_ptr<QThread> thread_;
    Pool* pool_ = nullptr; // lives on thread_, which deletes it
    std::mutex shutDownMutex_;
    bool isShutDown_ = false;
};

} // namespace tn
