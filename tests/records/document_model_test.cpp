/*
 * Checks three layers of the document list: the name-based filter and icon rules, the grouping of
 * records into the "今天", "本周" and "更早" groups for a given time zone and first weekday, and the
 * DocumentManagerViewModel that loads, filters and deletes records. The view-model tests run
 * against a real FileStorageDB in a temporary folder. Rows are written beside it through a raw
 * SQLite connection, and a fixed clock and calendar are injected through the Environment, so the
 * grouping and the loading state are checked against known dates.
 */
#include "records/document_filter.h"
#include "records/document_grouping.h"
#include "records/document_manager_view_model.h"
#include "records/raw_file_db.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

using namespace tn;

namespace {

// Only the file name is set and every other field keeps its default, so the filter and icon cases
// depend on the name alone.
FileRecord named(const QString& name)
{
    FileRecord r;
    r.fileName = name;
    return r;
}

QDateTime utc(const char* iso)
{
    // A trailing "Z" makes the result a UTC time, and milliseconds are optional; text that does
    // not parse gives an invalid QDateTime.
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

TEST(DocumentFilter, KindsAndIconsByName)
{
    using F = DocumentFilterType;
    // passes lists every filter the name must pass, and any filter in kAllDocumentFilters that is
    // not listed must reject it.
    struct Case {
        const char* name;
        std::set<F> passes;
        RecordIcon icon;
    };
    // The expected icon for names that get no kind or color of their own, such as photo.heic or
    // README.
    const RecordIcon gray{RecordIconKind::DocFill, RecordIconColor::Gray};
    // Extensions match regardless of case (report.PDF, a.WebP), and only the last one counts, so
    // report.pdf.zip passes only All. A bare ".pdf" with no base name is not a PDF. Image
    // filtering and the green photo icon differ: heic and TIFF pass Image but keep the gray icon.
    const Case cases[] = {
        {"x总统y.png", {F::All, F::Briefing, F::Image}, {RecordIconKind::Photo, RecordIconColor::Green}},
        {"年度简报", {F::All, F::Briefing}, gray},
        {"report.PDF", {F::All, F::Pdf}, {RecordIconKind::DocRichText, RecordIconColor::Red}},
        {"report.pdf.zip", {F::All}, gray},
        {"photo.heic", {F::All, F::Image}, gray},
        {"scan.TIFF", {F::All, F::Image}, gray},
        {"a.WebP", {F::All, F::Image}, {RecordIconKind::Photo, RecordIconColor::Green}},
        {"deck.key", {F::All, F::Presentation}, gray},
        {"slides.pptx", {F::All, F::Presentation}, gray},
        {"notes.pages", {F::All, F::Document}, gray},
        {"a.rtf", {F::All, F::Document}, gray},
        {"a.txt", {F::All, F::Document}, gray},
        {"memo.docx", {F::All, F::Document}, {RecordIconKind::DocText, RecordIconColor::Blue}},
        {"README", {F::All}, gray},
        {".pdf", {F::All}, gray},
    };
    for (const Case& c : cases) {
        const FileRecord r = named(QString::fromUtf8(c.name));
        // Every filter is checked against every name, so a filter added to kAllDocumentFilters is
        // tested against the whole table; the message names the case and the filter's raw value.
        for (F f : kAllDocumentFilters) {
            EXPECT_EQ(passesFilter(r, f), c.passes.count(f) == 1) << c.name << " / " << rawValue(f);
        }
        // recordIconFor takes only the file name, never the whole record.
        EXPECT_EQ(recordIconFor(r.fileName), c.icon) << c.name;
    }
}

// Each raw value must parse back to its filter, the list order is the menu order, and parsing is
// exact: lowercase "pdf" is not the "PDF" label.
TEST(DocumentFilter, RawValuesAreTheLabelsInMenuOrder)
{
    QStringList labels;
    for (DocumentFilterType f : kAllDocumentFilters) {
        labels << QString::fromUtf8(rawValue(f));
        EXPECT_EQ(documentFilterFromRawValue(labels.last()), f);
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("全部"), QStringLiteral("总统简报"), QStringLiteral("文档"),
                                   QStringLiteral("演示文稿"), QStringLiteral("PDF"), QStringLiteral("图片")}));
    EXPECT_FALSE(documentFilterFromRawValue(QStringLiteral("pdf")).has_value());
}

