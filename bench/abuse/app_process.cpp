/*
 * Reads per-process figures from Linux /proc (memory high-water mark, open descriptors, bytes
 * written, ownership of a UDP socket), pumps the Qt event loop for a bounded time, and runs the
 * application as a child process inside a private temporary home. Watch::begin records a baseline
 * and must come before sample(), which only raises the peaks and moves the CPU end point forward;
 * the derived figures are read afterwards. AppProcess::start writes sign-in defaults, builds the
 * child environment, launches the binary and follows its stdout file through poll(), calling
 * poll() itself until the LAN port shows up. count() registers a watched text on first use and
 * afterwards returns the tally that poll() keeps.
 */
#include "app_process.h"

#include "support/e2e_processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

namespace bench {

void resetPeakRss(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

// Counts the entries of /proc/<pid>/fd; an unreadable or vanished directory yields 0.
int openFiles(qint64 pid)
{
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

qint64 ioWrittenBytes(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Looks for the "wchar:" field line by line; mid(6) skips exactly that six-character label and
    // leaves the number. A missing file or field gives 0.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return 0;
}

qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    // Walks every subdirectory, hidden and system files included; a missing path sums to 0.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool holdsUdpPort(qint64 pid, quint16 port)
{
    // /proc/net/udp: "sl local_address rem_address st ... inode", the address as hex IP:PORT.
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    QStringList inodes;
    // The kernel prints ports as four upper-case hex digits, so port 5353 becomes the suffix
    // ":14E9".
    const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // fields[1] is the local address and fields[9] the socket inode; the header line fails the
        // suffix test and is skipped.
        if (fields.size() > 9 && QString::fromLatin1(fields[1]).endsWith(suffix)) {
            inodes << QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[9]));
        }
    }
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        // A socket descriptor links to a target like "socket:[12345]", which has no slash, so
        // section(-1) keeps it whole; file links keep only their last path component, which cannot
        // match.
        if (inodes.contains(fd.symLinkTarget().section(QLatin1Char('/'), -1))) {
            return true;
        }
    }
    return false;
}

