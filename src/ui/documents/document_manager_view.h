#pragma once

#include "platform/file_revealer.h"
#include "records/document_manager_view_model.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QActionGroup;
class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tn {

class DocumentRowView;

// The document manager: a header with the title, the subtitle and the filter menu over one of three
// states (loading, empty, the grouped list). Loads each time it comes on screen. A reload (after a
// delete, say) keeps the keyboard's place: the focus goes back to the same action of the same record,
// else of the row now in its place, else of the last row, else to the filter menu. It goes back there
// only once the keys have been still for a short guard: a second press that comes before the user can
// have seen where the focus went (a double tap, a held key) presses nothing.
class DocumentManagerView : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        DocumentManagerViewModel::Environment model;
        std::shared_ptr<FileRevealer> revealer;
        // How long the keys must be still, after a reload began, before the focus goes back to the list.
        std::chrono::milliseconds focusGuard{500};

        // The default store, the system calendar and the desktop's file manager.
        static Dependencies system();
    };
    enum class State { Loading, Empty, List };

    // Rows are built as they scroll into view, this many at a time.
    static constexpr int RowBatch = 40;

    explicit DocumentManagerView(QWidget* parent = nullptr);
    explicit DocumentManagerView(Dependencies dependencies, QWidget* parent = nullptr);
    ~DocumentManagerView() override;

    DocumentManagerViewModel& viewModel() { return *viewModel_; }
    State state() const;
    QToolButton* filterButton() const { return filterButton_; }
    QMenu* filterMenu() const { return filterMenu_; }
    // The rows built so far, in list order.
    std::vector<DocumentRowView*> rows() const;

    void handleRowAction(DocumentRowAction action, const FileRecord& record);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildLoadingPage();
    QWidget* buildEmptyPage();
    QWidget* buildListPage();
    void updateState();
    void updateFilterLabel(DocumentFilterType filter);
    void rebuildList(const std::vector<DocumentGroupedRecord>& groups);
    void appendRows(int budget);
    void appendRowsIfNearEnd();
    // Notes which action of which row has the focus, before the list goes.
    void rememberListFocus();
    // Puts the noted focus back once the list (or the empty state) shows.
    void restoreListFocus();

    std::shared_ptr<FileRevealer> revealer_;
    std::unique_ptr<DocumentManagerViewModel> viewModel_;
    std::vector<Subscription> subscriptions_;

    QToolButton* filterButton_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QMenu* filterMenu_ = nullptr;
    QActionGroup* filterActions_ = nullptr;
    QStackedWidget* states_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QScrollArea* listPage_ = nullptr;

    // The list as it is being built.
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QVBoxLayout* sectionRows_ = nullptr;
    std::vector<DocumentGroupedRecord> shownGroups_;
    size_t nextGroup_ = 0;
    size_t nextRow_ = 0;

    struct ListFocus {
        std::optional<qint64> id; // the focused row's record
        size_t row;
        DocumentRowAction action;
    };
    std::optional<ListFocus> listFocus_;
    QTimer* focusGuard_ = nullptr;
};

} // namespace tn
