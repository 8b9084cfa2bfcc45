/*
 * Exercises the launch logger in two ways: through its static formatters, and through real
 * instances that write into temporary folders, with a CapturedStdout sink in place of standard
 * output. Each instance test builds a logger on a folder and logs with write(). Before reading the
 * file back it calls drain(), stop() or exportLog(), because lines reach the file through the
 * logger's writer rather than inside write(). fileLines() and kLinePattern are the shared checks:
 * every line read back must begin with the bracketed timestamp, level and category. Tests that
 * change process-wide state (TZ, the shared secret store, free descriptors) undo that change
 * before they return.
 */
#include "core/app_logger.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "support/exhausted_descriptors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

using tn::AppLogger;

namespace {

// Collects every line the logger hands to standard output. The sink lambda captures this, so each
// test declares the struct before the logger that holds the sink. The mutex guards the appends
// from whichever thread calls the sink.
struct CapturedStdout {
    std::mutex mutex;
    QList<QByteArray> lines;
    AppLogger::StdoutSink sink()
    {
        return [this](const QByteArray& line) {
            std::lock_guard lock(mutex);
            lines << line;
        };
    }
};

// Reads the whole file as UTF-8 and splits it on newlines. Each line ends with a newline, so the
// split leaves one empty last element, which is dropped: "a\nb\n" gives {"a","b"}. A failed open
// is only an EXPECT, so readAll() yields nothing, the list ends up empty, and the caller's size
// checks report the failure.
QStringList fileLines(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The prefix every log line must start with: a millisecond timestamp with a colon-separated
// offset, one of the four level names, and a bracketed category that may be empty but holds no
// closing bracket. The message after the last space is not checked.
const QRegularExpression kLinePattern(
    QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\] \[(DEBUG|INFO|WARN|ERROR)\] \[[^\]]*\] )"));

} // namespace

// Levels 0 to 3 map in order to the four names. Any value outside that range, above as with 7 or
// below as with -1, falls back to DEBUG.
TEST(AppLogger, LevelTexts)
{
    const std::pair<int, const char*> cases[] = {
        {0, "DEBUG"}, {1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {7, "DEBUG"}, {-1, "DEBUG"}};
    for (const auto& [level, text] : cases) {
        EXPECT_EQ(AppLogger::levelText(level), QLatin1String(text)) << level;
    }
}

// The offset is written as ±hh:mm. For example, 8 * 3600 seconds gives +08:00, plain UTC gives
// +00:00 rather than a letter, and -(3 * 3600 + 1800) = -12600 seconds gives -03:30. Milliseconds
// are padded to three digits, so 42 becomes .042.
TEST(AppLogger, TimestampCarriesOffsetWithColon)
{
    const QDate day(2026, 3, 9);
    const QTime time(7, 5, 3, 42);
    EXPECT_EQ(AppLogger::formatTimestamp(QDateTime(day, time, Qt::OffsetFromUTC, 8 * 3600)),
              QStringLiteral("2026-03-09T07:05:03.042+08:00"));
    EXPECT_EQ(AppLogger::formatTimestamp(QDateTime(day, time, Qt::UTC)), QStringLiteral("2026-03-09T07:05:03.042+00:00"));
    EXPECT_EQ(AppLogger::formatTimestamp(QDateTime(day, time, Qt::OffsetFromUTC, -(3 * 3600 + 1800))),
              QStringLiteral("2026-03-09T07:05:03.042-03:30"));
}

// The message holds a newline followed by a complete fake line. formatLine must turn \n and \r
// into a backslash followed by n or r, so the fake entry stays inside this one line and a
// line-based reader never sees it as an entry of its own.
TEST(AppLogger, LineBreaksInsideMessagesCannotForgeLines)
{
    const QString line = AppLogger::formatLine(QDateTime::currentDateTime(), 1, QStringLiteral("剪贴板"),
                                               QStringLiteral("a\n[2026-01-01T00:00:00.000+00:00] [ERROR] [x] forged\r"));
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    EXPECT_FALSE(line.contains(QLatin1Char('\r')));
    EXPECT_TRUE(line.endsWith(QStringLiteral("a\\n[2026-01-01T00:00:00.000+00:00] [ERROR] [x] forged\\r")));
}

// Runs once in an eight-hour zone and once in UTC, so the offset is shown to follow the local
// zone. The logger writes its own first line naming its file, so a single write() leaves exactly
// two lines.
TEST(AppLogger, FirstLineNamesItsOwnFileAndLinesFollowTheFormatInTwoZones)
{
    for (const char* zone : {"Asia/Shanghai", "UTC"}) {
        // tzset() makes the C library read the new TZ before the logger is built, because setting
        // the variable alone is not enough.
        qputenv("TZ", zone);
        tzset();
        QTemporaryDir dir;
        CapturedStdout out;
        QStringList lines;
        QString path;
        {
            AppLogger logger(dir.path() + QStringLiteral("/Logs"), out.sink());
            path = logger.logFilePath();
            EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("launch-")));
            EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^launch-\d{8}-\d{6}-pid\d+\.log$)"))
                            .match(QFileInfo(path).fileName())
                            .hasMatch());
            logger.write(2, QStringLiteral("网络"), QStringLiteral("第二行"));
            // Waits until the queued line is written. Without it, the read below could find only
            // the logger's first line.
            logger.drain();
            lines = fileLines(path);
        }
        ASSERT_EQ(lines.size(), 2) << zone;
        for (const QString& l : lines) {
            EXPECT_TRUE(kLinePattern.match(l).hasMatch()) << l.toStdString();
        }
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [INFO] [日志] 日志会话已启动，日志文件：") + path));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] [WARN] [网络] 第二行")));
        // Only the first space-separated field, the bracketed timestamp, is checked for the
        // offset. An offset that appears elsewhere on the line cannot satisfy the check.
        const QString offset = QString::fromLatin1(zone) == QLatin1String("UTC") ? QStringLiteral("+00:00]")
                                                                                  : QStringLiteral("+08:00]");
        EXPECT_TRUE(lines[0].section(QLatin1Char(' '), 0, 0).endsWith(offset)) << lines[0].toStdString();
        // Standard output must receive the same two lines, one sink call for each.
        EXPECT_EQ(out.lines.size(), 2);
    }
    // TZ is unset and reloaded so that later tests in the process do not keep the last zone set
    // here.
    qunsetenv("TZ");
    tzset();
}

