#pragma once

#include "core/app_error.h"
#include "core/durations.h"
#include "core/serial_queue.h"
#include "documents/attributed_text.h"
#include "documents/cancel_token.h"
#include "documents/extraction_error.h"
#include "documents/office_package_unpacker.h"

#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tn {

struct DocumentExtractorConfig {
    // How long an extraction may take before it fails with timeout and its work is abandoned.
    Ms timeout{30000};
    UnpackLimits unpackLimits;
    // The most characters a reader gathers before it stops: ten times what an extraction keeps, so that
    // the cut falls in the text, and little enough that a document of endless text costs little.
    qint64 maxGatheredChars = 1000000;
    // The most an XML part of an Office package may unpack to.
    qint64 maxXmlPartBytes = 64LL * 1024 * 1024;

    // Test hooks. extractionOverride replaces the converters (it runs on the extractor like they do);
    // beforeUnpack runs on the unpacking worker before a package is unpacked; stepObserver sees every
    // step that the extractor runs begin and end, with the document's path.
    std::function<Result<QString>(const QString& path, const CancelToken& cancel)> extractionOverride;
    std::function<void(const QString& path)> beforeUnpack;
    std::function<void(const QString& path, bool begins)> stepObserver;
};

// Turns a document (pdf, doc, docx, pptx) into Markdown. Extractions run one step at a time on the
// extractor's own serial queue; an extraction that waits for its package to be unpacked frees the queue
// for others meanwhile. Every extraction races a timer: past the time-out it fails with timeout and its
// work is told to stop, so one huge file does not hold back the extractions queued after it. A document
// is untrusted: readers gather no more than maxGatheredChars, and of an Office package only the parts the
// converters read are unpacked, each no further than maxXmlPartBytes.
class DocumentTextExtractor {
public:
    static constexpr qint64 maxExtractedLength = 100000;
    static constexpr const char* ExtractionFolderPrefix = "ooxml_extract_";

    using Completion = std::function<void(Result<QString>)>;

    static DocumentTextExtractor& shared();

    explicit DocumentTextExtractor(DocumentExtractorConfig config = {});
    ~DocumentTextExtractor();
    DocumentTextExtractor(const DocumentTextExtractor&) = delete;
    DocumentTextExtractor& operator=(const DocumentTextExtractor&) = delete;

    // Extracts the document at path. completion is called exactly once, on the extractor's queue or on
    // its timer thread (post to the main thread as needed), with the normalised, capped Markdown
    // (possibly empty) or an error: an ExtractionError, or the Word reader's or the file system's error.
    void extractMarkdown(const QString& path, Completion completion);
    // The same, waiting for the outcome (tools and benchmarks). Never call it from a completion.
    Result<QString> extractMarkdownAndWait(const QString& path);

    // Line ends to LF, trimmed, runs of blank lines collapsed to one, and at most 100000 characters
    // (grapheme clusters) followed by a truncation note; the note also follows a text whose reading
    // stopped early (textWasCut). An abandoned extraction stops here too (the result is then unused).
    static QString normalizeExtractedText(const QString& text, const CancelToken& cancel = {}, bool textWasCut = false);
    // Bold and italic runs as ** and * around the run's text; a run that is a bare line feed stays bare.
    static QString attributedStringToMarkdown(const AttributedText& text);
    // Deletes an extraction folder and everything in it; failures are ignored.
    static void removeExtractionFolder(const QString& folder);

private:
    struct Job;
    using Step = std::function<void(Result<QString>)>;

    void runStep(const std::shared_ptr<Job>& job, std::function<void()> fn);
    void extractByExtension(const std::shared_ptr<Job>& job, Step then);
    Result<QString> extractPDF(const std::shared_ptr<Job>& job);
    Result<QString> extractDOC(const std::shared_ptr<Job>& job);
    void extractDOCX(const std::shared_ptr<Job>& job, Step then);
    void extractPPTX(const std::shared_ptr<Job>& job, Step then);
    void unzipOfficeFile(const std::shared_ptr<Job>& job, const std::function<bool(const QString&)>& isPart, Step then);
    // Delivers the first outcome of the race; later ones are dropped. Returns whether this one won.
    static bool finish(const std::shared_ptr<Job>& job, Result<QString> result,
                       const std::function<void()>& beforeDelivery = {});

    DocumentExtractorConfig config_;
    std::mutex jobsMutex_;
    std::vector<std::weak_ptr<Job>> jobs_;
    SerialQueue queue_{"tarnovelle.documentExtractor"};
    SerialQueue timer_{"tarnovelle.documentExtractor.timer"};
    QThreadPool unpackPool_;
};

} // namespace tn
