#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn {

// What a test may have a document's process do in place of a parser's mishap. It travels in the
// request, which only the extractor writes, from its configuration; nothing in a document can set it.
enum class WorkerTestFault : int {
    None = 0,
    Abort = 1,          // dies of SIGABRT, like a parser that crashes
    ExhaustMemory = 2,  // allocates until its address-space limit stops it
    OversizeAnswer = 3, // announces an answer larger than the cap on Markdown and writes it
    // Tries every way of starting a process (and starts a thread), and answers with a line for each:
    // "fork: EPERM", "thread: started". A process that does start leaves its session and stays a while.
    SpawnProcesses = 4,
    // Like a reader taken over, and without the bar on new processes: starts a process that leaves its
    // session and starts another that does the same (each writes its process id into a file named
    // "escapee-1" or "escapee-2" in its folder), then waits for the time-out.
    EscapeUnbarred = 5,
};

// A request the extractor writes to a worker's standard input.
struct ExtractionRequest {
    QString path;
    // The extraction's private temporary folder: everything the document's process writes goes there.
    QString folder;
    qint64 maxGatheredChars = 0;
    qint64 maxXmlPartBytes = 0;
    qint64 maxPackageEntries = 0;
    qint64 maxUnpackedBytes = 0;
    qint64 maxMarkdownBytes = 0;
    // The CPU time the document's process may use.
    qint64 cpuSeconds = 0;
    WorkerTestFault testFault = WorkerTestFault::None;
};

// The answer to a request: the Markdown, or the error.
struct ExtractionAnswer {
    std::optional<QString> markdown;
    std::optional<AppError> error;
    // The DOCX conversion's time and its picture placeholders, for the extractor's log.
    std::optional<double> docxSeconds;
    qint64 docxPlaceholders = 0;
};

// The framing between the extractor and its worker. A frame is a four-byte tag, a 32-bit big-endian
// payload length and the payload, which is a list of fields, each a 32-bit big-endian length and its
// bytes. Strings are UTF-8 (the path in the file system's encoding), numbers decimal text.
namespace ExtractionProtocol {

constexpr qsizetype HeaderSize = 8;
// Room in an answer beyond its Markdown: an error's texts and the DOCX figures.
constexpr qint64 AnswerOverhead = 64 * 1024;

QByteArray encodeRequest(const ExtractionRequest& request);
std::optional<ExtractionRequest> decodeRequest(const QByteArray& payload);

QByteArray encodeAnswer(const ExtractionAnswer& answer);
std::optional<ExtractionAnswer> decodeAnswer(const QByteArray& payload);

// The payload length a frame header announces, or none when the header is not of the given kind.
std::optional<quint32> payloadLength(const QByteArray& header, const char (&tag)[5]);

inline constexpr char RequestTag[5] = "TXQ1";
inline constexpr char AnswerTag[5] = "TXA1";

} // namespace ExtractionProtocol

} // namespace tn
