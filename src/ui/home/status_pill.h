#pragma once

#include "ui/home/link_status.h"

#include <QWidget>

namespace tn {

// The home page's capsule saying how the computer is linked with the phone: a symbol and a text in
// white on green (in sync) or gray.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);

    void setStatus(const LinkStatus& status);
    QString text() const;
    LinkStatus status() const { return status_; }
    static QColor toneColor(LinkStatus::Tone tone);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    LinkStatus status_;
};

} // namespace tn
