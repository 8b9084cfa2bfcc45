/*
 * Shows a modal Qt file dialog in save mode that starts in the home folder, and returns the first
 * chosen path.
 */
#include "platform/widgets/qt_save_panel.h"

#include <QDir>
#include <QFileDialog>

namespace tn {

std::optional<QString> QtSavePanel::choose(const Options& options)
{
    QFileDialog dialog(nullptr, options.title, QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
    if (!options.nameFilters.isEmpty()) {
        dialog.setNameFilters(options.nameFilters);
    }
    dialog.selectFile(options.suggestedFileName);
    // QFileDialog has no message line: the message goes into the accept button's neighbour label.
    if (!options.message.isEmpty()) {
        dialog.setLabelText(QFileDialog::FileName, options.message);
    }
    // A cancelled dialog and an accepted one with an empty selection both give nullopt, so callers
    // get a path only when one was actually chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace tn
