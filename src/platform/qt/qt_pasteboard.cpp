#include "platform/qt/qt_pasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

namespace tn {

QtPasteboard& QtPasteboard::general()
{
    static QtPasteboard pasteboard(QClipboard::Clipboard);
    return pasteboard;
}

QtPasteboard& QtPasteboard::selection()
{
    static QtPasteboard pasteboard(QClipboard::Selection);
    return pasteboard;
}

QClipboard* QtPasteboard::clipboard() const
{
    // QGuiApplication::clipboard() must not be called without a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    QClipboard* board = QGuiApplication::clipboard();
    if (board && !watching_) {
        watching_ = true;
        auto* self = const_cast<QtPasteboard*>(this);
        QObject::connect(board, &QClipboard::changed, board, [self](QClipboard::Mode changed) {
            if (changed != self->mode_) {
                return;
            }
            ++self->count_;
            if (self->writing_) {
                self->changedDuringWrite_ = true;
            }
        });
    }
    return board;
}

int QtPasteboard::changeCount() const
{
    clipboard(); // starts watching on first use
    return count_;
}

bool QtPasteboard::clearAndWriteString(const QString& text)
{
    QClipboard* board = clipboard();
    if (!board) {
        return false;
    }
    writing_ = true;
    changedDuringWrite_ = false;
    board->setText(text, QClipboard::Mode(mode_));
    writing_ = false;
    if (!changedDuringWrite_) {
        ++count_; // our own write is a change too
    }
    return true;
}

const QMimeData* QtPasteboard::mimeData() const
{
    QClipboard* board = clipboard();
    return board ? board->mimeData(QClipboard::Mode(mode_)) : nullptr;
}

std::optional<QString> QtPasteboard::string() const
{
    const QMimeData* data = mimeData();
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text();
}

} // namespace tn
