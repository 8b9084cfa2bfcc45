// The X11 selection reader against real owners on Xvfb: xclip as the program the user copied in, and
// selection-owner-helper as an owner that never answers, one that answers too late, a clipboard manager
// and a password manager.
#include "core/app_logger.h"
#include "platform/linux/x11_selection_reader.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/selection_owner.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>

using namespace tn;
using namespace tn::test;
using Fetch = PasteboardContent::Fetch;

namespace {

const QString kHelper = QStringLiteral(SELECTION_OWNER_HELPER);

// What one read found.
struct Found {
    bool owned = false;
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
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    reader.read(
        [found, format, maxBytes](PasteboardContent* content) {
            if (!content) {
                return;
            }
            found->owned = true;
            found->heldByManager = content->isHeldByClipboardManager();
            found->formats = content->formats();
            if (found->formats.contains(format)) {
                found->fetched = content->fetch(format, maxBytes, found->bytes);
            }
        },
        [&] { done = true; });
    EXPECT_TRUE(waitFor([&] { return done; }, 10000));
    found->tookMs = timer.elapsed();
    return *found;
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
    X11SelectionReader reader("CLIPBOARD", quick());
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
        ASSERT_TRUE(waitFor([&] { return readClipboard(reader, QStringLiteral("none")).formats.contains(png); }, 10000));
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
    LogCapture log;
    // It claims the clipboard again every 100 ms, as a hung program that keeps copying.
    auto silent = std::make_unique<SelectionOwnerHelper>(
        kHelper, QStringList{QStringLiteral("silent"), QStringLiteral("--reclaim-ms"), QStringLiteral("100")});
    ASSERT_TRUE(silent->ready());
    const Found first = readClipboard(reader);
    EXPECT_TRUE(first.formats.isEmpty());
    EXPECT_GE(first.tookMs, 250);
    EXPECT_LT(first.tookMs, 2000);
    // Asked again at once, it is not waited for.
    for (int i = 0; i < 5; ++i) {
        const Found again = readClipboard(reader);
        EXPECT_FALSE(again.owned);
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
    EXPECT_TRUE(readClipboard(reader).formats.isEmpty());
    EXPECT_EQ(warnings(), 1);

    // Another owner is read at once. The hung program ends first: its next claim would take the clipboard
    // from xclip, which then quits, often before a read under load has reached it.
    silent.reset();
    XclipOwner owner(QStringLiteral("UTF8_STRING"), "answers");
    EXPECT_TRUE(waitFor([&] { return readClipboard(reader).bytes == "answers"; }));
}

TEST(X11SelectionReader, AnAnswerAfterTheDeadlineIsNotTakenForTheNextOwners)
{
    X11SelectionReaderConfig config = quick();
    config.answerDeadline = Ms(1000); // the next owner answers 100 ms late
    X11SelectionReader reader("CLIPBOARD", config);
    SelectionOwnerHelper owners(kHelper, {QStringLiteral("late")});
    ASSERT_TRUE(owners.ready());
    EXPECT_TRUE(readClipboard(reader).formats.isEmpty()) << "the first owner is given up on";
    // The first owner's answer comes while the next one is asked.
    const Found next = readClipboard(reader);
    EXPECT_EQ(next.formats, QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(next.bytes, "fresh");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11SelectionReader reader("CLIPBOARD", quick());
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
