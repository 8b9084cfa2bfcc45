#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tn {

// A label that wraps its plain text and shows at most maxLines lines, ending the last one with "…"
// when the text does not fit.
class LineLimitedLabel : public QWidget {
    Q_OBJECT
public:
    LineLimitedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);
    QString text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList lines(int width) const;

    QString text_;
    int maxLines_;
};

// The warning strip of the settings page: a triangle, the message (two lines at most), "去开启" and a
// close button. Closing hides the banner until the page builds it again; nothing is stored.
class PermissionBannerV2 : public QWidget {
    Q_OBJECT
public:
    PermissionBannerV2(const QString& message, std::function<void()> action, QWidget* parent = nullptr);

    bool isBannerVisible() const { return isVisible_; }
    QAbstractButton* actionButton() const { return actionButton_; }
    QAbstractButton* closeButton() const { return closeButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isVisible_ = true;
    QAbstractButton* actionButton_;
    QAbstractButton* closeButton_;
};

} // namespace tn
