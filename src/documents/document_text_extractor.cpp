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
    Step normalised = [then = std::move(then)](Result<QString> result) {
        then(result.ok() ? Result<QString>(normalizeExtractedText(result.value())) : std::move(result));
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
    return PdfTextReader::read(job->path, job->cancel);
}

Result<QString> DocumentTextExtractor::extractDOC(const std::shared_ptr<Job>& job)
{
    Result<AttributedText> text = Word97DocumentReader::readFile(job->path, job->cancel);
    if (!text.ok()) {
        return text.error();
    }
    return attributedStringToMarkdown(text.value());
}

void DocumentTextExtractor::extractDOCX(const std::shared_ptr<Job>& job, Step then)
{
    const qint64 startMs = monotonicMs();
    unzipOfficeFile(job, [job, startMs, then = std::move(then)](Result<QString> unpacked) {
        if (!unpacked.ok()) {
            then(unpacked.error());
            return;
        }
        const QString folder = unpacked.value();
        const std::optional<DOCXConversion> conversion = convertDOCXFolder(folder, job->cancel);
        removeExtractionFolder(folder);
        if (!conversion) {
            then(ExtractionError::zipExtractionFailed().toAppError());
            return;
        }
        if (conversion->cancelled) {
            then(cancelledError());
            return;
        }
        logInfo(LogCategory::Extraction, QStringLiteral("DOCX 解压+解析耗时：%1s，占位符=%2")
                                                    .arg(seconds(startMs), QString::number(conversion->placeholderCount)));
        then(conversion->markdown);
    });
}

void DocumentTextExtractor::extractPPTX(const std::shared_ptr<Job>& job, Step then)
{
    unzipOfficeFile(job, [job, then = std::move(then)](Result<QString> unpacked) {
        if (!unpacked.ok()) {
            then(unpacked.error());
            return;
        }
        const QString folder = unpacked.value();
        const PPTXConversion conversion = convertPPTXFolder(folder, job->cancel);
        removeExtractionFolder(folder);
        if (conversion.cancelled) {
            then(cancelledError());
            return;
        }
        then(conversion.markdown);
    });
}

void DocumentTextExtractor::unzipOfficeFile(const std::shared_ptr<Job>& job, Step then)
{
    // The folder holds the user's document in a shared temporary folder: owner-only, and removed
    // whatever the outcome.
    const QString folder = QDir(QDir::tempPath()).filePath(QString::fromLatin1(ExtractionFolderPrefix) + newUuidUpper());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
        then(AppError::fromErrno(errno, folder));
        return;
    }
    // Unpacking happens off the extractor, which takes other extractions' steps meanwhile.
    unpackPool_.start([this, job, folder, then = std::move(then)]() mutable {
        if (config_.beforeUnpack) {
            config_.beforeUnpack(job->path);
        }
        Result<void> unpacked = OfficePackageUnpacker::unpackFile(job->path, folder, config_.unpackLimits, job->cancel);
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

QString DocumentTextExtractor::normalizeExtractedText(const QString& input)
{
    QString text = input;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = text.trimmed();

    // Any run of three or more line feeds becomes two.
    QString collapsed;
    collapsed.reserve(text.size());
    int lineFeeds = 0;
    for (const QChar c : std::as_const(text)) {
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
    if (collapsed.size() <= maxExtractedLength) {
        return collapsed;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, collapsed);
    finder.toStart();
    qsizetype cut = 0;
    for (qint64 n = 0; n < maxExtractedLength; ++n) {
        cut = finder.toNextBoundary();
        if (cut < 0) {
            return collapsed;
        }
    }
    if (cut >= collapsed.size()) {
        return collapsed;
    }
    return collapsed.left(cut) + QStringLiteral("\n\n…（已截断）");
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