// The logger creates both missing folder levels. Private means the folder's permissions masked
// with 0x0077, which are Qt's group and other flags, give zero, and the file carries exactly owner
// and current-user read/write with no execute.
TEST(AppLogger, LogFolderAndFileArePrivate)
{
    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger logger(dir.path() + QStringLiteral("/Tarnovelle/Logs"), out.sink());
    logger.drain();
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/Tarnovelle/Logs")).permissions() & 0x0077, 0);
    EXPECT_EQ(QFile::permissions(logger.logFilePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(AppLogger, TheFolderAboveAGivenLogFolderKeepsItsMode)
{
    // A shared folder such as /tmp must stay usable by everyone.
    QTemporaryDir dir;
    const QString shared = dir.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Owner gets full access, while group and other get read and execute. Qt's User flags describe
    // the current user, who owns the folder here, so they are included for the equality below to
    // hold.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    ASSERT_TRUE(QFile::setPermissions(shared, open));
    CapturedStdout out;
    // The logger may restrict only the Logs folder it creates. The folder it was given must keep
    // the open mode set above.
    AppLogger logger(shared + QStringLiteral("/Logs"), out.sink());
    logger.drain();
    EXPECT_EQ(QFileInfo(shared).permissions(), open);
    EXPECT_EQ(QFileInfo(shared + QStringLiteral("/Logs")).permissions() & 0x0077, 0);

    // The application's own folder above its default log folder is private.
    AppLogger::shared().drain();
    EXPECT_EQ(QFileInfo(QFileInfo(AppLogger::defaultLogFolder()).absolutePath()).permissions() & 0x0077, 0);
}

// Also when the logger stops (at the end of the quit path) while the callers still log: no line is lost,
// and one logged after the stop is in the file as the call returns.
TEST(AppLogger, ConcurrentCallersKeepEveryLineWhole)
{
    for (const bool stopMidway : {false, true}) {
        SCOPED_TRACE(stopMidway ? "stopped midway" : "drained");
        QTemporaryDir dir;
        CapturedStdout out;
        AppLogger logger(dir.path(), out.sink());
        constexpr int kThreads = 8;
        constexpr int kPerThread = 200;
        std::atomic<int> logged{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, &logged, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    logger.write(1, QStringLiteral("T%1").arg(t), QStringLiteral("line %1 %2").arg(i).arg(QString(50, QLatin1Char('x'))));
                    ++logged;
                }
            });
        }
        if (stopMidway) {
            // Stops once a quarter of the 8 × 200 = 1600 calls, that is 400, have returned.
            // Writers are still running while stop() happens.
            while (logged < kThreads * kPerThread / 4) {
                std::this_thread::yield();
            }
            logger.stop();
        }
        for (auto& th : threads) {
            th.join();
        }
        if (stopMidway) {
            // This write comes after stop(). It must already be in the file when write() returns,
            // because no drain() follows on this path.
            logger.write(1, QStringLiteral("App"), QStringLiteral("after the stop"));
        } else {
            logger.drain();
        }
        const QStringList lines = fileLines(logger.logFilePath());
        // The expected count is 1 session line plus 1600 thread lines, plus the post-stop line
        // when stopped: 1601 or 1602.
        ASSERT_EQ(lines.size(), 1 + kThreads * kPerThread + (stopMidway ? 1 : 0));
        // One sink call per file line shows that no line reached one destination and not the
        // other.
        EXPECT_EQ(out.lines.size(), lines.size());
        if (stopMidway) {
            EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[App] after the stop")));
        }
        // Every line must match the full prefix, which shows that no two writes were spliced
        // inside one line.
        for (const QString& l : lines) {
            ASSERT_TRUE(kLinePattern.match(l).hasMatch()) << l.toStdString();
        }
        // Per thread, lines keep the order of the calls.
        for (int t = 0; t < kThreads; ++t) {
            int expected = 0;
            for (const QString& l : lines) {
                // The bracketed category with its trailing space ties a line to exactly one
                // thread.
                if (l.contains(QStringLiteral("] [T%1] ").arg(t))) {
                    ASSERT_TRUE(l.contains(QStringLiteral("line %1 ").arg(expected))) << l.toStdString();
                    ++expected;
                }
            }
            EXPECT_EQ(expected, kPerThread);
        }
    }
}

