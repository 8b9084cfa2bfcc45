#include "records/raw_file_db.h"
#include "support/fake_file_revealer.h"
#include "support/keys.h"
#include "support/wait.h"
#include "ui/documents/document_manager_window.h"
#include "ui/documents/document_row_view.h"
#include "ui/kit/key_repeat_guard.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace tn;

namespace {

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// A window over a real store in a temporary folder, a fixed clock and calendar, a fake revealer.
struct WindowTest : ::testing::Test {
    QTemporaryDir tmp;
    QStringList printed;
    std::shared_ptr<FileStorageDB> store;
    std::unique_ptr<test::RawFileDb> raw;
    std::shared_ptr<test::FakeFileRevealer> revealer = std::make_shared<test::FakeFileRevealer>();
    bool storeFails = false;

    void SetUp() override
    {
        auto opened = FileStorageDB::open(tmp.path());
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        raw = std::make_unique<test::RawFileDb>(tmp.path() + QStringLiteral("/files.sqlite"));
    }

    // With no guard unless asked: the focus goes back as soon as the list has reloaded.
    std::unique_ptr<DocumentManagerWindow> makeWindow(std::chrono::milliseconds focusGuard = std::chrono::milliseconds(0))
    {
        DocumentManagerView::Dependencies deps;
        deps.model.openStore = [this]() -> Result<std::shared_ptr<FileStorageDB>> {
            if (storeFails) {
                return AppError::make(QStringLiteral("FileStorageDB"), -1, QStringLiteral("无法打开"));
            }
            return store;
        };
        deps.model.now = [] { return utc("2024-05-15T02:00:00Z"); }; // Wednesday 10:00 in Shanghai
        deps.model.calendar = [] { return DocumentCalendar{QTimeZone("Asia/Shanghai"), Qt::Monday}; };
        deps.model.printLine = [this](const QString& line) { printed << line; };
        deps.revealer = revealer;
        deps.focusGuard = focusGuard;
        return std::make_unique<DocumentManagerWindow>(std::move(deps));
    }

    qint64 insert(const char* createdAt, const QString& name, const QString& key)
    {
        return raw->insert(QString::fromLatin1(createdAt), name, key);
    }
    void storeFile(const QString& key)
    {
        QFile f(tmp.path() + QStringLiteral("/Files/") + key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stored");
    }

    static void showAndLoad(DocumentManagerWindow& window)
    {
        window.show();
        ASSERT_TRUE(test::waitFor([&] { return window.view() && window.view()->state() != DocumentManagerView::State::Loading; }));
    }
    static QStringList rowNames(DocumentManagerView* view)
    {
        QStringList out;
        for (DocumentRowView* row : view->rows()) {
            out << row->record().fileName;
        }
        return out;
    }
    static QStringList sectionTitles(DocumentManagerView* view)
    {
        QStringList out;
        for (QLabel* l : view->findChildren<QLabel*>(QStringLiteral("sectionTitle"))) {
            out << l->text();
        }
        return out;
    }
    // Shown, loaded and the active window, so keys reach it as they would from the keyboard.
    static void showActive(DocumentManagerWindow& window)
    {
        showAndLoad(window);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    }
    // A key pressed on the keyboard: through the window, to whatever has the focus.
    static void press(DocumentManagerWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.windowHandle(), key, modifiers);
        test::processEvents();
    }
    // Saves a picture of the window when TARNOVELLE_SCREENSHOT_DIR names a folder.
    static void screenshot(QWidget& window, const char* name)
    {
        const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            test::processEvents();
            window.grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
        }
    }
};

} // namespace

