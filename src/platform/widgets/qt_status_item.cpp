/*
 * Wraps a Qt tray icon that create() makes lazily and that is then kept in step with the stored
 * image and title. The image and title setters store their value and repaint through applyPicture,
 * which prefers the image and otherwise draws the title with titleIcon. The tooltip and menu
 * setters pass their value on only once the tray icon exists. Clicks reach the menu or the handler
 * through one connection made at creation.
 */
#include "platform/widgets/qt_status_item.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace tn {

QtStatusItem::QtStatusItem() = default;
QtStatusItem::~QtStatusItem() = default;

bool QtStatusItem::create()
{
    // A repeated call is a no-op that reports success.
    if (tray_) {
        return true;
    }
    // Without a system tray nothing is created, and applyPicture keeps returning early.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    // The tray icon is the context object, so the connection ends when the icon, owned by this
    // item, is destroyed. menu_ is a QPointer, so a menu deleted meanwhile is skipped.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && menu_) {
                             // A click opens the menu, as a right click does.
                             menu_->popup(QCursor::pos());
                         } else if (reason == QSystemTrayIcon::DoubleClick && onActivated_) {
                             onActivated_();
                         }
                     });
    // Applies any image or title that was set before the tray icon existed.
    applyPicture();
    return true;
}

void QtStatusItem::setImage(const QIcon& icon)
{
    image_ = icon;
    applyPicture();
}

void QtStatusItem::setTitle(const QString& title)
{
    title_ = title;
    applyPicture();
}

void QtStatusItem::setToolTip(const QString& text)
{
    if (tray_) {
        tray_->setToolTip(text);
    }
}

void QtStatusItem::setMenu(QMenu* menu)
{
    menu_ = menu;
    if (tray_) {
        tray_->setContextMenu(menu);
    }
}

void QtStatusItem::setActivationHandler(std::function<void()> handler)
{
    onActivated_ = std::move(handler);
}

void QtStatusItem::applyPicture()
{
    if (!tray_) {
        return;
    }
    // An explicit image wins. With a null image and an empty title the picture is null, so the
    // item stays hidden.
    const QIcon picture = image_.isNull() ? titleIcon(title_) : image_;
    tray_->setIcon(picture);
    // Shown once it has a picture: a tray item without one would be an empty slot.
    tray_->setVisible(!picture.isNull());
}

QIcon QtStatusItem::titleIcon(const QString& title)
{
    QIcon icon;
    if (title.isEmpty()) {
        return icon;
    }
    for (const int side : {16, 22, 24, 32, 44, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // A dark disc with a light glyph reads on light and dark panels alike.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 40, 40, 220));
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
        QFont font = painter.font();
        font.setPixelSize(qRound(side * 0.62));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, title);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tn
