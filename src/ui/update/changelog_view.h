#pragma once

#include <QColor>
#include <QTextDocument>
#include <QWidget>

namespace tn {

// The rendered changelog of an update card: rich text (changelogHtml) laid out once for each width it
// is given, never for guesses of its size, and drawn only where it shows, so that even the longest
// changelog a card holds costs one layout. Centred lines that wrap at word boundaries, or anywhere in a
// word too long for the line. A click on a link opens it in the browser when it is a web address.
class ChangelogView : public QWidget {
    Q_OBJECT
public:
    ChangelogView(const QString& html, const QFont& font, const QColor& color, const QColor& linkColor,
                  QWidget* parent = nullptr);

    // The HTML it shows.
    QString html() const { return html_; }
    // How wide its widest line is, laid out at its width: never wider, since long words break.
    int usedWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Lays the text out for this width, unless it already is.
    void layOut(int width) const;
    QString anchorAt(const QPoint& point) const;

    QString html_;
    QColor color_, linkColor_;
    mutable QTextDocument document_;
    mutable int laidOutWidth_ = -1;
    QString pressedAnchor_;
};

} // namespace tn
