/*
 * Tests the core building blocks: the serial work queue and how it ends, the quit-time stop list,
 * notifications and observable values, the file-backed settings store, checked path joining, error
 * classification, and open-file limits with their descriptor reserve. Queue tests use sync(),
 * promises and waitFor() as barriers before reading what the queued blocks wrote. Settings tests
 * reload the store from its file to prove what was really written. Tests that lower the open-file
 * limit or exhaust descriptors put the process back before they end.
 */
#include "core/app_error.h"
#include "core/app_paths.h"
#include "core/notification_center.h"
#include "core/observable.h"
#include "core/opened_file.h"
#include "core/process_limits.h"
#include "core/serial_queue.h"
#include "core/settings_store.h"
#include "core/shutdown_list.h"
#include "core/text_metrics.h"
#include "support/exhausted_descriptors.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <future>
#include <optional>
#include <cerrno>
#include <sys/resource.h>
#include <thread>

using namespace tn;

// Submits 100 async items. sync() with an empty block returns only after every earlier item has
// run, so the vector and the set can be read afterwards without locks; only the queue's one thread
// wrote them.
TEST(SerialQueue, RunsItemsInOrderOnOneThreadAndSyncDrains)
{
    SerialQueue queue("test.queue");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    // A single thread id shows that every item ran on the same thread, and the next check shows
    // that this thread is not the test's.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// Delayed items run by deadline, not by submission. The 40 ms item is submitted first yet runs
// last, after the 10 ms one, and the plain async item runs before both.
TEST(SerialQueue, DelayedItemsRunAfterTheirDelayInDeadlineOrder)
{
    SerialQueue queue("test.delayed");
    std::vector<int> order;
    std::mutex m;
    queue.asyncAfter(std::chrono::milliseconds(40), [&] { std::lock_guard l(m); order.push_back(2); });
    queue.asyncAfter(std::chrono::milliseconds(10), [&] { std::lock_guard l(m); order.push_back(1); });
    queue.async([&] { std::lock_guard l(m); order.push_back(0); });
    ASSERT_TRUE(test::waitFor([&] { std::lock_guard l(m); return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// How a queue ends. stop(): the item under way (endless here, but for the stop) ends at its next step,
// nothing queued or delayed runs (a sync() waiting behind the item returns without running its work), and
// `last` runs on the queue's thread. finish(): what is queued runs. After either, no work is taken.
TEST(SerialQueue, StopEndsTheItemUnderWayAndDropsWhatWaitsFinishRunsIt)
{
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "finish");
        SerialQueue queue("test.end");
        std::promise<void> begun;
        std::atomic<bool> release{false};
        // The first item holds the queue's stop token, so stop() can end its loop. Under finish()
        // it ends only when release turns true 20 ms later.
        queue.async([&, token = queue.stopToken()] {
            begun.set_value();
            while (!token.stop_requested() && !release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::atomic<bool> queuedRan{false};
        std::atomic<bool> delayedRan{false};
        queue.async([&] { queuedRan = true; });
        queue.asyncAfter(std::chrono::milliseconds(1), [&] { delayedRan = true; });
        std::atomic<bool> syncRan{false};
        std::optional<bool> syncDone;
        // sync() is called on another thread so that it can wait behind the endless item. Its
        // result says whether its work ran, and after stop() it must be false.
        std::thread waiter([&] { syncDone = queue.sync([&] { syncRan = true; }); });
        // Waits until the first item is running, so everything submitted after it is truly still
        // waiting when the queue is ended.
        begun.get_future().wait();
        std::thread::id lastOn;
        if (stop) {
            // stop()'s block runs on the queue's own thread, which lastOn records for the checks
            // below.
            queue.stop([&] { lastOn = std::this_thread::get_id(); });
        } else {
            // The releaser ends the otherwise endless first item, so finish() can run what is
            // queued behind it.
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release = true;
            });
            queue.finish();
            releaser.join();
        }
        waiter.join();
        EXPECT_EQ(queuedRan, !stop);
        if (stop) {
            EXPECT_FALSE(delayedRan);
            EXPECT_FALSE(syncRan);
            EXPECT_EQ(syncDone, std::optional<bool>(false));
            EXPECT_NE(lastOn, std::thread::id());
            EXPECT_NE(lastOn, std::this_thread::get_id());
        }
        std::atomic<bool> afterRan{false};
        // Once the queue has ended, async() and sync() both return false and never run their
        // block.
        EXPECT_FALSE(queue.async([&] { afterRan = true; }));
        EXPECT_FALSE(queue.sync([&] { afterRan = true; }));
        EXPECT_FALSE(afterRan);
    }
}

// The quit path's stops: newest first; one added during or after them runs at once.
TEST(ShutdownList, RunsTheStopsNewestFirstAndALaterOneAtOnce)
{
    std::vector<int> order;
    ShutdownList::add([&] { order.push_back(1); });
    ShutdownList::add([&] {
        order.push_back(2);
        ShutdownList::add([&] { order.push_back(3); }); // made by a stop
    });
    ShutdownList::runAll();
    // The result is 2, 3, 1: the newest stop runs first, the stop it adds runs at once instead of
    // being lost, and then the oldest runs.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    // This stop is added after runAll(), so it runs inside add() itself.
    ShutdownList::add([&] { order.push_back(4); });
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 4}));
    // A second runAll() adds nothing, because every stop has already run once.
    ShutdownList::runAll();
    EXPECT_EQ(order.size(), 4u);
}

// An observer stays registered only while its token lives in this block. A null sender means any
// sender, so t1 and t3 see both posts, while t2 sees only the post from &sender.
TEST(NotificationCenter, FiltersBySenderDeliversOnMainQueueAndStopsWithTheToken)
{
    auto& center = NotificationCenter::defaultCenter();
    int sender = 0;
    int other = 0;
    int any = 0, fromSender = 0, queued = 0;
    QVariantMap received;
    {
        auto t1 = center.addObserver(QStringLiteral("n.test"), nullptr, NotificationCenter::Delivery::Posting,
                                     [&](const Notification& n) { ++any; received = n.userInfo; });
        auto t2 = center.addObserver(QStringLiteral("n.test"), &sender, NotificationCenter::Delivery::Posting,
                                     [&](const Notification&) { ++fromSender; });
        auto t3 = center.addObserver(QStringLiteral("n.test"), nullptr, NotificationCenter::Delivery::MainQueue,
                                     [&](const Notification& n) {
                                         EXPECT_TRUE(MainThread::isCurrent());
                                         EXPECT_EQ(n.userInfo.value(QStringLiteral("k")).toInt(), 7);
                                         ++queued;
                                     });
        // Posted from another thread. Posting observers have already run when post() returns,
        // while the MainQueue observer waits for the main loop.
        std::thread([&] { center.post(QStringLiteral("n.test"), &other, {{QStringLiteral("k"), 7}}); }).join();
        center.post(QStringLiteral("n.test"), &sender, {{QStringLiteral("k"), 7}});
        EXPECT_EQ(any, 2);
        EXPECT_EQ(fromSender, 1);
        EXPECT_EQ(received.value(QStringLiteral("k")).toInt(), 7);
        EXPECT_EQ(queued, 0); // not before the main loop runs
        ASSERT_TRUE(test::waitFor([&] { return queued == 2; }));

        center.post(QStringLiteral("n.test"));
    } // tokens released: the queued delivery of the last post is cancelled
    test::processEvents();
    EXPECT_EQ(queued, 2);
    // any stays at 3. The post made inside the block counted, but this one comes after the tokens
    // are gone.
    center.post(QStringLiteral("n.test"));
    EXPECT_EQ(any, 3);
}

// subscribe() calls the block at once with the current value, while subscribeChanges() does not. A
// MainThread subscriber gets the same calls, but only when events are processed.
TEST(Observable, SubscribeGetsCurrentThenEveryAssignmentChangesSkipCurrent)
{
    Observable<int> value(1);
    std::vector<int> all, changes, queued;
    auto s1 = value.subscribe([&](const int& v) { all.push_back(v); });
    auto s2 = value.subscribeChanges([&](const int& v) { changes.push_back(v); });
    auto s3 = value.subscribe([&](const int& v) { queued.push_back(v); }, Delivery::MainThread);
    value.set(2);
    value.set(2); // every assignment notifies, equal or not
    EXPECT_EQ(all, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(changes, (std::vector<int>{2, 2}));
    EXPECT_TRUE(queued.empty());
    test::processEvents();
    EXPECT_EQ(queued, (std::vector<int>{1, 2, 2}));
    // Resetting s1 ends that subscription, so the value 3 is not appended to all.
    s1.reset();
    value.set(3);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(value.get(), 3);
}

// Each type survives a reload from the file. 2^40 reads back as int64 but not as int, a double is
// not read as int, and a getter for the wrong type returns empty. The file is created inside a
// folder that does not exist yet, and it must have no group or other bits (0x0077).
TEST(SettingsStore, TypesSurviveAReloadAndTheFileIsPrivate)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Tarnovelle/defaults.json");
    {
        SettingsStore store(path);
        EXPECT_TRUE(store.set(QStringLiteral("b"), true));
        EXPECT_TRUE(store.set(QStringLiteral("i"), 8081));
        EXPECT_TRUE(store.set(QStringLiteral("big"), qint64(1) << 40));
        EXPECT_TRUE(store.set(QStringLiteral("d"), 1.5));
        EXPECT_TRUE(store.set(QStringLiteral("s"), QStringLiteral("文本")));
        EXPECT_TRUE(store.set(QStringLiteral("gone"), 1));
        EXPECT_TRUE(store.remove(QStringLiteral("gone")));
    }
    EXPECT_EQ(QFile::permissions(path) & 0x0077, 0);
    SettingsStore reloaded(path);
    EXPECT_EQ(reloaded.optionalBool(QStringLiteral("b")), true);
    EXPECT_EQ(reloaded.optionalInt(QStringLiteral("i")), 8081);
    EXPECT_EQ(reloaded.optionalInt64(QStringLiteral("big")), qint64(1) << 40);
    EXPECT_FALSE(reloaded.optionalInt(QStringLiteral("big")).has_value()); // does not fit without loss
    EXPECT_EQ(reloaded.optionalDouble(QStringLiteral("d")), 1.5);
    EXPECT_FALSE(reloaded.optionalInt(QStringLiteral("d")).has_value());
    EXPECT_EQ(reloaded.string(QStringLiteral("s")), QStringLiteral("文本"));
    EXPECT_FALSE(reloaded.string(QStringLiteral("i")).has_value());
    EXPECT_FALSE(reloaded.contains(QStringLiteral("gone")));
    // A missing key read with boolValue gives false.
    EXPECT_FALSE(reloaded.boolValue(QStringLiteral("missing")));
}

TEST(SettingsStore, WritesAreAtomicAndACorruptFileStartsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.json");
    SettingsStore store(path);
    ASSERT_TRUE(store.set(QStringLiteral("k"), 1));
    // Writing goes through a temporary file and a rename: no leftovers next to the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("defaults.json")});

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    // A file that is not valid JSON loads as empty, and the next set() replaces it with a readable
    // file.
    SettingsStore broken(path);
    EXPECT_FALSE(broken.contains(QStringLiteral("k")));
    EXPECT_TRUE(broken.set(QStringLiteral("k"), 2));
    EXPECT_EQ(SettingsStore(path).optionalInt(QStringLiteral("k")), 2);
}

TEST(SettingsStore, WritesOnlyWhatChanges)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.json");
    SettingsStore store(path);
    ASSERT_TRUE(store.set(QStringLiteral("mode"), QStringLiteral("content_aware")));
    // Every write puts a new file in place: its inode tells whether the file was written.
    const auto inode = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_ino;
    };
    const auto written = inode();
    // Setting the value the store already holds returns true without writing, so the inode stays
    // the same. A different value puts a new file in place, which gets a new inode.
    EXPECT_TRUE(store.set(QStringLiteral("mode"), QStringLiteral("content_aware")));
    EXPECT_EQ(inode(), written);
    EXPECT_TRUE(store.set(QStringLiteral("mode"), QStringLiteral("rule")));
    EXPECT_NE(inode(), written);
    EXPECT_EQ(SettingsStore(path).string(QStringLiteral("mode")), QStringLiteral("rule"));
}

