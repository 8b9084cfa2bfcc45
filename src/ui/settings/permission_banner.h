#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace tn {

// A button drawn as text alone in one colour (the banner's "去开启").
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const QColor& color, const QFont& font, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// A button showing one image of paintUpdateArt, centred in its square (the banner's close "xmark", the
// version row's button). The image can be turned about its centre.
class ArtButton : public QAbstractButton {
    Q_OBJECT
public:
    ArtButton(const QString& artName, int side, int artSide, QWidget* parent = nullptr);

    void setArt(const QString& name);
    QString art() const { return art_; }
    void setTint(const QColor& tint);
    void setRotation(qreal degrees);
    qreal rotation() const { return rotation_; }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString art_;
    QColor tint_;
    int side_;
    int artSide_;
    qreal rotation_ = 0;
};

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
