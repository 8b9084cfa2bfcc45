#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace tn::test {

// xclip in the foreground owning the X11 CLIPBOARD (or another selection, e.g. "primary") with the bytes
// under one target, as an application the user copied in or selected in. It ends by itself when another
// client takes the selection; otherwise this process, and only it, is ended when the object goes.
class XclipOwner {
public:
    XclipOwner(const QString& target, const QByteArray& bytes, const QString& selection = QStringLiteral("clipboard"))
    {
        process_.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), selection,
                                                 QStringLiteral("-t"), target, QStringLiteral("-i")});
        process_.write(bytes);
        process_.waitForBytesWritten(5000); // hands the bytes over without the event loop
        process_.closeWriteChannel();
    }
    ~XclipOwner()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    XclipOwner(const XclipOwner&) = delete;
    XclipOwner& operator=(const XclipOwner&) = delete;

private:
    QProcess process_;
};

} // namespace tn::test