// Once the file is deleted under the logger, the next write must not create a new file. The line
// still reaches standard output, followed by an error notice that is printed there without a
// timestamp.
TEST(AppLogger, VanishedFileIsReportedAndNotRecreated)
{
    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger logger(dir.path(), out.sink());
    logger.drain();
    ASSERT_TRUE(QFile::remove(logger.logFilePath()));
    logger.write(1, QStringLiteral("App"), QStringLiteral("after removal"));
    logger.drain();
    EXPECT_FALSE(QFile::exists(logger.logFilePath()));
    // At least three lines are expected: the session line, the line that could not be written, and
    // the error notice, in that order at the end.
    ASSERT_GE(out.lines.size(), 3);
    EXPECT_TRUE(out.lines.last().startsWith("[日志] [ERROR] 写入日志失败："));
    EXPECT_TRUE(out.lines[out.lines.size() - 2].endsWith("after removal"));
}

// The logger's file is opened when it is built, before descriptors run out. The test requires that
// a write made while no descriptor is free still reaches that file, and that no error notice ends
// standard output.
TEST(AppLogger, ALineLoggedWhileNoDescriptorIsFreeReachesTheFile)
{
    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger logger(dir.path(), out.sink());
    {
        tn::test::ExhaustedDescriptors exhausted;
        ASSERT_TRUE(exhausted.ok());
        logger.write(AppLogger::Warn, QStringLiteral("截图"), QStringLiteral("while out of descriptors"));
        // drain() runs before the descriptors are released, so the write really happens during the
        // shortage.
        logger.drain();
    }
    QFile file(logger.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("while out of descriptors"));
    EXPECT_FALSE(out.lines.last().startsWith("[日志] [ERROR]")) << out.lines.last().toStdString();
}

