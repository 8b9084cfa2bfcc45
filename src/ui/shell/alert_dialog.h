#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tn {

// A modal alert sized to its text: the application icon, a bold message, an informative text that can
// be selected and copied, and one "确定" button that is both the default and the Escape button. Texts are
// shown as plain text, never as rich text (they may come from the service or the phone). It is opened
// with open() and reports through finished(): Accepted for "确定", Rejected for Escape or the window's
// close button.
class AlertDialog : public QDialog {
    Q_OBJECT
public:
    explicit AlertDialog(QWidget* parent = nullptr);

    void setContent(const QString& message, const QString& informative);
    QString message() const;
    QString informative() const;
    QPushButton* okButton() const { return ok_; }

private:
    QLabel* message_;
    QLabel* informative_;
    QPushButton* ok_;
};

} // namespace tn
