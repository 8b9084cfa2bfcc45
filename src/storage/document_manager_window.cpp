/*
 * Builds the document manager as a top-level window with a starting size of 600 × 500. It holds
 * only a centred placeholder label, and the window owns both the label and its layout.
 */
#include "storage/document_manager_window.h"

#include "core/localize.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tn {

DocumentManagerWindow::DocumentManagerWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("documentManager"));
    setWindowTitle(L(Title));
    resize(600, 500);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(L("暂无文档记录"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace tn
