// The X11 selection reader against real owners on Xvfb: xclip as the program the user copied in, and
// selection-owner-helper as an owner that never answers, one that answers too late, a clipboard manager,
// a password manager, owners that answer in another form or trickle their answer, and one that lists
// ever new atoms.
#include "core/app_logger.h"
#include "platform/linux/x11_selection_reader.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/selection_owner.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

using namespace tn;
using namespace tn::test;
using Fetch = PasteboardContent::Fetch;

namespace {

const QString kHelper = QStringLiteral(SELECTION_OWNER_HELPER);

// What one read found.
struct Found {
    bool owned = false;
    bool paused = false; // the owner was not asked
    QStringList formats;
    Fetch fetched = Fetch::Failed;
    QByteArray bytes;
    bool heldByManager = false;
    qint64 tookMs = 0;
};

// Reads the clipboard; fetches `format` (when offered) with at most maxBytes.
Found readClipboard(X11SelectionReader& reader, const QString& format = QStringLiteral("text/plain"),
                    qint64 maxBytes = 1 << 20)
{
    auto found = std::make_shared<Found>();
    auto done = std::make_shared<bool>(false); // a read that outlives the wait must not write into it
    QElapsedTimer timer;
    timer.start();
    reader.read(
        [found, format, maxBytes](PasteboardContent* content) {
            if (!content) {
                return;
            }
            found->paused = content->isOwnerPaused();
            found->owned = !found->paused;
            found->heldByManager = content->isHeldByClipboardManager();
            found->formats = content->formats();
            if (found->formats.contains(format)) {
                found->fetched = content->fetch(format, maxBytes, found->bytes);
            }
        },
        [done] { *done = true; });
    EXPECT_TRUE(waitFor([&] { return *done; }));
    found->tookMs = timer.elapsed();
    return *found;
}

// How many warnings hold the text.
int linesWith(const LogCapture& log, const QString& text)
{
    int n = 0;
    for (const auto& line : log.lines()) {
        n += line.level == AppLogger::Warn && line.message.contains(text) ? 1 : 0;
    }
    return n;
}

X11SelectionReaderConfig quick()
{
    X11SelectionReaderConfig config;
    config.answerDeadline = Ms(300);
    config.takeOverGap = Ms(500);
    config.silentOwnerPause = Ms(2000);
    return config;
}

} // namespace

TEST(X11SelectionReader, ReadsTextAndImagesUpToTheLimitAsked)
{
    // No deadline is under test here: room for xclip on a loaded machine, each piece of a large transfer.
    X11SelectionReaderConfig config = quick();
    config.answerDeadline = Ms(10000);
    config.imageGrace = Ms(20000);
    X11SelectionReader reader("CLIPBOARD", config);
    {
        XclipOwner owner(QStringLiteral("UTF8_STRING"), QStringLiteral("héllo 你好").toUtf8());
        ASSERT_TRUE(waitFor([&] { return readClipboard(reader).owned; }));
        const Found text = readClipboard(reader);
        EXPECT_EQ(text.formats, QStringList{QStringLiteral("text/plain")});
        EXPECT_EQ(text.fetched, Fetch::Data);
        EXPECT_EQ(QString::fromUtf8(text.bytes), QStringLiteral("héllo 你好"));
        EXPECT_FALSE(text.heldByManager);
    }
    {
        XclipOwner owner(QStringLiteral("STRING"), QByteArray("\xe9t\xe9"));
        ASSERT_TRUE(waitFor([&] { return readClipboard(reader).fetched == Fetch::Data; }));
        EXPECT_EQ(QString::fromUtf8(readClipboard(reader).bytes), QStringLiteral("été")) << "Latin-1 comes as UTF-8";
    }
    // Large enough for an incremental transfer. Each case has an owner of its own: a transfer stopped at
    // the limit leaves xclip waiting for the rest.
    QByteArray big(24 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); i += 4096) {
        big[i] = char(i / 4096);
    }
    const QString png = QStringLiteral("image/png");
    struct Case {
        qint64 maxBytes;
        Fetch fetched;
        qint64 size;
    };
    for (const Case& c : {Case{64 * 1024 * 1024, Fetch::Data, big.size()}, Case{big.size(), Fetch::Data, big.size()},
                          Case{big.size() - 1, Fetch::TooLarge, big.size() - 1}, Case{1000, Fetch::TooLarge, 1000}}) {
        SCOPED_TRACE(c.maxBytes);
        XclipOwner owner(png, big);
        ASSERT_TRUE(waitFor([&] { return readClipboard(reader, QStringLiteral("none")).formats.contains(png); }));
        const Found found = readClipboard(reader, png, c.maxBytes);
        EXPECT_EQ(found.fetched, c.fetched);
        EXPECT_EQ(found.bytes.size(), c.size);
        EXPECT_TRUE(big.startsWith(found.bytes));
    }
    // A small answer over the limit.
    XclipOwner owner(QStringLiteral("UTF8_STRING"), QByteArray(5000, 'x'));
    ASSERT_TRUE(waitFor([&] { return readClipboard(reader, QStringLiteral("none")).owned; }));
    const Found text = readClipboard(reader, QStringLiteral("text/plain"), 4999);
    EXPECT_EQ(text.fetched, Fetch::TooLarge);
    EXPECT_EQ(text.bytes.size(), 4999);
    EXPECT_EQ(readClipboard(reader, QStringLiteral("text/plain"), 5000).fetched, Fetch::Data) << "the owner still answers";
}

