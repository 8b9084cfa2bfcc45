/*
 * Builds the document manager's widgets and keeps them in step with a view model, whose grouped
 * records, loading flag and selected filter each drive one update through subscriptions. A stacked
 * widget shows the loading, empty or list page. The list page's content is rebuilt for each
 * grouping and filled RowBatch rows at a time as the scroll bar nears its end. Before the list
 * gives way to loading, the focused row button is noted and the view holds the focus;
 * restoreListFocus puts it back once loading is over and the focusGuard_ timer has run out. Row
 * buttons report through handleRowAction.
 */
#include "ui/documents/document_manager_view.h"

#include "core/localize.h"
#include "ui/documents/document_icons.h"
#include "ui/documents/document_row_view.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tn {

namespace {

// The text colour goes through the palette's WindowText role, and the parent owns the label.
QLabel* makeLabel(const QString& text, int pixels, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(documentFont(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The filter menu's button: drawn without the platform's frame, so it draws its own focus ring, a
// rounded rectangle 2 px wide on whole pixels, while the keyboard brought the focus there.
class FilterMenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // The ring is drawn over the normal button only while the window's last focus change came from
    // the keyboard, so a click leaves none. Insetting by 1 px keeps the 2 px pen, which is centred
    // on the path, inside the widget.
    void paintEvent(QPaintEvent* event) override
    {
        QToolButton::paintEvent(event);
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(palette().color(QPalette::Highlight), 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
};

// Window and Base are both set, with auto fill, so the page draws white whichever role it fills
// with.
void paintWhite(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

DocumentManagerView::Dependencies DocumentManagerView::Dependencies::system()
{
    return {DocumentManagerViewModel::Environment::system(), FileRevealer::createDefault()};
}

DocumentManagerView::DocumentManagerView(QWidget* parent)
    : DocumentManagerView(Dependencies::system(), parent)
{
}

DocumentManagerView::DocumentManagerView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , revealer_(std::move(dependencies.revealer))
    , viewModel_(std::make_unique<DocumentManagerViewModel>(std::move(dependencies.model)))
{
    setObjectName(QStringLiteral("documentManagerView"));
    // The window opens at 600 × 500; its content must fit that.
    setMinimumSize(500, 500);

    // The timer is single-shot and restarted by every key press and release, so it fires only once
    // the keys have been still for the interval. A timeout during loading does nothing. In that
    // case updateState restores the focus when loading ends, since the timer is no longer active.
    focusGuard_ = new QTimer(this);
    focusGuard_->setSingleShot(true);
    focusGuard_->setInterval(dependencies.focusGuard);
    connect(focusGuard_, &QTimer::timeout, this, [this] {
        if (!viewModel_->isLoading.get()) {
            restoreListFocus();
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, QColor(0, 0, 0, 28));
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);

    states_ = new QStackedWidget(this);
    paintWhite(states_);
    loadingPage_ = buildLoadingPage();
    emptyPage_ = buildEmptyPage();
    states_->addWidget(loadingPage_);
    states_->addWidget(emptyPage_);
    states_->addWidget(buildListPage());
    layout->addWidget(states_, 1);

    // The list is rebuilt before the page is chosen, because updateState decides between empty and
    // list from shownGroups_.
    subscriptions_.push_back(viewModel_->groupedRecords.subscribe(
        [this](const std::vector<DocumentGroupedRecord>& groups) {
            rebuildList(groups);
            updateState();
        }));
    subscriptions_.push_back(viewModel_->isLoading.subscribe([this](const bool&) { updateState(); }));
    subscriptions_.push_back(
        viewModel_->selectedFilter.subscribe([this](const DocumentFilterType& filter) { updateFilterLabel(filter); }));
}

// Cleared in the body, so the subscriptions are released before viewModel_ and the other members
// are destroyed.
DocumentManagerView::~DocumentManagerView()
{
    subscriptions_.clear();
}

QWidget* DocumentManagerView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    // The stretches above and below centre the titles vertically; the stretch after them pushes
    // the filter button to the right.
    header->setFixedHeight(64);
    header->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 0, 20, 0);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = makeLabel(L("文档管理"), 16, QFont::DemiBold, DocumentPalette::primaryLabel(), header);
    title->setObjectName(QStringLiteral("titleLabel"));
    auto* subtitle =
        makeLabel(L("交流过程中Orvik Pallinor输出的文档"), 12, QFont::Normal, DocumentPalette::secondaryLabel(), header);
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    titles->addStretch(1);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);

    filterButton_ = new FilterMenuButton(header);
    filterButton_->setObjectName(QStringLiteral("filterButton"));
    filterButton_->setPopupMode(QToolButton::InstantPopup);
    filterButton_->setCursor(Qt::PointingHandCursor);
    // The button has no frame, background or menu arrow, since the face draws its own chevron; the
    // QLabel rule colours the face's text.
    filterButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"
                       " QToolButton::menu-indicator { image: none; width: 0; } QLabel { color: %1; }")
            .arg(DocumentPalette::secondaryLabel().name()));
    // The face parts ignore the mouse so clicks reach the button and open its menu.
    auto* face = new QHBoxLayout(filterButton_);
    face->setContentsMargins(8, 4, 8, 4); // room for the focus ring around the face
    face->setSpacing(4);
    filterLabel_ = makeLabel(QString(), 14, QFont::Normal, DocumentPalette::secondaryLabel(), filterButton_);
    auto* filterIcon = new QLabel(filterButton_);
    filterIcon->setPixmap(documentSymbolPixmap(DocumentSymbol::Filter, DocumentPalette::secondaryLabel(), 16, devicePixelRatioF()));
    auto* chevron = new QLabel(filterButton_);
    chevron->setPixmap(documentSymbolPixmap(DocumentSymbol::ChevronDown, DocumentPalette::secondaryLabel(), 10, devicePixelRatioF()));
    for (QLabel* part : {filterLabel_, filterIcon, chevron}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        face->addWidget(part);
    }

    // One checkable action per filter in an exclusive group, each holding its filter as an int in
    // data() for updateFilterLabel. A trigger only tells the model; the label and check marks
    // change when selectedFilter notifies back.
    filterMenu_ = new QMenu(filterButton_);
    filterActions_ = new QActionGroup(filterMenu_);
    filterActions_->setExclusive(true);
    for (DocumentFilterType filter : kAllDocumentFilters) {
        QAction* action = filterMenu_->addAction(L(rawValue(filter)));
        action->setCheckable(true);
        action->setData(static_cast<int>(filter));
        filterActions_->addAction(action);
        connect(action, &QAction::triggered, this, [this, filter] { viewModel_->selectFilter(filter); });
    }
    filterButton_->setMenu(filterMenu_);
    row->addWidget(filterButton_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* DocumentManagerView::buildLoadingPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("loadingPage"));
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch(1);
    auto* spinner = new QProgressBar(page);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* label = makeLabel(L("加载中..."), 13, QFont::Normal, DocumentPalette::secondaryLabel(), page);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* DocumentManagerView::buildEmptyPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("emptyPage"));
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    QColor faded = DocumentPalette::secondaryLabel();
    faded.setAlphaF(0.5);
    auto* icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    icon->setPixmap(documentSymbolPixmap(DocumentSymbol::DocSearch, faded, 48, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* label = makeLabel(L("暂无文档记录"), 14, QFont::Normal, DocumentPalette::secondaryLabel(), page);
    label->setObjectName(QStringLiteral("emptyLabel"));
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// The content takes the viewport's width and the horizontal bar is off, so narrow windows elide
// names rather than scroll sideways.
QWidget* DocumentManagerView::buildListPage()
{
    listPage_ = new QScrollArea(this);
    listPage_->setObjectName(QStringLiteral("listPage"));
    listPage_->setFrameShape(QFrame::NoFrame);
    listPage_->setWidgetResizable(true);
    listPage_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the rows' buttons only (the list scrolls to the focused one): a frameless scroll area
    // would hold the focus unseen.
    listPage_->setFocusPolicy(Qt::NoFocus);
    paintWhite(listPage_->viewport());
    QScrollBar* bar = listPage_->verticalScrollBar();
    // rangeChanged also runs the check, so newly added rows can pull the next batch without the
    // user scrolling.
    connect(bar, &QScrollBar::valueChanged, this, [this] { appendRowsIfNearEnd(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { appendRowsIfNearEnd(); });
    return listPage_;
}

DocumentManagerView::State DocumentManagerView::state() const
{
    if (states_->currentWidget() == loadingPage_) {
        return State::Loading;
    }
    return states_->currentWidget() == emptyPage_ ? State::Empty : State::List;
}

// The focus is noted before the list page is hidden, while the focused button is still on it.
void DocumentManagerView::updateState()
{
    if (viewModel_->isLoading.get()) {
        rememberListFocus();
        states_->setCurrentWidget(loadingPage_);
        return;
    }
    states_->setCurrentWidget(shownGroups_.empty() ? emptyPage_ : static_cast<QWidget*>(listPage_));
    restoreListFocus();
}

// Only a focus on one of the row buttons is noted; anything else returns with listFocus_
// unchanged. The index i is kept for when the record itself has gone.
void DocumentManagerView::rememberListFocus()
{
    QWidget* focused = window()->focusWidget();
    if (!listContent_ || !focused || !listContent_->isAncestorOf(focused)) {
        return;
    }
    const std::vector<DocumentRowView*> all = rows();
    for (size_t i = 0; i < all.size(); ++i) {
        for (DocumentRowAction action : {DocumentRowAction::Delete, DocumentRowAction::CopyLink, DocumentRowAction::Download}) {
            if (all[i]->button(action) == focused) {
                listFocus_ = ListFocus{all[i]->record().id, i, action};
                // Held by the view itself while the list is away and until the keys have been still for
                // the guard: keys meanwhile press nothing, and the focus does not wander to the filter menu.
                setFocus(Qt::OtherFocusReason);
                focusGuard_->start();
                return;
            }
        }
    }
}

// Called from updateState and from the guard's timeout, and whichever comes last does the work.
// The note is cleared at once, so it is used at most once even when an early return follows.
void DocumentManagerView::restoreListFocus()
{
    if (!listFocus_ || focusGuard_->isActive()) {
        return;
    }
    const ListFocus wanted = *listFocus_;
    listFocus_.reset();
    if (QWidget* now = window()->focusWidget(); now && now != this) {
        return; // the user moved it meanwhile (Tab)
    }
    // On the empty page there is no row to return to, so the filter button takes the focus.
    if (states_->currentWidget() != listPage_) {
        filterButton_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Rows are built in batches: build down to the wanted one.
    while (rows().size() <= wanted.row && nextGroup_ < shownGroups_.size()) {
        // Each pass adds up to RowBatch rows: wanted row 95 with 40 rows built takes two passes,
        // reaching 120.
        appendRows(RowBatch);
    }
    const std::vector<DocumentRowView*> all = rows();
    if (all.empty()) {
        filterButton_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The same record where it is still listed (a row above it went), else the one in its place.
    DocumentRowView* target = all[std::min(wanted.row, all.size() - 1)];
    // An id match wins over the index. Without an id or a match, the index is clamped to the last
    // row, so noted row 7 with 5 rows left gives row 4.
    for (DocumentRowView* row : all) {
        if (wanted.id && row->record().id == wanted.id) {
            target = row;
            break;
        }
    }
    QAbstractButton* button = target->button(wanted.action);
    // The scroll waits for the event loop, with the button as context, so it is dropped if the
    // button is deleted first.
    button->setFocus(Qt::OtherFocusReason);
    // Once the new rows are laid out.
    QTimer::singleShot(0, button, [this, button] { listPage_->ensureWidgetVisible(button); });
}

// Check marks follow the model's value, not the click. The button is resized to its face layout's
// hint because the text length differs per filter and QToolButton's own size hint ignores the
// labels laid on it.
void DocumentManagerView::updateFilterLabel(DocumentFilterType filter)
{
    filterLabel_->setText(L(rawValue(filter)));
    for (QAction* action : filterActions_->actions()) {
        action->setChecked(action->data().toInt() == static_cast<int>(filter));
    }
    filterButton_->setFixedSize(filterButton_->layout()->sizeHint());
}

void DocumentManagerView::rebuildList(const std::vector<DocumentGroupedRecord>& groups)
{
    // The old rows may be inside their own click handler right now: let them go later.
    if (listContent_) {
        listPage_->takeWidget()->deleteLater();
    }
    // setWidget gives the scroll area ownership. The stretch added first stays last, and
    // appendRows inserts sections above it so they pack at the top.
    listContent_ = new QWidget;
    listContent_->setObjectName(QStringLiteral("listContent"));
    paintWhite(listContent_);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(24, 20, 24, 20);
    listLayout_->setSpacing(24);
    listLayout_->addStretch(1);
    listPage_->setWidget(listContent_);
    // The cursors go back to the first row of the first group, and only one batch is built now.
    sectionRows_ = nullptr;
    shownGroups_ = groups;
    nextGroup_ = 0;
    nextRow_ = 0;
    appendRows(RowBatch);
}

// Each row built spends one unit of budget. Section headers, made when a group is entered at row
// 0, cost nothing, and a group without records gets a header only. With budget 40 and groups of 30
// and 25 rows, a call builds the first group and 10 rows of the second, leaving nextGroup_ 1 and
// nextRow_ 10. The next call continues that section through sectionRows_.
void DocumentManagerView::appendRows(int budget)
{
    const QTimeZone zone = viewModel_->calendar().timeZone;
    while (budget > 0 && nextGroup_ < shownGroups_.size()) {
        const DocumentGroupedRecord& group = shownGroups_[nextGroup_];
        if (nextRow_ == 0) {
            auto* section = new QWidget(listContent_);
            section->setObjectName(QStringLiteral("section"));
            auto* sectionLayout = new QVBoxLayout(section);
            sectionLayout->setContentsMargins(0, 0, 0, 0);
            sectionLayout->setSpacing(0);
            auto* header = new QHBoxLayout;
            header->setSpacing(12);
            header->setContentsMargins(0, 0, 0, 4);
            auto* title = makeLabel(group.title, 15, QFont::Bold, DocumentPalette::primaryLabel(), section);
            title->setObjectName(QStringLiteral("sectionTitle"));
            header->addWidget(title);
            auto* rule = new QFrame(section);
            rule->setFixedHeight(1);
            rule->setAutoFillBackground(true);
            QPalette rulePalette = rule->palette();
            rulePalette.setColor(QPalette::Window, DocumentPalette::hairline());
            rule->setPalette(rulePalette);
            header->addWidget(rule, 1, Qt::AlignVCenter);
            header->addStretch(1);
            sectionLayout->addLayout(header);
            sectionLayout->addSpacing(12);
            sectionRows_ = new QVBoxLayout;
            sectionRows_->setSpacing(12);
            sectionLayout->addLayout(sectionRows_);
            // count() - 1 is the trailing stretch, so the section goes just above it.
            listLayout_->insertWidget(listLayout_->count() - 1, section);
        }
        if (nextRow_ < group.records.size()) {
            // The record is captured by value, so the handler does not point into shownGroups_,
            // which the next rebuild replaces.
            const FileRecord record = group.records[nextRow_];
            auto* row = new DocumentRowView(record, zone, [this, record](DocumentRowAction action) {
                handleRowAction(action, record);
            });
            row->setObjectName(QStringLiteral("row"));
            sectionRows_->addWidget(row);
            ++nextRow_;
            --budget;
        }
        if (nextRow_ >= group.records.size()) {
            ++nextGroup_;
            nextRow_ = 0;
        }
    }
}

// A batch is added when the position is within one viewport height of the bottom. With maximum
// 2000 and a 400 px viewport, any value from 1600 on adds one.
void DocumentManagerView::appendRowsIfNearEnd()
{
    if (nextGroup_ >= shownGroups_.size()) {
        return;
    }
    const QScrollBar* bar = listPage_->verticalScrollBar();
    if (bar->value() >= bar->maximum() - listPage_->viewport()->height()) {
        appendRows(RowBatch);
    }
}

// Searched anew on each call. findChildren looks through all descendants, so rows inside section
// widgets are found.
std::vector<DocumentRowView*> DocumentManagerView::rows() const
{
    std::vector<DocumentRowView*> out;
    if (!listContent_) {
        return out;
    }
    for (DocumentRowView* row : listContent_->findChildren<DocumentRowView*>()) {
        out.push_back(row);
    }
    return out;
}

// Delete only asks the model, and the list changes when the model publishes new groups. Download
// does nothing unless the model has a stored path and a revealer was given.
void DocumentManagerView::handleRowAction(DocumentRowAction action, const FileRecord& record)
{
    switch (action) {
    case DocumentRowAction::Delete:
        viewModel_->deleteRecord(record);
        break;
    case DocumentRowAction::CopyLink: {
        // The action is called "copy link" but copies the file name only.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(record.fileName);
        viewModel_->printLine(QStringLiteral("已复制: ") + record.fileName);
        break;
    }
    case DocumentRowAction::Download:
        if (const auto path = viewModel_->storedFilePath(record); path && revealer_) {
            revealer_->reveal(*path);
        }
        break;
    }
}

// Keys reach the view only while it holds the focus itself, after rememberListFocus parked it
// there. An autorepeating key keeps restarting the guard, so the focus stays parked until the key
// is let go.
void DocumentManagerView::keyPressEvent(QKeyEvent* event)
{
    if (listFocus_) {
        focusGuard_->start(); // a key while the focus is held: the guard starts again
    }
    QWidget::keyPressEvent(event);
}

void DocumentManagerView::keyReleaseEvent(QKeyEvent* event)
{
    if (listFocus_) {
        focusGuard_->start();
    }
    QWidget::keyReleaseEvent(event);
}

// Only shows made by the application reload. Spontaneous ones from the window system, such as
// un-minimising, do not.
void DocumentManagerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        viewModel_->windowShown();
    }
}

} // namespace tn
