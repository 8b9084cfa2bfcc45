#pragma once

#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

namespace tn::test {

// Whether zbarimg (zbar-tools), the QR decoder the tests read codes with, is installed.
inline bool hasQRDecoder()
{
    return !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
}

// Draws the widget at the device pixel ratio and reads the QR code in the picture as a phone camera
// would; empty when there is none.
inline QString decodeQRCode(QWidget& widget, int ratio)
{
    QTemporaryDir dir;
    QPixmap pixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    widget.render(&pixmap);
    const QString file = dir.filePath(QStringLiteral("code.png"));
    if (!pixmap.save(file)) {
        return {};
    }
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(20000)) {
        return {};
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace tn::test
