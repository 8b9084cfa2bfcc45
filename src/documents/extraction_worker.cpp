#include "documents/extraction_worker.h"

#include "core/ids.h"
#include "documents/document_kind.h"
#include "documents/document_text_extractor.h"
#include "documents/docx_markdown.h"
#include "documents/office_package_unpacker.h"
#include "documents/pdf_text_reader.h"
#include "documents/pptx_markdown.h"
#include "documents/word97_document_reader.h"
#include "platform/linux/child_process_limits.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tn {

namespace {

// The text a reader gathered, and whether it stopped at the gather limit.
struct Gathered {
    Result<QString> text = QString();
    bool cut = false;
};

Gathered readDOC(const ExtractionRequest& request)
{
    Word97DocumentReader::Options options;
    options.maxCharacters = request.maxGatheredChars;
    Result<AttributedText> text = Word97DocumentReader::readFile(request.path, {}, options);
    if (!text.ok()) {
        return {text.error()};
    }
    qint64 characters = 0;
    for (const AttributedRun& run : text.value()) {
        characters += run.text.size();
    }
    // The reader stops exactly at the limit.
    return {DocumentTextExtractor::attributedStringToMarkdown(text.value()), characters >= request.maxGatheredChars};
}

// Unpacks the parts of an Office package that isPart accepts into the request's folder, each under the
// XML cap; a longer part is unpacked up to it (the text of its beginning is all an extraction keeps).
Result<void> unpack(const ExtractionRequest& request, bool (*isPart)(const QString&), QStringList* cutParts)
{
    UnpackLimits limits;
    limits.maxEntries = request.maxPackageEntries;
    limits.maxTotalBytes = request.maxUnpackedBytes;
    limits.cutAtLimit = true;
    const qint64 xmlCap = request.maxXmlPartBytes;
    limits.partLimit = [isPart, xmlCap](const QString& part) -> std::optional<qint64> {
        return isPart(part) ? std::optional<qint64>(xmlCap) : std::nullopt;
    };
    return OfficePackageUnpacker::unpackFile(request.path, request.folder, limits, {}, cutParts);
}

Gathered readDOCX(const ExtractionRequest& request, ExtractionAnswer& answer)
{
    const qint64 startMs = monotonicMs();
    QStringList cutParts;
    if (!unpack(request, isDOCXPart, &cutParts).ok()) {
        return {ExtractionError::zipExtractionFailed().toAppError()};
    }
    // A main document read only up to its cap is a beginning like one cut by the gather limit.
    const bool documentCut = cutParts.contains(QStringLiteral("word/document.xml"));
    const std::optional<DOCXConversion> conversion = convertDOCXFolder(request.folder, {}, request.maxGatheredChars, documentCut);
    if (!conversion || conversion->unreadable) {
        return {ExtractionError::zipExtractionFailed().toAppError()};
    }
    answer.docxSeconds = static_cast<double>(monotonicMs() - startMs) / 1000.0;
    answer.docxPlaceholders = conversion->placeholderCount;
    return {conversion->markdown, conversion->truncated || documentCut};
}

Gathered readPPTX(const ExtractionRequest& request)
{
    QStringList cutParts;
    if (!unpack(request, isPPTXSlidePart, &cutParts).ok()) {
        return {ExtractionError::zipExtractionFailed().toAppError()};
    }
    const PPTXConversion conversion = convertPPTXFolder(request.folder, {}, request.maxGatheredChars, cutParts);
    if (conversion.unreadable) {
        return {ExtractionError::zipExtractionFailed().toAppError()};
    }
    const bool slideCut = std::any_of(cutParts.cbegin(), cutParts.cend(), [](const QString& part) {
        return part.endsWith(QLatin1String(".xml")) && isPPTXSlidePart(part);
    });
    return {conversion.markdown, conversion.truncated || slideCut};
}

// Markdown of more UTF-8 bytes than the cap (characters of endless combining marks) is cut, with the
// truncation note, so that the extractor takes the answer.
QString capBytes(const QString& markdown, qint64 maxBytes)
{
    QByteArray utf8 = markdown.toUtf8();
    if (utf8.size() <= maxBytes) {
        return markdown;
    }
    const QByteArray note(DocumentTextExtractor::TruncationSuffix);
    qsizetype cut = std::max<qsizetype>(0, maxBytes - note.size());
    while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xC0) == 0x80) {
        --cut; // never inside a character's bytes
    }
    utf8.truncate(cut);
    return QString::fromUtf8(utf8 + note);
}