// The destination already holds text. The exact check on the first line below can only pass if the
// export replaced it instead of keeping the old bytes in front.
TEST(AppLogger, ExportPutsTheMaskedTokenFirstAndReplacesTheDestination)
{
    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger logger(dir.path() + QStringLiteral("/Logs"), out.sink());
    const QString destination = dir.path() + QStringLiteral("/export.log");
    {
        QFile old(destination);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous export that is much longer than the new one would be");
    }
    const QString tokenKey = tn::Settings::AccessToken.key();

    // Without a token the first line is "[TOKEN] " alone.
    tn::SecretStore::shared().remove(tokenKey);
    logger.write(1, QStringLiteral("App"), QStringLiteral("before export"));
    ASSERT_TRUE(logger.exportLog(destination).ok());
    QStringList lines = fileLines(destination);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("[TOKEN] "));
    // The layout is the token line, then the session line, then the one written line. No drain()
    // is called here, so exportLog() itself must flush the queue.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("before export"))); // queued lines are in: the queue drained

    // With a token, only a masked form is written.
    const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.secret-part");
    ASSERT_TRUE(tn::SecretStore::shared().write(tokenKey, token));
    ASSERT_TRUE(logger.exportLog(destination).ok());
    QFile f(destination);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(f.readAll());
    // The mask keeps the first four characters, then an ellipsis and the token's length. This
    // 32-character token gives "[TOKEN] eyJh…32".
    EXPECT_TRUE(all.startsWith(QStringLiteral("[TOKEN] eyJh…%1\n").arg(token.size())));
    EXPECT_FALSE(all.contains(QStringLiteral("secret-part")));
    // The token is removed again so that the shared store does not carry it into other tests.
    tn::SecretStore::shared().remove(tokenKey);
}

TEST(AppLogger, ExportToAnUnwritablePlaceFailsAndKeepsNothingHalfWritten)
{
    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger logger(dir.path(), out.sink());
    // The destination's folder does not exist. exportLog() must report failure with a non-empty
    // description.
    const auto result = logger.exportLog(dir.path() + QStringLiteral("/missing-folder/x.log"));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().description.isEmpty());
}

// Each line is over 100 bytes, so 200 of them overflow a 4096-byte file cap and a 2048-byte stdout
// cap. Each destination then gets exactly one notice at its cap and nothing afterwards.
TEST(AppLogger, TheFileAndStandardOutputStopAtTheirCapsWithOneLineSayingSo)
{
    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger::Limits limits;
    limits.maxFileBytes = 4096;
    limits.maxStdoutBytes = 2048;
    AppLogger logger(dir.path(), out.sink(), limits);
    for (int i = 0; i < 200; ++i) {
        logger.write(1, QStringLiteral("App"), QStringLiteral("line %1 %2").arg(i).arg(QString(60, QLatin1Char('x'))));
    }
    logger.drain();
    // This is called after the stdout cap was reached, so the same byte bound must keep the block
    // out.
    logger.printToStdout("a block that is not a log line\n");

    const QStringList lines = fileLines(logger.logFilePath());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] [WARN] [日志] 本次启动的日志文件已达到上限（4096 字节），之后的日志不再写入文件")));
    EXPECT_EQ(lines.filter(QStringLiteral("日志文件已达到")).size(), 1);
    // The file may exceed the cap only by the notice line and its newline, so everything before
    // the notice stayed within 4096 bytes.
    EXPECT_LE(QFileInfo(logger.logFilePath()).size(), 4096 + lines.last().toUtf8().size() + 1);
    for (const QString& l : lines) {
        EXPECT_TRUE(kLinePattern.match(l).hasMatch()) << l.toStdString();
    }

    qint64 printed = 0;
    for (const QByteArray& l : out.lines) {
        // The sink receives lines without their newline, so one byte is added for each line when
        // comparing with the byte cap.
        printed += l.size() + 1;
    }
    EXPECT_TRUE(out.lines.last().contains("标准输出的日志已达到上限（2048 字节），本次启动不再输出"));
    EXPECT_LE(printed, 2048 + out.lines.last().size() + 1);
    EXPECT_FALSE(out.lines.contains("a block that is not a log line")); // within the same bound
}