TEST_F(WindowTest, ListsGroupsAndRunsTheRowActions)
{
    insert("2024-05-15 01:05:00.000", QStringLiteral("总统简报-五月.pdf"), QStringLiteral("k1"));
    insert("2024-05-13 03:20:00.000", QStringLiteral("季度汇报.pptx"), QStringLiteral("k2"));
    insert("2024-05-13 02:00:00.000", QStringLiteral("会议纪要.docx"), QStringLiteral("k3"));
    insert("2024-04-28 09:45:00.000", QStringLiteral("现场照片.jpg"), QStringLiteral("k4"));
    storeFile(QStringLiteral("k1"));

    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("文档管理"));
    EXPECT_EQ(window->size(), QSize(600, 500));
    EXPECT_LE(window->minimumSize().height(), 500);
    showAndLoad(*window);
    DocumentManagerView* view = window->view();
    ASSERT_EQ(view->state(), DocumentManagerView::State::List);
    EXPECT_EQ(sectionTitles(view), (QStringList{QStringLiteral("今天"), QStringLiteral("本周"), QStringLiteral("更早")}));
    EXPECT_EQ(rowNames(view), (QStringList{QStringLiteral("总统简报-五月.pdf"), QStringLiteral("季度汇报.pptx"),
                                           QStringLiteral("会议纪要.docx"), QStringLiteral("现场照片.jpg")}));
    DocumentRowView* first = view->rows()[0];
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("timeLabel"))->text(), QStringLiteral("09:05"));
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("dateLabel"))->text(), QStringLiteral("15-05-2024 09:05"));
    screenshot(*window, "document-manager-list");

    // The pointer over a card turns its outline and shadow on, animated.
    DocumentCard* card = view->rows()[1]->card();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->isHovered());
    ASSERT_TRUE(test::waitFor([&] { return card->hoverProgress() == 1.0; }));
    screenshot(*window, "document-manager-hover");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->isHovered());
    ASSERT_TRUE(test::waitFor([&] { return card->hoverProgress() == 0.0; }));

    // Copy puts the file name alone on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("earlier"));
    QTest::mouseClick(first->button(DocumentRowAction::CopyLink), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("总统简报-五月.pdf"));
    EXPECT_EQ(printed, QStringList{QStringLiteral("已复制: 总统简报-五月.pdf")});

    // Reveal shows the stored file; a record without one does nothing.
    QTest::mouseClick(first->button(DocumentRowAction::Download), Qt::LeftButton);
    QTest::mouseClick(view->rows()[1]->button(DocumentRowAction::Download), Qt::LeftButton);
    EXPECT_EQ(revealer->revealed, QStringList{QDir(tmp.path()).filePath(QStringLiteral("Files/k1"))});

    // Delete removes row and file; the last record of "今天" takes its group with it.
    QTest::mouseClick(first->button(DocumentRowAction::Delete), Qt::LeftButton);
    EXPECT_EQ(view->state(), DocumentManagerView::State::Loading);
    ASSERT_TRUE(test::waitFor([&] { return view->state() == DocumentManagerView::State::List; }));
    EXPECT_EQ(sectionTitles(view), (QStringList{QStringLiteral("本周"), QStringLiteral("更早")}));
    EXPECT_EQ(view->rows().size(), 3u);
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/Files/k1")));
}

TEST_F(WindowTest, FilterMenuNarrowsTheListAndAnEmptyResultShowsTheEmptyState)
{
    insert("2024-05-15 01:05:00.000", QStringLiteral("a.pdf"), QStringLiteral("k1"));
    insert("2024-05-14 01:05:00.000", QStringLiteral("b.png"), QStringLiteral("k2"));
    auto window = makeWindow();
    showAndLoad(*window);
    DocumentManagerView* view = window->view();

    QStringList items;
    for (QAction* a : view->filterMenu()->actions()) {
        items << a->text();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("全部"), QStringLiteral("总统简报"), QStringLiteral("文档"),
                                  QStringLiteral("演示文稿"), QStringLiteral("PDF"), QStringLiteral("图片")}));
    EXPECT_TRUE(view->filterMenu()->actions()[0]->isChecked());

    view->filterMenu()->actions()[4]->trigger();
    EXPECT_EQ(rowNames(view), QStringList{QStringLiteral("a.pdf")});
    EXPECT_TRUE(view->filterMenu()->actions()[4]->isChecked());
    EXPECT_FALSE(view->filterMenu()->actions()[0]->isChecked());
    EXPECT_TRUE(view->filterButton()->findChild<QLabel*>()->text() == QStringLiteral("PDF"));

    view->filterMenu()->actions()[3]->trigger();
    EXPECT_EQ(view->state(), DocumentManagerView::State::Empty);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("emptyLabel"))->text(), QStringLiteral("暂无文档记录"));
    screenshot(*window, "document-manager-empty");

    view->viewModel().isLoading.set(true);
    screenshot(*window, "document-manager-loading");
    EXPECT_EQ(view->state(), DocumentManagerView::State::Loading);
}