bool readExactly(int fd, char* into, qsizetype size, bool* nothingRead = nullptr)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (nothingRead) {
                *nothingRead = done == 0;
            }
            return false;
        }
        done += n;
    }
    return true;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A process a test fault started: it leaves its session (beyond the reach of a kill of its process
// group) and stays a while, its id written into the file `name` of the current folder when one is given.
[[noreturn]] void stayAway(const char* name)
{
    ::setsid();
    if (name != nullptr) {
        char id[24];
        const int length = std::snprintf(id, sizeof id, "%d", static_cast<int>(::getpid()));
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, id, length);
            ::close(fd);
        }
    }
    for (int i = 0; i < 120; ++i) {
        ::sleep(1);
    }
    ::_exit(0);
}

QString outcome(long result, int error)
{
    return result >= 0 ? QStringLiteral("started") : QString::fromLatin1(::strerrorname_np(error));
}

pid_t viaVfork()
{
    const pid_t pid = ::vfork();
    if (pid == 0) {
        // Until it executes, it runs on its parent's memory: only calls that touch none.
        ::setsid();
        ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Every way a program may start a process, and a thread.
QString spawnProcesses()
{
    QStringList lines;
    pid_t pid = ::fork();
    if (pid == 0) {
        stayAway(nullptr);
    }
    lines << QStringLiteral("fork: ") + outcome(pid, errno);
    pid = viaVfork();
    lines << QStringLiteral("vfork: ") + outcome(pid, errno);
    long raw = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (raw == 0) {
        stayAway(nullptr);
    }
    lines << QStringLiteral("clone: ") + outcome(raw, errno);
#ifdef SYS_clone3
    std::uint64_t args[8] = {}; // struct clone_args as first defined: flags, pidfd, child_tid, parent_tid, exit_signal, ...
    args[4] = SIGCHLD;
    raw = ::syscall(SYS_clone3, args, sizeof args);
    if (raw == 0) {
        stayAway(nullptr);
    }
    lines << QStringLiteral("clone3: ") + outcome(raw, errno);
#endif
    char sleepName[] = "sleep";
    char seconds[] = "120";
    char* argv[] = {sleepName, seconds, nullptr};
    const int spawned = ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ);
    lines << QStringLiteral("posix_spawn: ") + outcome(spawned == 0 ? 0 : -1, spawned);
    try {
        std::thread([] {}).join();
        lines << QStringLiteral("thread: started");
    } catch (const std::system_error& e) {
        lines << QStringLiteral("thread: ") + outcome(-1, e.code().value());
    }
    return lines.join(QLatin1Char('\n'));
}

// The test faults stand in for a parser's mishaps; nothing in a document reaches them. Some answer with
// a text of their own in place of the document's.
std::optional<QString> playFault(const ExtractionRequest& request)
{
    switch (request.testFault) {
    case WorkerTestFault::None:
        return std::nullopt;
    case WorkerTestFault::Abort:
        std::abort();
    case WorkerTestFault::ExhaustMemory: {
        // Reserved (a byte of each block written, so that they stay): only the address-space limit stops
        // it, and at 8 GiB it gives up.
        std::vector<std::unique_ptr<char[]>> blocks;
        volatile char sink = 0;
        for (int i = 0; i < 512; ++i) {
            blocks.emplace_back(new char[16 * 1024 * 1024]);
            blocks.back()[0] = static_cast<char>(i);
            sink = sink + blocks.back()[0];
        }
        return std::nullopt;
    }
    case WorkerTestFault::OversizeAnswer: {
        const qint64 announced = request.maxMarkdownBytes + 1024 * 1024;
        QByteArray header(ExtractionProtocol::AnswerTag, 4);
        header.append(char(announced >> 24)).append(char(announced >> 16)).append(char(announced >> 8)).append(char(announced));
        const QByteArray block(64 * 1024, 'x');
        if (writeAll(STDOUT_FILENO, header.constData(), header.size())) {
            for (qint64 sent = 0; sent < announced && writeAll(STDOUT_FILENO, block.constData(), block.size()); sent += block.size()) {
            }
        }
        std::_Exit(0);
    }
    case WorkerTestFault::SpawnProcesses:
        return spawnProcesses();
    case WorkerTestFault::EscapeUnbarred:
        if (::fork() == 0) {
            ::setsid();
            if (::fork() == 0) {
                stayAway("escapee-2");
            }
            stayAway("escapee-1");
        }
        for (;;) {
            ::pause(); // until the time-out
        }
    }
    return std::nullopt;
}

} // namespace

