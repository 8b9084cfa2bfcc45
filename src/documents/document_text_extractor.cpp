#include "documents/document_text_extractor.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "documents/docx_markdown.h"
#include "documents/log_categories.h"
#include "documents/pdf_text_reader.h"
#include "documents/pptx_markdown.h"
#include "documents/word97_document_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <future>
#include <sys/stat.h>

namespace tn {

namespace {

AppError cancelledError()
{
    return AppError::make(QStringLiteral("DocumentTextExtractor"), 1, QStringLiteral("extraction abandoned"));
}

QString seconds(qint64 startMs)
{
    return QString::number(static_cast<double>(monotonicMs() - startMs) / 1000.0, 'f', 3);
}

} // namespace

struct DocumentTextExtractor::Job {
    QString path;
    CancelToken cancel = CancelToken::make();
    qint64 startMs = monotonicMs();
    // A reader stopped at the gather limit (extractor queue only).
    bool textWasCut = false;
    // Parts of an Office package unpacked only up to their cap (written by the unpacking worker before
    // the extractor reads them).
    QStringList cutParts;
    std::mutex mutex;
    Completion completion;
};

DocumentTextExtractor& DocumentTextExtractor::shared()
{
    static DocumentTextExtractor instance;
    return instance;
}

DocumentTextExtractor::DocumentTextExtractor(DocumentExtractorConfig config)
    : config_(std::move(config))
{
    unpackPool_.setMaxThreadCount(2);
}

DocumentTextExtractor::~DocumentTextExtractor()
{
    {
        std::lock_guard lock(jobsMutex_);
        for (const auto& weak : jobs_) {
            if (const auto job = weak.lock()) {
                job->cancel.cancel();
            }
        }
    }
    unpackPool_.waitForDone();
    queue_.drain();
}

bool DocumentTextExtractor::finish(const std::shared_ptr<Job>& job, Result<QString> result,
                                   const std::function<void()>& beforeDelivery)
{
    Completion completion;
    {
        std::lock_guard lock(job->mutex);
        completion = std::move(job->completion);
        job->completion = nullptr;
    }
    if (!completion) {
        return false; // the other side of the race has already answered
    }
    if (beforeDelivery) {
        beforeDelivery();
    }
    completion(std::move(result));
    return true;
}

void DocumentTextExtractor::extractMarkdown(const QString& path, Completion completion)
{
    auto job = std::make_shared<Job>();
    job->path = path;
    job->completion = std::move(completion);
    {
        std::lock_guard lock(jobsMutex_);
        std::erase_if(jobs_, [](const std::weak_ptr<Job>& weak) { return weak.expired(); });
        jobs_.push_back(job);
    }

    // The timer runs beside the extractor, so time spent waiting for the extractor counts too.
    timer_.asyncAfter(config_.timeout, [job] {
        finish(job, ExtractionError::timeout().toAppError());
        job->cancel.cancel();
    });

    runStep(job, [this, job] {
        extractByExtension(job, [job](Result<QString> result) {
            if (!result.ok()) {
                finish(job, std::move(result));
                return;
            }
            // Only the winner of the race logs, just before the text is handed over.
            finish(job, std::move(result), [&job] {
                logInfo(LogCategory::Extraction, QStringLiteral("文档提取总耗时：%1s，文件=%2")
                                                            .arg(seconds(job->startMs), QFileInfo(job->path).fileName()));
            });
        });
    });
}

Result<QString> DocumentTextExtractor::extractMarkdownAndWait(const QString& path)
{
    std::promise<Result<QString>> promise;
    auto future = promise.get_future();
    extractMarkdown(path, [&promise](Result<QString> result) { promise.set_value(std::move(result)); });
    return future.get();
}

void DocumentTextExtractor::runStep(const std::shared_ptr<Job>& job, std::function<void()> fn)
{
    queue_.async([this, job, fn = std::move(fn)] {
        if (config_.stepObserver) {
            config_.stepObserver(job->path, true);
        }
        try {
            fn();
        } catch (const std::exception& e) {
            finish(job, AppError::make(QStringLiteral("DocumentTextExtractor"), 2, QString::fromUtf8(e.what())));
        }
        if (config_.stepObserver) {
            config_.stepObserver(job->path, false);
        }
    });
}

void DocumentTextExtractor::extractByExtension(const std::shared_ptr<Job>& job, Step then)
{
    if (job->cancel.isCancelled()) {
        then(cancelledError()); // timed out while it waited for the extractor
        return;
    }
    Step normalised = [job, then = std::move(then)](Result<QString> result) {
        then(result.ok() ? Result<QString>(normalizeExtractedText(result.value(), job->cancel, job->textWasCut))
                         : std::move(result));
    };
    if (config_.extractionOverride) {
        normalised(config_.extractionOverride(job->path, job->cancel));
        return;
    }
    const QString ext = QFileInfo(job->path).suffix().toLower();
    if (ext == QLatin1String("pdf")) {
        normalised(extractPDF(job));
    } else if (ext == QLatin1String("doc")) {
        normalised(extractDOC(job));
    } else if (ext == QLatin1String("docx")) {
        extractDOCX(job, std::move(normalised));
    } else if (ext == QLatin1String("pptx")) {
        extractPPTX(job, std::move(normalised));
    } else {
        normalised(ExtractionError::unsupportedFormat(ext).toAppError()); // "ppt" included
    }
}

Result<QString> DocumentTextExtractor::extractPDF(const std::shared_ptr<Job>& job)
{
    return PdfTextReader::read(job->path, job->cancel, config_.maxGatheredChars, &job->textWasCut);
}

Result<QString> DocumentTextExtractor::extractDOC(const std::shared_ptr<Job>& job)
{
    Word97DocumentReader::Options options;
    options.maxCharacters = config_.maxGatheredChars;
    Result<AttributedText> text = Word97DocumentReader::readFile(job->path, job->cancel, options);
    if (!text.ok()) {
        return text.error();
    }
    qint64 characters = 0;
    for (const AttributedRun& run : text.value()) {
        characters += run.text.size();
    }
    job->textWasCut = characters >= config_.maxGatheredChars; // the reader stops exactly there
    return attributedStringToMarkdown(text.value());
}

void DocumentTextExtractor::extractDOCX(const std::shared_ptr<Job>& job, Step then)
{
    const qint64 startMs = monotonicMs();
    const qint64 limit = config_.maxGatheredChars;
    unzipOfficeFile(job, isDOCXPart, [job, startMs, limit, then = std::move(then)](Result<QString> unpacked) {
        if (!unpacked.ok()) {
            then(unpacked.error());
            return;
        }
        const QString folder = unpacked.value();
        const std::optional<DOCXConversion> conversion = convertDOCXFolder(folder, job->cancel, limit);
        removeExtractionFolder(folder);
        if (!conversion || conversion->unreadable) {
            then(ExtractionError::zipExtractionFailed().toAppError());
            return;
        }
        if (conversion->cancelled) {
            then(cancelledError());
            return;
        }
        // A main document read only up to its cap is a beginning like one cut by the gather limit.
        job->textWasCut = conversion->truncated || job->cutParts.contains(QStringLiteral("word/document.xml"));
        logInfo(LogCategory::Extraction, QStringLiteral("DOCX 解压+解析耗时：%1s，占位符=%2")
                                                    .arg(seconds(startMs), QString::number(conversion->placeholderCount)));
        then(conversion->markdown);
    });
}

void DocumentTextExtractor::extractPPTX(const std::shared_ptr<Job>& job, Step then)
{
    const qint64 limit = config_.maxGatheredChars;
    unzipOfficeFile(job, isPPTXSlidePart, [job, limit, then = std::move(then)](Result<QString> unpacked) {
        if (!unpacked.ok()) {
            then(unpacked.error());
            return;
        }
        const QString folder = unpacked.value();
        const PPTXConversion conversion = convertPPTXFolder(folder, job->cancel, limit);
        removeExtractionFolder(folder);
        if (conversion.cancelled) {
            then(cancelledError());
            return;
        }
        if (conversion.unreadable) {
            then(ExtractionError::zipExtractionFailed().toAppError());
            return;
        }
        const bool slideCut = std::any_of(job->cutParts.cbegin(), job->cutParts.cend(), [](const QString& part) {
            return part.endsWith(QLatin1String(".xml")) && isPPTXSlidePart(part);
        });
        job->textWasCut = conversion.truncated || slideCut;
        then(conversion.markdown);
    });
}

void DocumentTextExtractor::unzipOfficeFile(const std::shared_ptr<Job>& job,
                                            const std::function<bool(const QString&)>& isPart, Step then)
{
    // The folder holds the user's document in a shared temporary folder: owner-only, and removed
    // whatever the outcome.
    const QString folder = QDir(QDir::tempPath()).filePath(QString::fromLatin1(ExtractionFolderPrefix) + newUuidUpper());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
        then(AppError::fromErrno(errno, folder));
        return;
    }
    // Only the parts the conversion reads, each under the XML cap; a longer part is read up to it (the
    // text of its beginning is all an extraction keeps anyway).
    UnpackLimits limits = config_.unpackLimits;
    limits.cutAtLimit = true;
    if (!limits.partLimit) {
        const qint64 xmlCap = config_.maxXmlPartBytes;
        limits.partLimit = [isPart, xmlCap](const QString& part) -> std::optional<qint64> {
            return isPart(part) ? std::optional<qint64>(xmlCap) : std::nullopt;
        };
    }
    // Unpacking happens off the extractor, which takes other extractions' steps meanwhile.
    unpackPool_.start([this, job, folder, limits, then = std::move(then)]() mutable {
        if (config_.beforeUnpack) {
            config_.beforeUnpack(job->path);
        }
        Result<void> unpacked = OfficePackageUnpacker::unpackFile(job->path, folder, limits, job->cancel, &job->cutParts);
        runStep(job, [job, folder, unpacked = std::move(unpacked), then = std::move(then)] {
            if (!unpacked.ok()) {
                removeExtractionFolder(folder);
                then(job->cancel.isCancelled() ? cancelledError() : ExtractionError::zipExtractionFailed().toAppError());
                return;
            }
            if (job->cancel.isCancelled()) {
                removeExtractionFolder(folder);
                then(cancelledError());
                return;
            }
            then(folder);
        });
    });
}