void runFor(int ms, const std::function<void()>& tick, const std::function<bool()>& done)
{
    QDeadlineTimer deadline(ms);
    // done is checked before each pass, so a condition that already holds returns at once without
    // a tick. Each pass runs events for up to 5 ms, ticks, then sleeps 0.5 ms. The deadline counts
    // wall time, so a slow tick means fewer passes.
    while (!deadline.hasExpired()) {
        if (done && done()) {
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (tick) {
            tick();
        }
        QThread::usleep(500);
    }
}

// ---- Watch ----

void Watch::begin(qint64 pid)
{
    pid_ = pid;
    // The baseline is VmRSS read before the high-water reset, so peakKb_ starts at the baseline
    // and the figure above idle stays 0 until VmHWM rises past it.
    idleKb_ = statusKb(pid, "VmRSS:");
    resetPeakRss(pid);
    peakKb_ = idleKb_;
    peakFiles_ = openFiles(pid);
    cpuStart_ = cpuSeconds(pid);
    cpuEnd_ = cpuStart_;
    clock_.start();
}

void Watch::sample()
{
    if (pid_ <= 0) {
        return;
    }
    const qint64 hwm = statusKb(pid_, "VmHWM:");
    // A zero reading, as for a process that is gone, leaves the peak untouched.
    if (hwm > 0) {
        peakKb_ = std::max(peakKb_, hwm);
    }
    peakFiles_ = std::max(peakFiles_, openFiles(pid_));
    const double cpu = cpuSeconds(pid_);
    // The CPU end and the elapsed time move together and only on a positive reading, so cpuPercent
    // covers the span up to the last sample that still saw the process.
    if (cpu > 0) {
        cpuEnd_ = cpu;
        elapsedMs_ = clock_.elapsed();
    }
}

double Watch::peakRssAboveIdleMiB() const
{
    // Clamped at zero; for example an idle 51200 kB and a peak of 153600 kB give 100.0 MiB.
    return static_cast<double>(std::max<qint64>(0, peakKb_ - idleKb_)) / 1024.0;
}

double Watch::cpuPercent() const
{
    // CPU seconds over wall seconds: 1.5 s of CPU over 3000 ms is 50%, and values above 100 mean
    // more than one core was busy. The result is 0 until a sample has set elapsedMs_.
    return elapsedMs_ > 0 ? (cpuEnd_ - cpuStart_) / (static_cast<double>(elapsedMs_) / 1000.0) * 100.0 : 0;
}

// ---- AppProcess ----

AppProcess::AppProcess(QString serviceUrl)
    : serviceUrl_(std::move(serviceUrl))
{
}

AppProcess::~AppProcess()
{
    stop();
}

QString AppProcess::logFolder() const
{
    return home_.path() + QStringLiteral("/data/Tarnovelle/Logs");
}

bool AppProcess::start()
{
    // Every path lives under home_, and the XDG variables below point there, so the child uses
    // this tree rather than the user's own.
    const QString config = home_.path() + QStringLiteral("/config/Tarnovelle");
    QDir().mkpath(config);
    QDir().mkpath(home_.path() + QStringLiteral("/runtime"));
    QDir().mkpath(home_.path() + QStringLiteral("/tmp"));
    // Restricts the runtime directory to its owner.
    QFile(home_.path() + QStringLiteral("/runtime")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile defaults(config + QStringLiteral("/defaults.json"));
    // Seeds the sign-in defaults so the application starts already signed in as the bench user;
    // open and write results are not checked.
    defaults.open(QIODevice::WriteOnly);
    defaults.write(QJsonDocument(QJsonObject{{QStringLiteral("Tarnovelle.auth.accessToken"), QStringLiteral("T-bench-token")},
                                             {QStringLiteral("Tarnovelle.auth.userID"), QStringLiteral("u-bench")}})
                       .toJson());
    defaults.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), home_.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TARNOVELLE_SECRET_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("TARNOVELLE_SERVICE_URL"), serviceUrl_);
    // Each start picks a fresh free UDP port for discovery.
    discoveryPort_ = static_cast<quint16>(tn::test::freeUdpPort());
    env.insert(QStringLiteral("TARNOVELLE_DISCOVERY_PORT"), QString::number(discoveryPort_));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Dropping the proxy variables sends loopback requests straight to the service.
    env.remove(QStringLiteral("http_proxy"));
    env.remove(QStringLiteral("https_proxy"));
    env.remove(QStringLiteral("HTTP_PROXY"));
    env.remove(QStringLiteral("HTTPS_PROXY"));
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(home_.path() + QStringLiteral("/stdout.txt"));
    process_.setStandardErrorFile(home_.path() + QStringLiteral("/stderr.txt"));
    // The usual soft limit of a desktop session; the hard limit stays what it is.
    process_.setChildProcessModifier([] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    process_.start(QStringLiteral(TARNOVELLE_APP_BIN), {});
    if (!process_.waitForStarted(5000)) {
        return false;
    }
    // The captured number in the start-up line becomes lanPort_. The match runs over tail_, which
    // holds everything read so far, so a line split across two polls still matches once it is
    // complete.
    static const QRegularExpression started(QStringLiteral("主服务启动成功，监听端口：(\\d+)"));
    QDeadlineTimer deadline(20000);
    // Reads output in 20 ms slices for up to 20 s.
    while (lanPort_ == 0 && !deadline.hasExpired()) {
        runFor(20, [this] { poll(); });
        const auto match = started.match(tail_);
        lanPort_ = match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    if (lanPort_ == 0) {
        return false;
    }
    // Let the start-up settle: the address report, the gateway, the first timers.
    runFor(1500, [this] { poll(); });
    return true;
}

void AppProcess::stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    // Asks the child to end, waits up to 5 s, and only then kills it.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void AppProcess::poll()
{
    QFile f(home_.path() + QStringLiteral("/stdout.txt"));
    if (!f.open(QIODevice::ReadOnly)) {
        return;
    }
    // Only the bytes appended since readOffset_ are read.
    const qint64 size = f.size();
    constexpr qint64 kMaxScan = 8 << 20;
    // When more than 8 MiB is new, reading skips to the last 8 MiB and drops the held partial
    // line, since it no longer joins the text that follows; a 20 MiB file read from 2 MiB moves
    // the offset to 12 MiB.
    if (size - readOffset_ > kMaxScan) {
        readOffset_ = size - kMaxScan;
        partialLine_.clear();
    }
    if (size <= readOffset_) {
        return;
    }
    f.seek(readOffset_);
    const QByteArray fresh = partialLine_ + f.read(size - readOffset_);
    readOffset_ = size;
    // Only complete lines are counted; the bytes after the last newline wait in partialLine_. With
    // no newline at all, lastNewline is -1, so everything is held back and text is empty.
    const qsizetype lastNewline = fresh.lastIndexOf('\n');
    partialLine_ = fresh.mid(lastNewline + 1);
    const QString text = QString::fromUtf8(fresh.left(lastNewline + 1));
    for (qsizetype i = 0; i < watched_.size(); ++i) {
        // QString::count counts occurrences, so a line that holds the text twice adds two.
        counts_[i] += static_cast<int>(text.count(watched_[i]));
    }
    tail_ += text;
    // Past 1 Mi characters, tail_ is cut to its last 512 Ki characters.
    if (tail_.size() > (1 << 20)) {
        tail_ = tail_.right(1 << 19);
    }
}

int AppProcess::count(const QString& text)
{
    // The first call for a text seeds its tally from tail_, so earlier output still held there is
    // counted too; later polls add to it.
    qsizetype index = watched_.indexOf(text);
    if (index < 0) {
        watched_ << text;
        counts_ << static_cast<int>(tail_.count(text));
        index = watched_.size() - 1;
    }
    return counts_[index];
}

qint64 AppProcess::stdoutBytes() const
{
    return QFileInfo(home_.path() + QStringLiteral("/stdout.txt")).size();
}

qint64 AppProcess::logFileBytes() const
{
    return folderBytes(logFolder());
}

} // namespace bench
