#pragma once

#include <QWidget>

class QTimer;
class QVariantAnimation;

namespace tn {

// The message HUD: a short text in a dark capsule near the bottom of its host, shown for a moment when
// a drop is refused or files are skipped. It follows its host's size and lets every mouse event through.
//
// Main thread. A new message replaces the one shown. Without animations it shows and goes at once.
class MessageToast : public QWidget {
    Q_OBJECT
public:
    struct Timing {
        int fadeMs = 160;
        int visibleMs = 2200;
    };

    explicit MessageToast(QWidget* host, int bottomMargin, Timing timing);
    explicit MessageToast(QWidget* host, int bottomMargin = 24) : MessageToast(host, bottomMargin, Timing{}) {}

    void showMessage(const QString& text);
    QString message() const { return text_; }
    bool isShowing() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QFont messageFont() const;

    int bottomMargin_;
    Timing timing_;
    QString text_;
    qreal opacity_ = 0;
    QVariantAnimation* fade_;
    QTimer* dwell_;
};

} // namespace tn
