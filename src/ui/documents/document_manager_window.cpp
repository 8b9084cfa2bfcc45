/*
 * A top-level window holding one DocumentManagerView, made by ensureView on the first show or on
 * an earlier direct call. The view uses the dependencies given to the second constructor when
 * there are any, and the system defaults otherwise. The constructor sets the size limits and the
 * close shortcut.
 */
#include "ui/documents/document_manager_window.h"

#include "core/localize.h"

#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace tn {

DocumentManagerWindow::DocumentManagerWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QString::fromLatin1(Identifier));
    setWindowTitle(L(Title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setMinimumSize(500, 500);
    resize(600, 500);

    // Escape and the platform's close keys (Ctrl+W among them) close the window, as its close button does.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    // Escape and Ctrl+W are added only when the platform's Close bindings lack them, so no
    // sequence is listed twice.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        if (!closeKeys.contains(key)) {
            closeKeys << key;
        }
    }
    auto* closeShortcut = new QShortcut(this);
    closeShortcut->setKeys(closeKeys);
    // The keys act while the focus is anywhere in this window.
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);
}

DocumentManagerWindow::DocumentManagerWindow(DocumentManagerView::Dependencies dependencies, QWidget* parent)
    : DocumentManagerWindow(parent)
{
    dependencies_ = std::move(dependencies);
}

DocumentManagerView* DocumentManagerWindow::ensureView()
{
    if (!view_) {
        // The stored dependencies are moved into the first view and then reset.
        view_ = dependencies_ ? new DocumentManagerView(std::move(*dependencies_), this) : new DocumentManagerView(this);
        dependencies_.reset();
        layout()->addWidget(view_);
    }
    return view_;
}

void DocumentManagerWindow::present()
{
    show();
    raise();
    activateWindow();
}

void DocumentManagerWindow::showEvent(QShowEvent* event)
{
    if (!view_) {
        ensureView()->show();
    }
    QWidget::showEvent(event);
}

} // namespace tn