TEST_F(WindowTest, ReopeningLoadsAgainAndAFailedStoreShowsTheEmptyState)
{
    insert("2024-05-15 01:05:00.000", QStringLiteral("a.pdf"), QStringLiteral("k1"));
    auto window = makeWindow();
    showAndLoad(*window);
    EXPECT_EQ(window->view()->rows().size(), 1u);
    window->hide();
    insert("2024-05-15 01:06:00.000", QStringLiteral("b.pdf"), QStringLiteral("k2"));
    showAndLoad(*window);
    EXPECT_EQ(rowNames(window->view()), (QStringList{QStringLiteral("b.pdf"), QStringLiteral("a.pdf")}));

    storeFails = true;
    auto broken = makeWindow();
    showAndLoad(*broken);
    EXPECT_EQ(broken->view()->state(), DocumentManagerView::State::Empty);
    EXPECT_EQ(printed, QStringList{QStringLiteral("初始化 FileStorageDB 失败: 无法打开")});
}

TEST_F(WindowTest, RowsAreBuiltAsTheyScrollIntoView)
{
    const int total = DocumentManagerView::RowBatch * 2 + 5;
    for (int i = 0; i < total; ++i) {
        raw->insert(formatStoredDate(utc("2024-05-15T01:00:00Z").addSecs(-60 * i)), QStringLiteral("f%1.txt").arg(i),
                    QStringLiteral("k%1").arg(i));
    }
    auto window = makeWindow();
    showAndLoad(*window);
    DocumentManagerView* view = window->view();
    EXPECT_EQ(view->rows().size(), size_t(DocumentManagerView::RowBatch));
    QScrollBar* bar = view->findChild<QScrollArea*>(QStringLiteral("listPage"))->verticalScrollBar();
    for (int i = 0; i < 10 && view->rows().size() < size_t(total); ++i) {
        test::processEvents();
        bar->setValue(bar->maximum());
    }
    EXPECT_EQ(view->rows().size(), size_t(total));
    EXPECT_EQ(view->rows().back()->record().fileName, QStringLiteral("f%1.txt").arg(total - 1));
}