void DocumentTextExtractor::removeExtractionFolder(const QString& folder)
{
    QDir(folder).removeRecursively();
}

QString DocumentTextExtractor::normalizeExtractedText(const QString& input, const CancelToken& cancel, bool textWasCut)
{
    static const QString kCutNote = QStringLiteral("\n\n…（已截断）");
    QString text = input;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = text.trimmed();

    // Any run of three or more line feeds becomes two.
    QString collapsed;
    collapsed.reserve(text.size());
    int lineFeeds = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if ((i & 0xFFFF) == 0 && cancel.isCancelled()) {
            return collapsed;
        }
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            if (++lineFeeds <= 2) {
                collapsed += c;
            }
        } else {
            lineFeeds = 0;
            collapsed += c;
        }
    }

    // At most maxExtractedLength characters, never cutting one apart.
    const QString whole = textWasCut && !collapsed.isEmpty() ? collapsed + kCutNote : collapsed;
    if (collapsed.size() <= maxExtractedLength) {
        return whole;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, collapsed);
    finder.toStart();
    qsizetype cut = 0;
    for (qint64 n = 0; n < maxExtractedLength; ++n) {
        if ((n & 0xFFFF) == 0 && cancel.isCancelled()) {
            return collapsed.left(cut);
        }
        cut = finder.toNextBoundary();
        if (cut < 0) {
            return whole;
        }
    }
    if (cut >= collapsed.size()) {
        return whole;
    }
    return collapsed.left(cut) + kCutNote;
}

QString DocumentTextExtractor::attributedStringToMarkdown(const AttributedText& text)
{
    QString result;
    for (const AttributedRun& run : text) {
        if (run.text == QLatin1String("\n")) {
            result += run.text;
            continue;
        }
        QString prefix;
        QString suffix;
        if (run.bold) {
            prefix = QStringLiteral("**");
            suffix = QStringLiteral("**");
        }
        if (run.italic) {
            prefix += QLatin1Char('*');
            suffix.prepend(QLatin1Char('*'));
        }
        result += prefix + run.text + suffix;
    }
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result.trimmed();
}

} // namespace tn
