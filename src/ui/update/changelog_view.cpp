/*
 * Shows changelog HTML as centred, wrapped rich text and opens clicked http or https links. Size
 * queries and painting all go through layOut, which re-lays out the document only when the width
 * changes. The mouse handlers hit-test that same layout in widget coordinates, since the document
 * margin is zero.
 */
#include "ui/update/changelog_view.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

#include <cmath>

namespace tn {

namespace {

// Links of the changelog open in the browser, and only web addresses.
void openWebLink(const QString& link)
{
    const QUrl url(link);
    // Links with any other scheme are ignored.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
    }
}

} // namespace

ChangelogView::ChangelogView(const QString& html, const QFont& font, const QColor& color, const QColor& linkColor,
                             QWidget* parent)
    : QWidget(parent)
    , html_(html)
    , color_(color)
    , linkColor_(linkColor)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    document_.setDocumentMargin(0);
    document_.setDefaultFont(font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // a word or address wider than the line breaks inside it
    document_.setDefaultTextOption(option);
    document_.setDefaultStyleSheet(QStringLiteral("a { color: %1; }").arg(linkColor_.name()));
    // pre-wrap keeps the HTML's runs of spaces and its line breaks as written.
    document_.setHtml(QStringLiteral("<div style=\"white-space: pre-wrap\">") + html_ + QStringLiteral("</div>"));
    document_.setUndoRedoEnabled(false);
}

void ChangelogView::layOut(int width) const
{
    // Setting the text width re-lays out the whole document, so a repeated width is skipped.
    if (width != laidOutWidth_) {
        laidOutWidth_ = width;
        document_.setTextWidth(width);
    }
}

int ChangelogView::heightForWidth(int width) const
{
    layOut(width);
    return static_cast<int>(std::ceil(document_.size().height()));
}

int ChangelogView::usedWidth() const
{
    // The text is laid out at the current width first, so idealWidth gives the widest line there
    // and not at an earlier queried width.
    layOut(width());
    return static_cast<int>(std::ceil(document_.idealWidth()));
}

QSize ChangelogView::sizeHint() const
{
    // Before any layout the hint is taken at 200 pixels; after that, at the last laid-out width.
    const int width = laidOutWidth_ > 0 ? laidOutWidth_ : 200;
    return {width, heightForWidth(width)};
}

QSize ChangelogView::minimumSizeHint() const
{
    return {0, 0};
}

void ChangelogView::paintEvent(QPaintEvent* event)
{
    // A heightForWidth query may have left the document laid out at some other width, so it is
    // laid out again at the real one.
    layOut(width());
    QPainter p(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = event->rect();
    context.palette = palette();
    context.palette.setColor(QPalette::Text, color_);
    context.palette.setColor(QPalette::Link, linkColor_);
    p.setClipRect(event->rect());
    document_.documentLayout()->draw(&p, context);
}

QString ChangelogView::anchorAt(const QPoint& point) const
{
    return document_.documentLayout()->anchorAt(point);
}

void ChangelogView::mouseMoveEvent(QMouseEvent* event)
{
    if (anchorAt(event->position().toPoint()).isEmpty()) {
        unsetCursor();
    } else {
        setCursor(Qt::PointingHandCursor);
    }
    QWidget::mouseMoveEvent(event);
}

void ChangelogView::mousePressEvent(QMouseEvent* event)
{
    // Only a left press records an anchor; any other button clears it, so its release opens
    // nothing.
    pressedAnchor_ = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    event->accept();
}

void ChangelogView::mouseReleaseEvent(QMouseEvent* event)
{
    const QString anchor = anchorAt(event->position().toPoint());
    // A link opens only when the release lands on the same link the press began on, so dragging
    // off a link cancels it.
    if (!anchor.isEmpty() && anchor == pressedAnchor_) {
        openWebLink(anchor);
    }
    pressedAnchor_.clear();
    event->accept();
}

} // namespace tn