ExtractionAnswer ExtractionWorker::extract(const ExtractionRequest& request)
{
    ExtractionAnswer answer;
    try {
        if (std::optional<QString> text = playFault(request)) {
            answer.markdown = std::move(*text);
            return answer;
        }
        const QString extension = QFileInfo(request.path).suffix().toLower();
        const std::optional<DocumentKind> kind = documentKind(extension);
        Gathered gathered;
        if (!kind) {
            gathered.text = ExtractionError::unsupportedFormat(extension).toAppError();
        } else {
            switch (*kind) {
            case DocumentKind::PDF:
                gathered.text = PdfTextReader::read(request.path, {}, request.maxGatheredChars, &gathered.cut);
                break;
            case DocumentKind::DOC:
                gathered = readDOC(request);
                break;
            case DocumentKind::DOCX:
                gathered = readDOCX(request, answer);
                break;
            case DocumentKind::PPTX:
                gathered = readPPTX(request);
                break;
            }
        }
        if (!gathered.text.ok()) {
            answer.error = gathered.text.error();
            return answer;
        }
        answer.markdown = capBytes(DocumentTextExtractor::normalizeExtractedText(gathered.text.value(), {}, gathered.cut),
                                   request.maxMarkdownBytes);
    } catch (const std::exception& e) {
        answer = {};
        answer.error = AppError::make(QStringLiteral("DocumentTextExtractor"), 2, QString::fromUtf8(e.what()));
    }
    return answer;
}

namespace {

// Runs each reader once on a tiny input while the worker waits for its document, so that the
// libraries' first-use costs (loading their code, building their tables) are paid before it arrives.
void warmUp()
{
    PdfTextReader::prepare();
    // What Word and PowerPoint documents hold most: headings, emphasis, lists, links and tables.
    const QByteArray run = "<w:r><w:rPr><w:b/><w:i/></w:rPr><w:t xml:space=\"preserve\">ready </w:t></w:r>";
    const QByteArray document =
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>"
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run + "</w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" + run + "</w:p>"
        "<w:p><w:hyperlink r:id=\"rId1\">" + run + "</w:hyperlink></w:p>"
        "<w:tbl><w:tr><w:tc><w:p>" + run + "</w:p></w:tc><w:tc><w:p>" + run + "</w:p></w:tc></w:tr></w:tbl>"
        "</w:body></w:document>";
    const QByteArray relationships =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"https://example.com/\" TargetMode=\"External\"/></Relationships>";
    const QByteArray numbering =
        "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    (void)convertDOCXParts(document, relationships, numbering);
    const QByteArray slideRun = "<a:r><a:rPr b=\"1\"/><a:t>ready</a:t></a:r>";
    (void)convertPPTXSlideText(
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
        "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:txBody><a:p>" + slideRun + "</a:p></p:txBody></p:sp>"
        "<p:sp><p:txBody><a:p><a:pPr><a:buChar char=\"-\"/></a:pPr>" + slideRun + "</a:p></p:txBody></p:sp>"
        "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p>" + slideRun
            + "</a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>"
        "</p:spTree></p:cSld></p:sld>",
        parseRelationshipsXml(relationships), QString(), {});
    (void)DocumentTextExtractor::normalizeExtractedText(QString::fromUtf8(document) + QStringLiteral(" \r\n\n\n\n"));
}

// Reads one request frame from fd; none when fd closed first (closed) or the frame is not a request.
std::optional<ExtractionRequest> readRequest(int fd, bool* closed)
{
    char header[ExtractionProtocol::HeaderSize];
    if (!readExactly(fd, header, sizeof header, closed)) {
        return std::nullopt;
    }
    const auto length = ExtractionProtocol::payloadLength(QByteArray(header, sizeof header), ExtractionProtocol::RequestTag);
    if (!length || *length > 1024 * 1024) {
        return std::nullopt;
    }
    QByteArray payload(static_cast<qsizetype>(*length), '\0');
    if (!readExactly(fd, payload.data(), payload.size())) {
        return std::nullopt;
    }
    return ExtractionProtocol::decodeRequest(payload);
}

// In a sanitizer build, the leak check that _exit skips: its report goes to standard error, which the
// extractor logs.
void checkLeaks()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_recoverable_leak_check();
#endif
}

