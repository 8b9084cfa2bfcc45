/*
 * Shows a modal information box with the given buttons, or "OK" alone when none are given, and
 * returns which one was pressed.
 */
#include "platform/widgets/qt_alert_presenter.h"

#include <QMessageBox>
#include <QPushButton>

namespace tn {

int QtAlertPresenter::run(const QString& message, const QString& informative, const QStringList& buttons)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setText(message);
    box.setInformativeText(informative);
    QList<QAbstractButton*> added;
    const QStringList labels = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    for (int i = 0; i < labels.size(); ++i) {
        added << box.addButton(labels[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    box.exec();
    const int index = added.indexOf(box.clickedButton());
    // No added button clicked gives 0; the first label gives FirstButton, the second FirstButton +
    // 1.
    return index < 0 ? 0 : FirstButton + index;
}

} // namespace tn
