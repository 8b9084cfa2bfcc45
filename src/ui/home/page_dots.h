#pragma once

#include <QWidget>

namespace tn {

// A row of dots, one per page; the current one is solid. A click on a dot asks for its page.
class PageDots : public QWidget {
    Q_OBJECT
public:
    explicit PageDots(QWidget* parent = nullptr);

    void setPages(int count, int current);
    int count() const { return count_; }
    int current() const { return current_; }
    // Where dot i sits (its centre), for clicks and tests.
    QPoint dotCenter(int i) const;

    QSize sizeHint() const override;

signals:
    void dotClicked(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int count_ = 0;
    int current_ = 0;
};

} // namespace tn