namespace {

struct GroupCase {
    const char* now;            // UTC
    Qt::DayOfWeek firstDay;
    std::vector<std::pair<const char*, const char*>> records; // createdAt (UTC), expected group
};

// Titles and names of the groups, "今天:a,b|本周:c".
QString render(const std::vector<DocumentGroupedRecord>& groups)
{
    QStringList parts;
    for (const auto& g : groups) {
        QStringList names;
        for (const auto& r : g.records) {
            names << r.fileName;
        }
        // Each group gives its title, a colon and its names in record order, so the rendered
        // string checks both the order of the groups and the order of the records inside each
        // group.
        parts << g.title + QLatin1Char(':') + names.join(QLatin1Char(','));
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

TEST(DocumentGrouping, TodayThisWeekEarlierInTheUsersZoneAndWeek)
{
    // Shanghai is UTC+8 all year. Wednesday 2024-05-15 10:00 local is 02:00 UTC.
    const DocumentCalendar mondayFirst{QTimeZone("Asia/Shanghai"), Qt::Monday};
    // Without time zone data the zone would be invalid and every local-day expectation below would
    // be meaningless, so the test stops here.
    ASSERT_TRUE(mondayFirst.timeZone.isValid());
    // The clock for the grouping calls: Wednesday 15 May, 10:00 in Shanghai.
    const QDateTime wednesday = utc("2024-05-15T02:00:00Z");
    std::vector<FileRecord> records;
    // Records are appended in call order, and the expected strings show that grouping keeps that
    // input order inside each group rather than sorting by time.
    const auto add = [&](const char* name, const char* when) {
        FileRecord r = named(QString::fromLatin1(name));
        r.createdAt = utc(when);
        records.push_back(r);
    };
    // 09:00 local on Thursday 16 May: after today but inside the week, so it goes to "本周", not
    // "今天".
    add("tomorrow", "2024-05-16T01:00:00Z");
    add("morning", "2024-05-15T00:30:00Z");       // 08:30 local
    add("justAfterMidnight", "2024-05-14T16:30:00Z"); // 00:30 local today, yesterday in UTC
    add("mondayStart", "2024-05-12T16:00:00Z");   // Monday 00:00 local
    add("tuesdayLate", "2024-05-14T15:59:00Z");   // Tuesday 23:59 local
    add("sunday", "2024-05-12T15:59:00Z");        // Sunday 23:59 local
    // Exactly a year before now, so it falls in "更早".
    add("lastYear", "2023-05-15T02:00:00Z");

    // With Monday first, the week runs from Monday 13 May 00:00 local. The sunday record at 23:59
    // on the 12th is one minute before that and falls in "更早". Groups appear in the order today,
    // this week, earlier.
    EXPECT_EQ(render(groupRecordsByDate(records, wednesday, mondayFirst)),
              QStringLiteral("今天:morning,justAfterMidnight|本周:tomorrow,mondayStart,tuesdayLate|更早:sunday,lastYear"));

    // A week that starts on Sunday takes Sunday in.
    const DocumentCalendar sundayFirst{mondayFirst.timeZone, Qt::Sunday};
    EXPECT_EQ(render(groupRecordsByDate(records, wednesday, sundayFirst)),
              QStringLiteral("今天:morning,justAfterMidnight|本周:tomorrow,mondayStart,tuesdayLate,sunday|更早:lastYear"));

    // On the first day of the week only later records are in this week.
    const QDateTime monday = utc("2024-05-13T02:00:00Z");
    // Now is Monday 13 May 10:00 local: mondayStart is today, while records from the 14th to the
    // 16th are later in the same week.
    EXPECT_EQ(render(groupRecordsByDate(records, monday, mondayFirst)),
              QStringLiteral("今天:mondayStart|本周:tomorrow,morning,justAfterMidnight,tuesdayLate|更早:sunday,lastYear"));

    // No records gives no groups at all, not three empty titled groups.
    EXPECT_TRUE(groupRecordsByDate({}, wednesday, mondayFirst).empty());
    const auto a = groupRecordsByDate(records, wednesday, mondayFirst);
    const auto b = groupRecordsByDate(records, wednesday, mondayFirst);
    EXPECT_NE(a[0].id, b[0].id); // fresh ids each time
}

namespace {

// A view model over a real store in a temporary folder, with a fixed clock and calendar.
struct ViewModelTest : ::testing::Test {
    QTemporaryDir tmp;
    QStringList printed;
    std::shared_ptr<FileStorageDB> store;
    std::unique_ptr<test::RawFileDb> raw;

    void SetUp() override
    {
        // The store keeps its database as files.sqlite inside the folder it is opened on; the raw
        // connection below opens that same file.
        auto opened = FileStorageDB::open(tmp.path());
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        raw = std::make_unique<test::RawFileDb>(tmp.path() + QStringLiteral("/files.sqlite"));
    }

    // By default openStore hands back the fixture's store, and passing open replaces it so a test
    // can make opening fail. The clock is fixed at Wednesday 10:00 Shanghai time, and printLine
    // collects into printed instead of writing to standard output.
    DocumentManagerViewModel::Environment environment(std::function<Result<std::shared_ptr<FileStorageDB>>()> open = {})
    {
        DocumentManagerViewModel::Environment env;
        // The lambda captures its own shared_ptr copy, so the store it returns does not depend on
        // the fixture member.
        auto shared = store;
        env.openStore = open ? open : [shared]() -> Result<std::shared_ptr<FileStorageDB>> { return shared; };
        env.now = [] { return utc("2024-05-15T02:00:00Z"); };
        env.calendar = [] { return DocumentCalendar{QTimeZone("Asia/Shanghai"), Qt::Monday}; };
        env.printLine = [this](const QString& line) { printed << line; };
        return env;
    }

    // The group titles in display order, which is all most checks need.
    static QStringList titles(const DocumentManagerViewModel& vm)
    {
        QStringList out;
        for (const auto& g : vm.groupedRecords.get()) {
            out << g.title;
        }
        return out;
    }
};

} // namespace

TEST_F(ViewModelTest, LoadsFiltersAndDeletes)
{
    // Stored times are UTC: 00:30 on 15 May is 08:30 local and lands in "今天"; 01:00 on Monday 13
    // May lands in "本周"; the April record lands in "更早". The id is kept for the final check.
    const qint64 pdf = raw->insert(QStringLiteral("2024-05-15 00:30:00.000"), QStringLiteral("today.pdf"), QStringLiteral("k1"));
    raw->insert(QStringLiteral("2024-05-13 01:00:00.000"), QStringLiteral("monday.docx"), QStringLiteral("k2"));
    raw->insert(QStringLiteral("2024-04-01 01:00:00.000"), QStringLiteral("old.png"), QStringLiteral("k3"));

    DocumentManagerViewModel vm(environment());
    // Constructing the view model loads nothing; only windowShown starts a load.
    EXPECT_FALSE(vm.isLoading.get());
    vm.windowShown();
    // The load runs asynchronously, so the flag is already set when windowShown returns.
    EXPECT_TRUE(vm.isLoading.get());
    ASSERT_TRUE(test::waitFor([&] { return !vm.isLoading.get(); }));
    EXPECT_EQ(titles(vm), (QStringList{QStringLiteral("今天"), QStringLiteral("本周"), QStringLiteral("更早")}));
    // allRecords is the unfiltered set behind the groups.
    EXPECT_EQ(vm.allRecords().size(), 3u);

    // A filter works on what was loaded, without reading again.
    raw->exec(QStringLiteral("DELETE FROM file_record WHERE storageKey = 'k2'"));
    // Only monday.docx is a document; it still shows even though its row is gone, which proves the
    // filter runs over the records already loaded.
    vm.selectFilter(DocumentFilterType::Document);
    EXPECT_EQ(titles(vm), QStringList{QStringLiteral("本周")});
    // No record is a presentation, so the result is no groups rather than empty headers.
    vm.selectFilter(DocumentFilterType::Presentation);
    EXPECT_TRUE(vm.groupedRecords.get().empty());
    vm.selectFilter(DocumentFilterType::All);

    // Deleting the only record of "今天" shows the loading state, then the list without that group;
    // the filter in force survives the reload.
    vm.selectFilter(DocumentFilterType::Pdf);
    std::vector<bool> loading;
    // The change callback stays subscribed only while watch lives, and it records each change of
    // the flag.
    auto watch = vm.isLoading.subscribeChanges([&](const bool& on) { loading.push_back(on); });
    // Under the PDF filter the first record of the first group is today.pdf. The reload re-reads
    // the database, where k2 is already gone, which leaves only old.png, and the PDF filter
    // rejects it.
    vm.deleteRecord(vm.groupedRecords.get()[0].records[0]);
    ASSERT_TRUE(test::waitFor([&] { return !vm.isLoading.get(); }));
    // Exactly one switch on and one switch off, with no extra flicker between them.
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_TRUE(vm.groupedRecords.get().empty());
    EXPECT_EQ(vm.selectedFilter.get(), DocumentFilterType::Pdf);
    EXPECT_EQ(raw->count(QStringLiteral("id = %1").arg(pdf)), 0);
    // A successful load and delete print nothing.
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(ViewModelTest, AStaleLoadNeverOverwritesANewerOne)
{
    raw->insert(QStringLiteral("2024-05-15 00:30:00.000"), QStringLiteral("a.pdf"), QStringLiteral("k1"));
    raw->insert(QStringLiteral("2024-05-15 00:40:00.000"), QStringLiteral("b.pdf"), QStringLiteral("k2"));
    DocumentManagerViewModel vm(environment());
    int sets = 0;
    // Counts every time the grouped list is replaced.
    auto watch = vm.groupedRecords.subscribeChanges([&](const auto&) { ++sets; });
    vm.windowShown(); // this load may read both rows...
    // In the fresh table id 1 is a.pdf, and only the id is filled in. The delete starts a second
    // load while the first may still be running.
    vm.deleteRecord(FileRecord{1, {}, {}, {}, 0, {}, {}}); // ...but the reload after the delete wins
    ASSERT_TRUE(test::waitFor([&] { return !vm.isLoading.get(); }));
    // Any late result from the first load gets its chance to arrive here; sets staying at 1 shows
    // that it was dropped, not applied and then replaced.
    test::processEvents();
    EXPECT_EQ(sets, 1);
    ASSERT_EQ(vm.allRecords().size(), 1u);
    EXPECT_EQ(vm.allRecords()[0].fileName, QStringLiteral("b.pdf"));
}

TEST_F(ViewModelTest, FailuresGoToStandardOutputAndKeepThePreviousList)
{
    raw->insert(QStringLiteral("2024-05-15 00:30:00.000"), QStringLiteral("a.pdf"), QStringLiteral("k1"));
    DocumentManagerViewModel vm(environment());
    vm.windowShown();
    ASSERT_TRUE(test::waitFor([&] { return !vm.isLoading.get(); }));
    ASSERT_EQ(vm.groupedRecords.get().size(), 1u);
    // A copy, because the grouped list is replaced on reload.
    const FileRecord shown = vm.groupedRecords.get()[0].records[0];

    // A delete that the database refuses changes nothing.
    raw->exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON file_record BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    vm.deleteRecord(shown);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith(QStringLiteral("删除记录失败: "))) << printed[0].toStdString();
    // A refused delete starts no reload, so the loading state never turns on.
    EXPECT_FALSE(vm.isLoading.get());

    // A load that fails ends the loading state and keeps the list.
    raw->exec(QStringLiteral("DROP TABLE file_record"));
    vm.windowShown();
    ASSERT_TRUE(test::waitFor([&] { return !vm.isLoading.get(); }));
    ASSERT_EQ(printed.size(), 2);
    EXPECT_TRUE(printed[1].startsWith(QStringLiteral("获取记录失败: "))) << printed[1].toStdString();
    // The previous list stays shown after the failed load.
    EXPECT_EQ(vm.groupedRecords.get().size(), 1u);
}

TEST_F(ViewModelTest, WithoutAStoreNothingLoads)
{
    // Opening the store fails; the view model reports it once, while it is constructed, as "初始化
    // <domain> 失败: <description>".
    DocumentManagerViewModel vm(environment([]() -> Result<std::shared_ptr<FileStorageDB>> {
        return AppError::make(QStringLiteral("FileStorageDB"), -1, QStringLiteral("磁盘已满"));
    }));
    EXPECT_EQ(printed, QStringList{QStringLiteral("初始化 FileStorageDB 失败: 磁盘已满")});
    vm.windowShown();
    // With no store, windowShown does not enter the loading state.
    EXPECT_FALSE(vm.isLoading.get());
    EXPECT_TRUE(vm.groupedRecords.get().empty());
    FileRecord r = named(QStringLiteral("a.pdf"));
    r.id = 1;
    // Deleting and asking for a stored path without a store do nothing and print nothing more.
    vm.deleteRecord(r);
    EXPECT_FALSE(vm.storedFilePath(r).has_value());
    EXPECT_EQ(printed.size(), 1);
}