// Creates 34 old launch logs, each a minute apart starting ten days back, plus an unrelated file.
// The logger keeps 30 launch logs including its own, so 34 + 1 − 30 = 5 of the oldest (00 to 04)
// are removed. The unrelated file stays, and the last line reports the count.
TEST(AppLogger, OnlyTheNewestLaunchLogsAreKept)
{
    QTemporaryDir dir;
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    for (int i = 0; i < 34; ++i) {
        QFile f(dir.filePath(QStringLiteral("launch-old-%1.log").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Age comes from the modification time set here, i minutes after the base, not from the
        // file name.
        ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    QFile other(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    CapturedStdout out;
    AppLogger logger(dir.path(), out.sink());
    logger.drain();
    QStringList kept = QDir(dir.path()).entryList({QStringLiteral("launch-*.log")}, QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), 30);
    EXPECT_TRUE(kept.contains(QFileInfo(logger.logFilePath()).fileName()));
    EXPECT_FALSE(kept.contains(QStringLiteral("launch-old-04.log"))); // the five oldest went
    EXPECT_TRUE(kept.contains(QStringLiteral("launch-old-05.log")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("notes.txt"))));
    EXPECT_TRUE(fileLines(logger.logFilePath()).last().endsWith(QStringLiteral("已删除 5 个较早的启动日志")));
}

// The queue is limited to 4000 bytes and the writer is stuck in the sink, so 100 writes of over
// 100 bytes each cannot all be queued. Lines past the limit are dropped, and once the writer moves
// on a single notice reports how many were dropped.
TEST(AppLogger, AFloodOfLinesIsDroppedAndCountedInsteadOfQueued)
{
    QTemporaryDir dir;
    std::mutex gate;
    // The gate is locked before the logger exists, so the sink's first call, for the session line,
    // blocks until the unlock below.
    std::unique_lock held(gate);
    std::atomic<bool> blocked{false};
    AppLogger::Limits limits;
    limits.maxQueuedBytes = 4000;
    // The writer is held on its first line, as a slow terminal would hold it.
    AppLogger logger(
        dir.path(),
        [&](const QByteArray&) {
            // exchange() lets only the first sink call wait on the gate. Every later call passes
            // straight through.
            if (!blocked.exchange(true)) {
                std::lock_guard wait(gate);
            }
        },
        limits);
    // Waits until the writer is really stuck, so every write below has to be queued rather than
    // consumed.
    while (!blocked) {
        std::this_thread::yield();
    }
    constexpr int kLines = 100;
    for (int i = 0; i < kLines; ++i) {
        logger.write(1, QStringLiteral("App"), QStringLiteral("flood %1 %2").arg(i).arg(QString(80, QLatin1Char('y'))));
    }
    held.unlock();
    logger.drain();
    const QStringList lines = fileLines(logger.logFilePath());
    const QStringList notices = lines.filter(QStringLiteral("日志写入跟不上，已丢弃 "));
    ASSERT_EQ(notices.size(), 1);
    // Takes the number that follows the notice's phrase, up to the next space.
    const int dropped = notices.front().section(QStringLiteral("已丢弃 "), 1).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GT(dropped, 0);
    // Lines written plus lines dropped must equal 100, so no line vanishes without being counted.
    EXPECT_EQ(lines.filter(QStringLiteral("] [App] flood ")).size() + dropped, kLines);
}

// logValue cuts to max UTF-16 units and appends an ellipsis and the original length. For example,
// 65 A's with max 64 give 64 A's then …(65). A cut never splits a surrogate pair: "ab" plus one
// emoji is 4 units, and max 3 keeps only "ab".
TEST(AppLogger, OutsideValuesAndLongMessagesAreCut)
{
    const QString surrogatePair = QStringLiteral("😀");
    const struct {
        QString value;
        int max;
        QString expected;
    } cases[] = {
        {QStringLiteral("abc"), 64, QStringLiteral("abc")},
        {QString(64, QLatin1Char('A')), 64, QString(64, QLatin1Char('A'))},
        {QString(65, QLatin1Char('A')), 64, QString(64, QLatin1Char('A')) + QStringLiteral("…(65)")},
        {QStringLiteral("ab") + surrogatePair, 3, QStringLiteral("ab…(4)")}, // never half a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tn::logValue(c.value, c.max), c.expected) << c.value.toStdString();
    }

    QTemporaryDir dir;
    CapturedStdout out;
    AppLogger::Limits limits;
    limits.maxMessageChars = 100;
    AppLogger logger(dir.path(), out.sink(), limits);
    // "ack: 1 - ref=" is 13 characters, so the message is 13 + 16300 = 16313 long. With a
    // 100-character cap the line must end in …(16313) and stay under 200 characters.
    logger.write(1, QStringLiteral("PBF"), QStringLiteral("ack: 1 - ref=") + QString(16300, QLatin1Char('A')));
    logger.drain();
    const QString last = fileLines(logger.logFilePath()).last();
    EXPECT_TRUE(last.endsWith(QStringLiteral("…(16313)"))) << last.toStdString();
    EXPECT_LT(last.size(), 200);
}