// The exit status of a document's process whose standard input closed before a request came.
constexpr int kNoRequest = 3;

// The process of one document, forked before its request comes so that the fork costs the document
// nothing. It reads its request from standard input, tells the worker it has it (gotFd), answers on
// standard output and ends.
[[noreturn]] void readerMain(int gotFd, pid_t worker)
{
    // It dies with the worker, and a request to end is the worker's alone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGTERM, SIG_DFL);
    if (::getppid() != worker) {
        ::_exit(5);
    }
    bool closed = false;
    const std::optional<ExtractionRequest> request = readRequest(STDIN_FILENO, &closed);
    if (!request) {
        ::_exit(closed ? kNoRequest : 2);
    }
    // The next request is for the next process: this one keeps no way to the extractor but its answer.
    ::close(STDIN_FILENO);
    writeAll(gotFd, "r", 1);
    ::close(gotFd);
    // It may use the CPU only a little longer than its time-out, whatever a reader writes goes into the
    // private folder, and nowhere else where the kernel can enforce it, and it starts no other process.
    const struct rlimit cpu{static_cast<rlim_t>(request->cpuSeconds), static_cast<rlim_t>(request->cpuSeconds + 1)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const QByteArray folder = QFile::encodeName(request->folder);
    if (::chdir(folder.constData()) != 0) {
        ::_exit(6);
    }
    qputenv("TMPDIR", folder);
    restrictWritesTo(folder.constData());
    if (request->testFault != WorkerTestFault::EscapeUnbarred) {
        forbidNewProcesses();
    }

    const QByteArray frame = ExtractionProtocol::encodeAnswer(ExtractionWorker::extract(*request));
    const bool sent = writeAll(STDOUT_FILENO, frame.constData(), frame.size());
    checkLeaks();
    ::_exit(sent ? 0 : 4);
}

struct Reader {
    pid_t pid = -1;
    int gotFd = -1; // readable once the process has its request; closed when it ends without one
};

Reader forkReader()
{
    int got[2];
    if (::pipe2(got, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t worker = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(got[0]);
        readerMain(got[1], worker);
    }
    ::close(got[1]);
    if (pid < 0) {
        ::close(got[0]);
        return {};
    }
    return {pid, got[0]};
}

// Waits for a document's process to end (killing it first if asked); its wait status.
int reap(Reader& reader, bool kill)
{
    int status = 0;
    if (reader.pid > 0) {
        if (kill) {
            ::kill(reader.pid, SIGKILL);
        }
        while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (reader.gotFd >= 0) {
        ::close(reader.gotFd);
    }
    reader = Reader();
    return status;
}

// The process id of the parent in the /proc/PID/stat text of a process ("PID (name) S PPID ..."); -1
// when it cannot be read.
pid_t parentIn(const char* stat, ssize_t size)
{
    ssize_t at = size;
    while (at > 0 && stat[at - 1] != ')') {
        --at; // the name may hold anything but ends before the last ')'
    }
    at += 3; // " S "
    if (at <= 3 || at >= size || stat[at - 1] != ' ') {
        return -1;
    }
    pid_t parent = 0;
    for (; at < size && stat[at] >= '0' && stat[at] <= '9'; ++at) {
        parent = parent * 10 + (stat[at] - '0');
    }
    return parent;
}

// Sends SIGKILL to every child of this process but `spare`, the ones it inherited as subreaper
// included, and writes their ids into killed (at most max); returns how many. It allocates nothing
// and calls only async-signal-safe functions: the handler of SIGTERM uses it.
int killChildren(pid_t spare, pid_t* killed, int max)
{
    const pid_t self = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return 0;
    }
    int count = 0;
    alignas(8) char entries[4096];
    ssize_t n = 0;
    while (count < max && (n = ::getdents64(proc, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < n && count < max;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            pid_t pid = 0;
            size_t length = 0;
            for (; name[length] >= '0' && name[length] <= '9' && length < 12; ++length) {
                pid = pid * 10 + (name[length] - '0');
            }
            if (length == 0 || name[length] != '\0' || pid == spare || pid == self) {
                continue;
            }
            char path[24];
            std::memcpy(path, name, length);
            std::memcpy(path + length, "/stat", 6);
            const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            char stat[256];
            const ssize_t size = ::read(fd, stat, sizeof stat);
            ::close(fd);
            if (size > 0 && parentIn(stat, size) == self) {
                ::kill(pid, SIGKILL);
                killed[count++] = pid;
            }
        }
    }
    ::close(proc);
    return count;
}

// Ends and reaps every child but `spare`, and what they leave to this process meanwhile: a document's
// process may have started others, which may have left its process group, and which come to the
// worker (a subreaper) when their parent ends.
void endChildren(pid_t spare)
{
    pid_t killed[128];
    for (int count = 0; (count = killChildren(spare, killed, 128)) > 0;) {
        for (int i = 0; i < count; ++i) {
            while (::waitpid(killed[i], nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// SIGTERM, which the extractor sends past the time-out: every process below the worker ends, then the
// worker does, of that signal.
void endEverything(int signal)
{
    endChildren(-1);
    ::signal(signal, SIG_DFL);
    ::raise(signal); // delivered as the handler returns
}

// Ends the worker the way its document's process ended, so that the extractor sees the signal or the
// status of the process that failed.
[[noreturn]] void endLike(int status)
{
    endChildren(-1);
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int ExtractionWorker::run()
{
    closeInheritedDescriptors();
    // A document's process that finds the extractor gone ends through a failed write, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    // What a document's process leaves behind comes to the worker, which ends it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction ending{};
    ending.sa_handler = endEverything;
    sigemptyset(&ending.sa_mask);
    ::sigaction(SIGTERM, &ending, nullptr);
    warmUp();
    // An answer of the usual size passes in one write.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1024 * 1024);
    Reader current = forkReader();
    for (;;) {
        if (current.pid < 0) {
            endChildren(-1);
            return 7; // no process could be forked for the next document
        }
        char got = 0;
        ssize_t n = 0;
        while ((n = ::read(current.gotFd, &got, 1)) < 0 && errno == EINTR) {
        }
        // Closed before the next fork: a document's process holds nothing of the one before it.
        ::close(std::exchange(current.gotFd, -1));
        // While it reads its document, the next one is forked and waits for the next request.
        Reader next = n == 1 ? forkReader() : Reader();
        const int status = reap(current, false);
        endChildren(next.pid);
        if (n != 1) {
            reap(next, true);
            if (WIFEXITED(status) && WEXITSTATUS(status) == kNoRequest) {
                return 0; // the extractor needs this worker no longer
            }
            endLike(status);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            reap(next, true);
            endLike(status);
        }
        current = next;
    }
}

} // namespace tn
