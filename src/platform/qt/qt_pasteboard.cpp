#include "platform/qt/qt_pasteboard.h"

#include "core/shutdown_list.h"
#include "platform/linux/x11_selection_reader.h"
#include "platform/mime_data_content.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#if QT_CONFIG(xcb)
#include <QtGui/private/qtx11extras_p.h>
#endif

namespace tn {

namespace {

// The X server ignores a claim on a selection whose time is older than the last owner's. Qt claims with
// the time of the last X event it handled, which is older than another program's claim whose notice has
// not been handled yet; so the claim is made at the server's present time.
void catchUpWithServerTime()
{
#if QT_CONFIG(xcb)
    if (QX11Info::isPlatformX11()) {
        QX11Info::setAppTime(QX11Info::getTimestamp());
    }
#endif
}

bool isX11()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        && QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

QtPasteboard::QtPasteboard(int mode) : mode_(mode) {}

QtPasteboard::~QtPasteboard() = default;

QtPasteboard& QtPasteboard::general()
{
    static QtPasteboard pasteboard(QClipboard::Clipboard);
    static ShutdownList::Entry atQuit([] { pasteboard.stopReading(); });
    return pasteboard;
}

QtPasteboard& QtPasteboard::selection()
{
    static QtPasteboard pasteboard(QClipboard::Selection);
    static ShutdownList::Entry atQuit([] { pasteboard.stopReading(); });
    return pasteboard;
}

void QtPasteboard::stopReading()
{
    stopped_ = true;
    if (x11Reader_) {
        x11Reader_->stop();
    }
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
        if (X11SelectionReader* reader = x11Reader(); reader && mode_ == QClipboard::Clipboard) {
            reader->followOwners(); // from the first look on, a clipboard manager's take-over is known
        }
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
    catchUpWithServerTime();
    board->setText(text, QClipboard::Mode(mode_));
    writing_ = false;
    if (!changedDuringWrite_) {
        ++count_; // our own write is a change too
    }
    return true;
}

X11SelectionReader* QtPasteboard::x11Reader() const
{
    if (!x11Reader_ && isX11() && !stopped_) {
        x11Reader_ = std::make_unique<X11SelectionReader>(mode_ == QClipboard::Clipboard ? QByteArray("CLIPBOARD")
                                                                                          : QByteArray("PRIMARY"));
    }
    return x11Reader_.get();
}

void QtPasteboard::read(Inspect inspect, std::function<void()> done) const
{
    if (stopped_) {
        return;
    }
    if (X11SelectionReader* reader = x11Reader()) {
        reader->read(std::move(inspect), std::move(done));
        return;
    }
    // Elsewhere Qt's clipboard answers on this thread: in process (offscreen), or with its own deadline.
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData(QClipboard::Mode(mode_)) : nullptr;
    if (data) {
        MimeDataContent content(*data);
        inspect(&content);
    } else {
        inspect(nullptr);
    }
    done();
}

} // namespace tn