namespace {

QImage renderAt(QWidget& widget, qreal dpr)
{
    QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

// The pixels inside area (logical, of the rendered widget) that turned the highlight colour.
int ringPixels(const QImage& before, const QImage& after, const QRect& area, const QColor& highlight)
{
    const qreal dpr = after.devicePixelRatio();
    const QRect device(QPoint(qRound(area.x() * dpr), qRound(area.y() * dpr)), area.size() * dpr);
    int count = 0;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        for (int x = device.left(); x <= device.right(); ++x) {
            const QColor b = before.pixelColor(x, y);
            const QColor a = after.pixelColor(x, y);
            const int distance = std::abs(a.red() - highlight.red()) + std::abs(a.green() - highlight.green())
                + std::abs(a.blue() - highlight.blue());
            count += a != b && distance < 40 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Tab goes round every control of the window, the harmless actions of a row before its delete, and
// each shows a ring at 1x and 2x where the keyboard put the focus.
TEST_F(WindowTest, TabShowsARingOnEveryControlInTurn)
{
    insert("2024-05-15 01:05:00.000", QStringLiteral("季度报告.pdf"), QStringLiteral("k1"));
    insert("2024-05-14 01:05:00.000", QStringLiteral("b.png"), QStringLiteral("k2"));
    auto window = makeWindow();
    showActive(*window);
    DocumentManagerView* view = window->view();
    const std::vector<DocumentRowView*> rows = view->rows();
    ASSERT_EQ(rows.size(), 2u);
    std::vector<QWidget*> round;
    for (DocumentRowView* row : rows) {
        for (DocumentRowAction action : {DocumentRowAction::CopyLink, DocumentRowAction::Download, DocumentRowAction::Delete}) {
            round.push_back(row->button(action));
        }
    }
    round.push_back(view->filterButton());
    // The window opens with the focus on the filter menu, shown by no ring until a key moves it.
    EXPECT_EQ(QApplication::focusWidget(), view->filterButton());
    const QImage plain[] = {renderAt(*window, 1), renderAt(*window, 2)};
    const QColor highlight = window->palette().color(QPalette::Highlight);

    for (size_t i = 0; i < round.size() + 1; ++i) {
        press(*window, Qt::Key_Tab);
        QWidget* expected = round[i % round.size()];
        ASSERT_EQ(QApplication::focusWidget(), expected) << "Tab " << i + 1;
        const QRect area(expected->mapTo(window.get(), QPoint()), expected->size());
        for (const qreal dpr : {1.0, 2.0}) {
            const QImage ringed = renderAt(*window, dpr);
            // About a 2 px line round the control.
            EXPECT_GT(ringPixels(plain[dpr > 1 ? 1 : 0], ringed, area, highlight), int(2 * (area.width() + area.height()) * dpr))
                << "Tab " << i + 1 << " at " << dpr << "x";
        }
    }
    screenshot(*window, "document-manager-focus-ring");
    press(*window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), round.back());
}

// Space on a focused delete deletes at once; the focus then goes to the delete of the row that took
// its place, else of the row before, else to the filter menu, and is never left on nothing. A row that
// goes from under the pointer leaves the keyboard's focus on its record.
TEST_F(WindowTest, AfterADeleteTheFocusStaysOnTheList)
{
    insert("2024-05-15 01:05:00.000", QStringLiteral("a.pdf"), QStringLiteral("k1"));
    insert("2024-05-15 01:04:00.000", QStringLiteral("b.pdf"), QStringLiteral("k2"));
    insert("2024-05-15 01:03:00.000", QStringLiteral("c.pdf"), QStringLiteral("k3"));
    insert("2024-05-15 01:02:00.000", QStringLiteral("d.pdf"), QStringLiteral("k4"));
    for (const char* key : {"k1", "k2", "k3", "k4"}) {
        storeFile(QString::fromLatin1(key));
    }
    // A guard long enough that the view surely still holds the focus right after a key.
    auto window = makeWindow(std::chrono::seconds(2));
    showActive(*window);
    DocumentManagerView* view = window->view();
    const auto settle = [&] {
        ASSERT_TRUE(test::waitFor(
            [&] { return view->state() != DocumentManagerView::State::Loading && QApplication::focusWidget() != view; }, 30000));
        test::processEvents();
    };
    const auto focused = [&](DocumentRowAction action) -> QString {
        for (DocumentRowView* row : view->rows()) {
            if (row->button(action)->hasFocus()) {
                return row->record().fileName;
            }
        }
        return QString();
    };
    const auto tab = [&](int times) {
        for (int i = 0; i < times; ++i) {
            press(*window, Qt::Key_Tab);
        }
    };

    tab(4); // copy, reveal, delete of a; copy of b
    ASSERT_EQ(focused(DocumentRowAction::CopyLink), QStringLiteral("b.pdf"));
    QTest::mouseClick(view->rows()[0]->button(DocumentRowAction::Delete), Qt::LeftButton);
    settle();
    EXPECT_EQ(rowNames(view), (QStringList{QStringLiteral("b.pdf"), QStringLiteral("c.pdf"), QStringLiteral("d.pdf")}));
    EXPECT_EQ(focused(DocumentRowAction::CopyLink), QStringLiteral("b.pdf"));

    tab(2);
    ASSERT_EQ(focused(DocumentRowAction::Delete), QStringLiteral("b.pdf"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    // While the list reloads, and for the guard after, the view holds the focus: nothing else can be
    // pressed meanwhile.
    EXPECT_EQ(QApplication::focusWidget(), view);
    settle();
    EXPECT_EQ(rowNames(view), (QStringList{QStringLiteral("c.pdf"), QStringLiteral("d.pdf")}));
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/Files/k2")));
    EXPECT_EQ(focused(DocumentRowAction::Delete), QStringLiteral("c.pdf")); // the next row, now in its place
    EXPECT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange)); // so its ring shows

    tab(3);
    ASSERT_EQ(focused(DocumentRowAction::Delete), QStringLiteral("d.pdf"));
    press(*window, Qt::Key_Space);
    settle();
    EXPECT_EQ(focused(DocumentRowAction::Delete), QStringLiteral("c.pdf")); // the last row went: the one before it

    press(*window, Qt::Key_Space);
    settle();
    EXPECT_EQ(view->state(), DocumentManagerView::State::Empty);
    EXPECT_EQ(QApplication::focusWidget(), view->filterButton());
    EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

// One press deletes one record and its file. After a delete the view holds the focus until the keys
// have been still for the guard, so a second press that comes sooner presses nothing: a double tap
// whether the list has reloaded or not, a held Space however the platform reports it.
TEST_F(WindowTest, ADoubleTapOrAHeldSpaceDeletesOneRecord)
{
    KeyRepeatGuard repeats({.timedPairs = true}, nullptr); // as the application has it under X11
    const QStringList keys{QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")};
    const auto fileExists = [&](const QString& key) { return QFile::exists(tmp.path() + QStringLiteral("/Files/") + key); };
    const auto fillStore = [&] {
        ASSERT_TRUE(raw->exec(QStringLiteral("DELETE FROM file_record")));
        insert("2024-05-15 01:05:00.000", QStringLiteral("a.pdf"), keys[0]);
        insert("2024-05-15 01:04:00.000", QStringLiteral("b.pdf"), keys[1]);
        insert("2024-05-15 01:03:00.000", QStringLiteral("c.pdf"), keys[2]);
        for (const QString& key : keys) {
            storeFile(key);
        }
    };
    const auto deleteFocusedOn = [](DocumentManagerView* view) -> QString {
        for (DocumentRowView* row : view->rows()) {
            if (row->button(DocumentRowAction::Delete)->hasFocus()) {
                return row->record().fileName;
            }
        }
        return QString();
    };
    const auto reloaded = [](DocumentManagerView* view) {
        return test::waitFor([&] { return view->state() == DocumentManagerView::State::List && view->rows().size() == 2; }, 30000);
    };

    struct Case {
        std::string name;
        std::function<void(DocumentManagerView*, QWindow*)> keys;
    };
    std::vector<Case> cases{
        {"a double tap 40 ms apart, the list still reloading",
         [](DocumentManagerView*, QWindow* w) {
             test::tapKey(w, Qt::Key_Space, test::KeyClock);
             test::tapKey(w, Qt::Key_Space, test::KeyClock + 40);
         }},
        {"a double tap 150 ms apart, the list reloaded",
         [&](DocumentManagerView* view, QWindow* w) {
             test::tapKey(w, Qt::Key_Space, test::KeyClock);
             ASSERT_TRUE(reloaded(view));
             test::tapKey(w, Qt::Key_Space, test::KeyClock + 150);
         }},
    };
    for (test::HeldKey how : {test::HeldKey::Marked, test::HeldKey::TimedPairs, test::HeldKey::PressesOnly}) {
        cases.push_back({std::string("Space held, ") + test::heldKeyName(how),
                         [how](DocumentManagerView*, QWindow* w) { test::holdKey(w, Qt::Key_Space, how, test::KeyClock); }});
    }
    for (const Case& c : cases) {
        fillStore();
        auto window = makeWindow(std::chrono::minutes(1));
        showActive(*window);
        DocumentManagerView* view = window->view();
        for (int i = 0; i < 3; ++i) {
            press(*window, Qt::Key_Tab); // copy, reveal, then delete of the first row
        }
        ASSERT_EQ(deleteFocusedOn(view), QStringLiteral("a.pdf")) << c.name;

        c.keys(view, window->windowHandle());
        ASSERT_TRUE(reloaded(view)) << c.name;
        test::processEvents();
        EXPECT_EQ(rowNames(view), (QStringList{QStringLiteral("b.pdf"), QStringLiteral("c.pdf")})) << c.name;
        EXPECT_FALSE(fileExists(keys[0])) << c.name;
        EXPECT_TRUE(fileExists(keys[1]) && fileExists(keys[2])) << c.name;
        EXPECT_EQ(QApplication::focusWidget(), view) << c.name; // held while the guard runs
    }

    // Once the keys have been still for the guard, the focus is on the next row's delete, with its ring,
    // and a fresh press deletes that record.
    fillStore();
    auto window = makeWindow(std::chrono::milliseconds(200));
    showActive(*window);
    DocumentManagerView* view = window->view();
    for (int i = 0; i < 3; ++i) {
        press(*window, Qt::Key_Tab);
    }
    test::tapKey(window->windowHandle(), Qt::Key_Space, test::KeyClock);
    ASSERT_TRUE(test::waitFor([&] { return deleteFocusedOn(view) == QStringLiteral("b.pdf"); }, 30000));
    EXPECT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));
    test::tapKey(window->windowHandle(), Qt::Key_Space, test::KeyClock + 9000);
    ASSERT_TRUE(test::waitFor([&] { return view->state() == DocumentManagerView::State::List && view->rows().size() == 1; }, 30000));
    EXPECT_EQ(rowNames(view), QStringList{QStringLiteral("c.pdf")});
    EXPECT_FALSE(fileExists(keys[1]));
    EXPECT_TRUE(fileExists(keys[2]));
    EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WindowTest, EscapeAndCtrlWCloseTheWindow)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    insert("2024-05-15 01:05:00.000", QStringLiteral("a.pdf"), QStringLiteral("k1"));
    auto window = makeWindow();
    for (const Case& c : {Case{"Escape", Qt::Key_Escape, Qt::NoModifier}, Case{"Ctrl+W", Qt::Key_W, Qt::ControlModifier}}) {
        showActive(*window);
        press(*window, Qt::Key_Tab); // wherever the focus is
        press(*window, c.key, c.modifiers);
        EXPECT_FALSE(window->isVisible()) << c.name;
    }
    // The record is still there: closing touches nothing.
    showAndLoad(*window);
    EXPECT_EQ(rowNames(window->view()), QStringList{QStringLiteral("a.pdf")});
}