TEST(SettingsStore, AChangeWhoseWriteFailedIsWrittenByTheNextSameChange)
{
    // A plain file where the settings folder belongs makes every write fail, whoever runs the test.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Tarnovelle");
    const QString path = folder + QStringLiteral("/defaults.json");
    // A plain file at the folder's path makes the folder impossible to create, so every write
    // fails.
    const auto block = [&] {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    };
    block();
    SettingsStore store(path);
    // set() fails, yet the value is kept in memory. The same set() afterwards must still write it,
    // so an equal value in memory is no reason to skip a write that never succeeded.
    EXPECT_FALSE(store.set(QStringLiteral("k"), 1));
    EXPECT_EQ(store.optionalInt(QStringLiteral("k")), 1); // kept in memory
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(store.set(QStringLiteral("k"), 1));
    EXPECT_EQ(SettingsStore(path).optionalInt(QStringLiteral("k")), 1);

    // The same for a removal.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    block();
    EXPECT_FALSE(store.remove(QStringLiteral("k")));
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    EXPECT_TRUE(store.remove(QStringLiteral("k")));
    EXPECT_FALSE(SettingsStore(path).contains(QStringLiteral("k")));
}

TEST(SettingsStore, InMemoryStoreWritesNothing)
{
    // set() succeeds and reads back, but there is no file path to write to.
    auto store = SettingsStore::inMemory();
    EXPECT_TRUE(store->set(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_TRUE(store->filePath().isEmpty());
}

TEST(AppPaths, JoinCheckedRefusesEverythingButOneSegment)
{
    QTemporaryDir dir;
    QFile::link(QStringLiteral("/etc/hostname"), dir.path() + QStringLiteral("/link"));
    // joinChecked returns an empty string for anything but one plain name. That covers an empty
    // name, . and .., names containing / or a backslash, an embedded NUL, and a name that is an
    // existing symbolic link in the folder.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                              QStringLiteral("..\\x"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                              QStringLiteral("link")}) {
        EXPECT_TRUE(AppPaths::joinChecked(dir.path(), bad).isEmpty()) << bad.toStdString();
    }
    EXPECT_EQ(AppPaths::joinChecked(dir.path(), QStringLiteral("file.txt")), dir.path() + QStringLiteral("/file.txt"));
}

// A POSIX-domain code of 48 or 98 counts wherever it sits in the chain, while other POSIX codes do
// not. The wrapping case shows that the outer text "Address already in use" is not enough when the
// wrapped error is unrelated. Text cases match bind with "in use", errno 98 or 48 written with a
// colon or equals sign, and the EADDRINUSE name, including text in the second description field.
TEST(IsAddressInUse, FollowsTheErrorChainThenTheText)
{
    const QString posix = QStringLiteral("NSPOSIXErrorDomain");
    auto wrapped = [](AppError outer, AppError inner) { return outer.wrapping(std::move(inner)); };
    struct Case {
        const char* name;
        AppError error;
        bool inUse;
    };
    const std::vector<Case> cases = {
        {"POSIX 48", AppError::make(posix, 48, QStringLiteral("x")), true},
        {"POSIX 98", AppError::make(posix, 98, QStringLiteral("x")), true},
        {"POSIX other", AppError::make(posix, 13, QStringLiteral("permission denied")), false},
        {"wrapping POSIX 98", wrapped(AppError::make(QStringLiteral("Outer"), 1, QStringLiteral("x")), AppError::make(posix, 98, {})), true},
        {"wrapping something unrelated, outer text says in use",
         wrapped(AppError::make(QStringLiteral("Outer"), 1, QStringLiteral("Address already in use")),
                 AppError::make(QStringLiteral("Inner"), 2, QStringLiteral("boom"))),
         false},
        {"text: bind … in use", AppError::make(QStringLiteral("X"), 1, QStringLiteral("bind(2) failed: port in use")), true},
        {"text: errno: 98", AppError::make(QStringLiteral("X"), 1, QStringLiteral("failed"), QStringLiteral("errno: 98")), true},
        {"text: errno=48", AppError::make(QStringLiteral("X"), 1, QStringLiteral("bind failed: errno=48")), true},
        {"text: EADDRINUSE", AppError::make(QStringLiteral("X"), 1, QStringLiteral("EADDRINUSE")), true},
        {"unrelated text", AppError::make(QStringLiteral("X"), 1, QStringLiteral("connection refused")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAddressInUse(c.error), c.inUse);
    }
}

// EMFILE, ENFILE and ENOMEM count only in the POSIX domain, wherever they sit in the chain.
// Otherwise phrases such as too many open files, out of resources or cannot allocate memory
// decide. EMFILE's number in the HTTP client domain is not a shortage, and neither are permission,
// missing-file, time-out or refusal errors.
TEST(IsOutOfDescriptors, KnowsTheShortagesByCodeAlongTheChainAndByText)
{
    const QString posix = QStringLiteral("NSPOSIXErrorDomain");
    auto wrapped = [](AppError outer, AppError inner) { return outer.wrapping(std::move(inner)); };
    struct Case {
        const char* name;
        AppError error;
        bool shortage;
    };
    const std::vector<Case> cases = {
        {"EMFILE", AppError::make(posix, EMFILE, QStringLiteral("x")), true},
        {"ENFILE", AppError::make(posix, ENFILE, QStringLiteral("x")), true},
        {"ENOMEM", AppError::make(posix, ENOMEM, QStringLiteral("x")), true},
        {"wrapping ENFILE", wrapped(AppError::make(QStringLiteral("File"), 1, QStringLiteral("open failed")), AppError::make(posix, ENFILE, {})), true},
        {"text: too many open files", AppError::make(QStringLiteral("File"), 24, QStringLiteral("Too many open files")), true},
        {"text: out of resources", AppError::make(QStringLiteral("HTTPClient"), 99, QStringLiteral("Out of resources")), true},
        {"text: cannot allocate memory", AppError::make(QStringLiteral("X"), 1, QStringLiteral("failed"), QStringLiteral("Cannot allocate memory")), true},
        {"POSIX EACCES", AppError::make(posix, EACCES, QStringLiteral("Permission denied")), false},
        {"POSIX ENOENT", AppError::make(posix, ENOENT, QStringLiteral("No such file or directory")), false},
        {"EMFILE's number in another domain", AppError::make(QStringLiteral("HTTPClient"), EMFILE, QStringLiteral("请求超时")), false},
        {"time-out", AppError::make(QStringLiteral("HTTPClient"), -1001, QStringLiteral("请求超时")), false},
        {"refused", AppError::make(QStringLiteral("HTTPClient"), -1004, QStringLiteral("Connection refused")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isOutOfDescriptors(c.error), c.shortage);
    }
}

TEST(ProcessLimits, TheSoftOpenFileLimitIsRaisedToTheHardOne)
{
    struct rlimit original;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max <= 256) {
        GTEST_SKIP() << "the hard limit leaves no room below it";
    }
    struct rlimit lowered = original;
    // The soft limit is lowered to 256 so that raising has room to show.
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto raised = raiseOpenFileLimit();
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    // The original limit is restored before any assertion, so a failure cannot leave the process
    // at 256.
    setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->before, 256u);
    // An unlimited hard limit is raised to 65536 instead of to infinity.
    EXPECT_EQ(now.rlim_cur, original.rlim_max == RLIM_INFINITY ? rlim_t(65536) : original.rlim_max);
    EXPECT_EQ(raised->after, static_cast<quint64>(now.rlim_cur));
}

TEST(ProcessLimits, WaitingWorkMayHoldAQuarterOfTheSoftLimitAtMost256)
{
    struct rlimit original;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    // waitingFileBound() is a quarter of the soft limit, capped at 256: 256 gives 64, 40 gives 10,
    // and 4096 gives 1024, capped to 256. A soft value above the hard limit cannot be set, so that
    // case is skipped.
    for (const auto& [soft, bound] : std::vector<std::pair<rlim_t, int>>{{256, 64}, {40, 10}, {4096, 256}}) {
        if (soft > original.rlim_max) {
            continue;
        }
        struct rlimit lowered = original;
        lowered.rlim_cur = soft;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_EQ(waitingFileBound(), bound) << soft;
    }
    setrlimit(RLIMIT_NOFILE, &original);
}

// The reserve is let go when an open finds no descriptor, and taken back only once twice its number are free
// again: taking it back while descriptors are still short would leave nothing for a thread that starts.
TEST(ProcessLimits, TheDescriptorReserveIsLetGoAtAShortageAndTakenBackOnceDescriptorsAreFree)
{
    DescriptorReserve& reserve = DescriptorReserve::shared();
    // The reserve is process-wide, so it is held first to start from a known count of
    // DefaultCount.
    reserve.hold();
    ASSERT_EQ(reserve.held(), DescriptorReserve::DefaultCount);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    {
        test::ExhaustedDescriptors exhausted;
        ASSERT_TRUE(exhausted.ok());
        // With no descriptor free, the open fails with a shortage error, and the reserve must now
        // be let go with held() at 0.
        const auto opened = OpenedFile::open(path, OpenedFile::Links::Refuse);
        ASSERT_FALSE(opened.ok());
        EXPECT_TRUE(isOutOfDescriptors(opened.error()));
        EXPECT_TRUE(reserve.isLetGo());
        EXPECT_EQ(reserve.held(), 0);
        // Only the reserve's own number is free: nothing opens, and the reserve stays let go.
        EXPECT_EQ(waitingFileRoom(), 0);
        EXPECT_TRUE(reserve.isLetGo());
    }
    // Let go with as many again free beside it: taken back at the next look.
    reserve.hold();
    {
        test::ExhaustedDescriptors exhausted(DescriptorReserve::DefaultCount + 4);
        ASSERT_TRUE(exhausted.ok());
        reserve.letGo();
        // waitingFileRoom() looks at the reserve again. Here it finds enough free, takes the
        // reserve back to DefaultCount and reports room above zero.
        EXPECT_GT(waitingFileRoom(), 0);
        EXPECT_FALSE(reserve.isLetGo());
        EXPECT_EQ(reserve.held(), DescriptorReserve::DefaultCount);
    }
}

// Threads the pool needs later would each want a descriptor for their event loop, which a process out of
// descriptors cannot give (and Qt's event loop aborts without it): they are all there before.
TEST(ProcessLimits, APoolWhoseThreadsWereStartedRunsAllItsTasksWithoutDescriptors)
{
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    // The 100 ms sleep outlasts this 10 ms expiry, so the tasks below can pass only if
    // keepPoolThreadsStarted() kept all four threads alive.
    pool.setExpiryTimeout(10); // idle threads would be let go at once
    keepPoolThreadsStarted(pool);
    QThread::msleep(100);

    test::ExhaustedDescriptors exhausted;
    ASSERT_TRUE(exhausted.ok());
    // All four at once: each task waits until every one of them runs.
    QSemaphore running;
    QSemaphore finished;
    for (int i = 0; i < 4; ++i) {
        pool.start([&] {
            running.release();
            // Each task spins until all four have released running. The test therefore needs four
            // threads running at once, and with fewer, tryAcquire times out after 30 s.
            while (running.available() < 4) {
                QThread::msleep(1);
            }
            finished.release();
        });
    }
    EXPECT_TRUE(finished.tryAcquire(4, 30000));
    // Descriptors are given back before waitForDone(), so the pool is waited on with descriptors
    // free again.
    exhausted.release();
    pool.waitForDone();
}

TEST(CharacterCount, CountsWhatTheUserSeesAsOneCharacter)
{
    // A flag, a skin-toned emoji and a combining accent count once each.
    EXPECT_EQ(characterCount(QStringLiteral("ab")), 2);
    EXPECT_EQ(characterCount(QString::fromUtf8("🇨🇳👍🏽e\u0301")), 3);
    // An empty string counts as 0.
    EXPECT_EQ(characterCount(QString()), 0);
}