TEST(X11SelectionReader, OffersAPasswordManagersHintUnderItsName)
{
    X11SelectionReader reader("CLIPBOARD", quick());
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    SelectionOwnerHelper owner(kHelper, {QStringLiteral("serve"), QStringLiteral("UTF8_STRING"), QStringLiteral("hunter2"),
                                         QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("hunter2"), hint,
                                         QStringLiteral("secret")});
    ASSERT_TRUE(owner.ready());
    const Found found = readClipboard(reader, hint);
    EXPECT_EQ(found.formats, (QStringList{hint, QStringLiteral("text/plain")}));
    EXPECT_EQ(found.fetched, Fetch::Data);
    EXPECT_EQ(found.bytes, "secret");
}

TEST(X11SelectionReader, AnOwnerThatNeverAnswersIsGivenUpOnOnce)
{
    X11SelectionReader reader("CLIPBOARD", quick());
    reader.followOwners(); // as for the clipboard: its claims are seen
    LogCapture log;
    // It claims the clipboard again every 100 ms at the time of its first claim: the same claim, announced
    // again.
    auto silent = std::make_unique<SelectionOwnerHelper>(
        kHelper, QStringList{QStringLiteral("silent"), QStringLiteral("--reclaim-ms"), QStringLiteral("100"),
                             QStringLiteral("--same-time")});
    ASSERT_TRUE(silent->ready());
    const Found first = readClipboard(reader);
    EXPECT_TRUE(first.formats.isEmpty());
    EXPECT_FALSE(first.paused);
    EXPECT_GE(first.tookMs, 250);
    EXPECT_LT(first.tookMs, 2000);
    // Asked again at once, it is not waited for.
    for (int i = 0; i < 5; ++i) {
        const Found again = readClipboard(reader);
        EXPECT_TRUE(again.paused);
        EXPECT_LT(again.tookMs, 250);
    }
    const auto warnings = [&] {
        int n = 0;
        for (const auto& line : log.lines()) {
            n += line.level == AppLogger::Warn && line.message.contains(QStringLiteral("未应答，放弃读取")) ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(warnings(), 1);
    // After the pause it is asked once more, without a second warning.
    waitFor([] { return false; }, 2100);
    const Found afterPause = readClipboard(reader);
    EXPECT_FALSE(afterPause.paused);
    EXPECT_GE(afterPause.tookMs, 250);
    EXPECT_EQ(warnings(), 1);

    // Another owner is read at once. The hung program ends first: its next claim would take the clipboard
    // from xclip, which then quits, often before a read under load has reached it.
    silent.reset();
    XclipOwner owner(QStringLiteral("UTF8_STRING"), "answers");
    EXPECT_TRUE(waitFor([&] { return readClipboard(reader).bytes == "answers"; }));
}

TEST(X11SelectionReader, ANewClaimOfAWindowGivenUpOnIsReadAtOnce)
{
    X11SelectionReaderConfig config = quick();
    config.silentOwnerPause = Ms(60000); // no pause ends by its time in this test
    const auto windowOf = [](SelectionOwnerHelper& helper) {
        return helper.lines().filter(QRegularExpression(QStringLiteral("^window "))).value(0);
    };
    for (const bool anotherProgram : {false, true}) {
        SCOPED_TRACE(anotherProgram ? "another program got the window's id" : "the same program copies again");
        X11SelectionReader reader("CLIPBOARD", config);
        reader.followOwners();
        LogCapture log;
        // Its answers come 600 ms late, twice the deadline.
        auto slow = std::make_unique<SelectionOwnerHelper>(
            kHelper, QStringList{QStringLiteral("serve"), QStringLiteral("--slow-ms"), QStringLiteral("600"),
                                 QStringLiteral("UTF8_STRING"), QStringLiteral("late")});
        ASSERT_TRUE(slow->ready());
        const Found first = readClipboard(reader);
        EXPECT_TRUE(first.formats.isEmpty());
        EXPECT_EQ(linesWith(log, QStringLiteral("300ms 内未应答，放弃读取")), 1);
        EXPECT_TRUE(readClipboard(reader).paused);
        QByteArray copied;
        if (!anotherProgram) {
            slow->tell(QStringLiteral("prompt"));
            slow->tell(QStringLiteral("claim"));
            ASSERT_TRUE(slow->waitForLine(QStringLiteral("claimed")));
            copied = "late";
        } else {
            // The server hands a new program the id range of the last one that ended.
            const QString window = windowOf(*slow);
            slow.reset();
            ASSERT_TRUE(waitFor([&] {
                const Found gone = readClipboard(reader);
                return !gone.owned && !gone.paused;
            }));
            slow = std::make_unique<SelectionOwnerHelper>(
                kHelper, QStringList{QStringLiteral("serve"), QStringLiteral("UTF8_STRING"), QStringLiteral("next")});
            ASSERT_TRUE(slow->ready());
            ASSERT_EQ(windowOf(*slow), window);
            copied = "next";
        }
        const Found again = readClipboard(reader);
        EXPECT_FALSE(again.paused);
        EXPECT_EQ(again.bytes, copied);
    }
}

TEST(X11SelectionReader, AnAnswerAfterTheDeadlineIsNotTakenForTheNextOwners)
{
    X11SelectionReaderConfig config = quick();
    config.answerDeadline = Ms(1000); // the next owner answers 100 ms late
    X11SelectionReader reader("CLIPBOARD", config);
    SelectionOwnerHelper owners(kHelper, {QStringLiteral("late")});
    ASSERT_TRUE(owners.ready());
    EXPECT_TRUE(readClipboard(reader).formats.isEmpty()) << "the first owner is left when the next one claims";
    // The first owner's answer comes while the next one is asked.
    const Found next = readClipboard(reader);
    EXPECT_EQ(next.formats, QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(next.bytes, "fresh");
    // The window the first request named is still there for its answer: an owner without an error handler
    // (xclip) ends on an error.
    ASSERT_TRUE(waitFor([&] { return !owners.lines().filter(QStringLiteral("late answer")).isEmpty(); }));
    EXPECT_TRUE(owners.lines().contains(QStringLiteral("late answer landed")));
}

TEST(X11SelectionReader, TellsAClipboardManagerHoldingTheContent)
{
    struct Case {
        const char* name;
        QStringList helper; // none: no manager, another program copies later
        bool held;
    };
    const std::vector<Case> cases{
        {"the owner of CLIPBOARD_MANAGER took over", {QStringLiteral("manager")}, true},
        {"a program claimed it right after the owner quit", {QStringLiteral("manager"), QStringLiteral("--no-manager-selection")}, true},
        // Known by its owning CLIPBOARD_MANAGER alone.
        {"the owner of CLIPBOARD_MANAGER took over later than the gap",
         {QStringLiteral("manager"), QStringLiteral("--take-over-ms"), QStringLiteral("700")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11SelectionReaderConfig config = quick();
        config.answerDeadline = Ms(5000); // only guards against a hang: owners on a loaded machine answer late
        X11SelectionReader reader("CLIPBOARD", config);
        reader.followOwners();
        SelectionOwnerHelper manager(kHelper, c.helper);
        ASSERT_TRUE(manager.ready());
        auto copier = std::make_unique<XclipOwner>(QStringLiteral("UTF8_STRING"), "copied");
        ASSERT_TRUE(waitFor([&] { return readClipboard(reader).bytes == "copied"; }));
        EXPECT_FALSE(readClipboard(reader).heldByManager);
        waitFor([] { return false; }, 700); // longer than the take-over gap: the time since the copy does not count
        copier.reset();                       // the program the user copied in quits
        ASSERT_TRUE(manager.waitForLine(QStringLiteral("took over")));
        const Found held = readClipboard(reader);
        EXPECT_EQ(held.bytes, "copied");
        EXPECT_EQ(held.heldByManager, c.held);
        // The user copies again.
        XclipOwner again(QStringLiteral("UTF8_STRING"), "copied");
        ASSERT_TRUE(waitFor([&] { return !readClipboard(reader).heldByManager; }));
    }

    // Without a manager: the clipboard is empty after the owner quits, and the next program that copies,
    // later than the gap, holds it on its own.
    X11SelectionReader reader("CLIPBOARD", quick());
    reader.followOwners();
    auto copier = std::make_unique<XclipOwner>(QStringLiteral("UTF8_STRING"), "first");
    ASSERT_TRUE(waitFor([&] { return readClipboard(reader).bytes == "first"; }));
    copier.reset();
    ASSERT_TRUE(waitFor([&] { return !readClipboard(reader).owned; }));
    waitFor([] { return false; }, 700);
    XclipOwner later(QStringLiteral("UTF8_STRING"), "first");
    ASSERT_TRUE(waitFor([&] { return readClipboard(reader).bytes == "first"; }));
    EXPECT_FALSE(readClipboard(reader).heldByManager);
}

TEST(X11SelectionReader, TakesAnAnswerOnlyInTheFormAsked)
{
    const QString text = QStringLiteral("text/plain");
    const QString png = QStringLiteral("image/png");
    QTemporaryDir dir;
    const QString latin1 = dir.filePath(QStringLiteral("latin1"));
    QFile file(latin1);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xe9t\xe9");
    file.close();
    struct Case {
        const char* name;
        QStringList helper; // serve's options and targets
        QString format;
        QByteArray bytes;   // none: refused with one line
    };
    const std::vector<Case> cases{
        {"text as 16-bit INTEGER", {"--answer-as", "INTEGER/16", "UTF8_STRING", "EVIL!\n"}, text, {}},
        {"text as 32-bit INTEGER", {"--answer-as", "INTEGER/32", "UTF8_STRING", "EVIL!\n"}, text, {}},
        {"text as ATOM", {"--answer-as", "ATOM/32", "UTF8_STRING", "EVIL!\n"}, text, {}},
        {"text as 16-bit UTF8_STRING", {"--answer-as", "UTF8_STRING/16", "UTF8_STRING", "EVIL!\n"}, text, {}},
        {"text as an image", {"--answer-as", "image/png/8", "UTF8_STRING", "EVIL!\n"}, text, {}},
        {"text by INCR in 16-bit pieces", {"--answer-as", "INTEGER/16", "--incr", "2", "UTF8_STRING", "EVIL!\n"}, text, {}},
        {"an image of another type", {"--answer-as", "image/jpeg/8", "image/png", "PNG"}, png, {}},
        {"an image as text", {"--answer-as", "UTF8_STRING/8", "image/png", "PNG"}, png, {}},
        {"an image as 32-bit data", {"--answer-as", "image/png/32", "image/png", "PNG!"}, png, {}},
        // Answers in the form asked are taken, in one piece or by INCR; STRING is Latin-1.
        {"text as STRING", {"--answer-as", "STRING/8", "UTF8_STRING", QLatin1Char('@') + latin1}, text, QStringLiteral("été").toUtf8()},
        {"text by INCR", {"--incr", "2", "UTF8_STRING", "hello"}, text, "hello"},
        {"an image by INCR", {"--incr", "3", "image/png", "PNG bytes"}, png, "PNG bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11SelectionReader reader("CLIPBOARD", quick());
        LogCapture log;
        SelectionOwnerHelper owner(kHelper, QStringList{QStringLiteral("serve")} + c.helper);
        ASSERT_TRUE(owner.ready());
        const Found found = readClipboard(reader, c.format);
        const int refusals = linesWith(log, QStringLiteral("不予接受"));
        EXPECT_TRUE(found.formats.contains(c.format));
        if (c.bytes.isEmpty()) {
            EXPECT_EQ(found.fetched, Fetch::Failed);
            EXPECT_TRUE(found.bytes.isEmpty());
            EXPECT_EQ(refusals, 1);
        } else {
            EXPECT_EQ(found.fetched, Fetch::Data);
            EXPECT_EQ(found.bytes, c.bytes);
            EXPECT_EQ(refusals, 0);
        }
    }
}

TEST(X11SelectionReader, ATrickledAnswerEndsAtItsDeadline)
{
    X11SelectionReaderConfig config = quick();
    config.answerDeadline = Ms(10000); // not under test here: room for the owner's answers on a loaded machine
    config.readDeadline = Ms(2000);
    config.imageGrace = Ms(1500);
    config.imageMinBytesPerSecond = 64 * 1024;
    // A quarter MiB in 8 KiB pieces, one every 70 ms: longer than the read deadline, above the image rate.
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("image"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(256 * 1024, 'i'));
    file.close();
    struct Case {
        const char* name;
        QStringList helper;
        QString format;
        Fetch fetched;
        QString line; // the warning, if any
    };
    const QString text = QStringLiteral("text/plain");
    const QString png = QStringLiteral("image/png");
    const std::vector<Case> cases{
        {"a text, 10 bytes every 100 ms without end", {"--incr", "10", "--every-ms", "100", "--endless", "UTF8_STRING", "0123456789"},
         text, Fetch::Failed, QStringLiteral("2000ms 内未传完，放弃读取")},
        {"an image, 10 bytes every 100 ms without end", {"--incr", "10", "--every-ms", "100", "--endless", "image/png", "0123456789"},
         png, Fetch::Failed, QStringLiteral("传送图片慢于每秒 65536 bytes，放弃读取")},
        {"an image above the rate", {"--incr", "8192", "--every-ms", "70", "image/png", QLatin1Char('@') + image},
         png, Fetch::Data, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11SelectionReader reader("CLIPBOARD", config);
        LogCapture log;
        SelectionOwnerHelper owner(kHelper, QStringList{QStringLiteral("serve")} + c.helper);
        ASSERT_TRUE(owner.ready());
        const Found found = readClipboard(reader, c.format, 1 << 20);
        EXPECT_EQ(found.fetched, c.fetched);
        if (c.fetched == Fetch::Data) {
            EXPECT_EQ(found.bytes.size(), 256 * 1024);
            EXPECT_GT(found.tookMs, 2000) << "longer than the deadline of everything else";
            EXPECT_EQ(linesWith(log, QStringLiteral("放弃读取")), 0);
        } else {
            EXPECT_TRUE(found.bytes.isEmpty());
            EXPECT_EQ(linesWith(log, c.line), 1);
            EXPECT_TRUE(readClipboard(reader).paused) << "the owner is given up on for a while";
        }
    }
}

TEST(X11SelectionReader, AReadEndsWhenAnotherOwnerTakesTheSelection)
{
    X11SelectionReaderConfig config = quick();
    config.readDeadline = Ms(60000); // only the owner change ends the read within the test's wait
    for (const bool following : {false, true}) {
        SCOPED_TRACE(following ? "following the owners" : "watching during the read");
        X11SelectionReader reader("CLIPBOARD", config);
        if (following) {
            reader.followOwners();
        }
        LogCapture log;
        SelectionOwnerHelper trickler(kHelper, {QStringLiteral("serve"), QStringLiteral("--incr"), QStringLiteral("100"),
                                                QStringLiteral("--every-ms"), QStringLiteral("200"), QStringLiteral("--endless"),
                                                QStringLiteral("UTF8_STRING"), QStringLiteral("trickle")});
        ASSERT_TRUE(trickler.ready());
        auto found = std::make_shared<Found>();
        auto done = std::make_shared<bool>(false);
        reader.read(
            [found](PasteboardContent* content) {
                if (content) {
                    found->fetched = content->fetch(QStringLiteral("text/plain"), 1 << 20, found->bytes);
                }
            },
            [done] { *done = true; });
        ASSERT_TRUE(trickler.waitForLine(QStringLiteral("incr started")));
        XclipOwner copy(QStringLiteral("UTF8_STRING"), "copied beside it");
        ASSERT_TRUE(waitFor([&] { return *done; }));
        EXPECT_EQ(found->fetched, Fetch::Failed);
        EXPECT_TRUE(found->bytes.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("CLIPBOARD 的所有者已更换，放弃读取上一个所有者的内容")));
        EXPECT_EQ(readClipboard(reader).bytes, "copied beside it");
    }
}

TEST(X11SelectionReader, KeepsAFewAtomNamesWhateverTheOwnersList)
{
    // The owner interns its atoms before each answer, and the names are fetched after it: slow on a
    // loaded machine, and no deadline is under test here.
    X11SelectionReaderConfig config = quick();
    config.answerDeadline = Ms(10000);
    config.readDeadline = Ms(20000);
    X11SelectionReader reader("CLIPBOARD", config);
    // 16,380 atoms that never existed before in each answer: with TARGETS and UTF8_STRING, the most a
    // list of targets may hold.
    SelectionOwnerHelper owner(kHelper, {QStringLiteral("serve"), QStringLiteral("--fresh-atoms"), QStringLiteral("16380"),
                                         QStringLiteral("UTF8_STRING"), QStringLiteral("text")});
    ASSERT_TRUE(owner.ready());
    for (int i = 0; i < 3; ++i) {
        const Found found = readClipboard(reader);
        EXPECT_EQ(found.formats.size(), 16381);
        EXPECT_EQ(found.bytes, "text");
        EXPECT_LE(reader.cachedAtomNames(), X11SelectionReader::kMaxCachedAtomNames);
    }
}

// The application quits while a read waits for an owner that never answers, another read queued behind
// it: the stop ends the wait at once, far within its deadline, without blaming the owner; neither read's
// done runs, the queued read never looks, and nor does one asked for after the stop.
TEST(X11SelectionReader, AStopEndsTheReadUnderWayAndNoReadFollows)
{
    std::atomic<int> looked{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> done{false};
    X11SelectionReaderConfig config = quick();
    config.answerDeadline = Ms(120000);
    config.readDeadline = Ms(120000);
    X11SelectionReader reader("CLIPBOARD", config);
    LogCapture log;
    SelectionOwnerHelper silent(kHelper, {QStringLiteral("silent")});
    ASSERT_TRUE(silent.ready());
    const auto read = [&] {
        reader.read(
            [&](PasteboardContent* content) {
                ++looked;
                if (content) {
                    waiting = true;
                    content->formats(); // waits for the owner
                }
            },
            [&] { done = true; });
    };
    read();
    read();
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
    QElapsedTimer timer;
    timer.start();
    reader.stop();
    EXPECT_LT(timer.elapsed(), 60000);
    read();
    processEvents(5);
    EXPECT_EQ(looked, 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(linesWith(log, QStringLiteral("放弃读取")), 0);
}
