#pragma once

#include "ui/documents/document_manager_view.h"

#include <QWidget>

#include <optional>

namespace tn {

// The document manager window "文档管理" (600 × 500). Its content, with the store, is made the first
// time the window is shown. Escape and Ctrl+W close it.
class DocumentManagerWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* Title = "文档管理";
    static constexpr const char* Identifier = "documentManager";

    explicit DocumentManagerWindow(QWidget* parent = nullptr);
    explicit DocumentManagerWindow(DocumentManagerView::Dependencies dependencies, QWidget* parent = nullptr);

    // The content; nullptr until the window was first shown.
    DocumentManagerView* view() const { return view_; }
    // Makes the content now when it does not exist yet.
    DocumentManagerView* ensureView();

    // Shows the window, or brings it forward when it is open.
    void present();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<DocumentManagerView::Dependencies> dependencies_;
    DocumentManagerView* view_ = nullptr;
};

} // namespace tn
