#pragma once

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tn::test {

// Saves the widget as <name>@1x.png and <name>@2x.png (drawn at a device pixel ratio of 2) into
// TARNOVELLE_SCREENSHOT_DIR, when that is set, for a person to look at.
inline void saveScreenshots(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    for (const int ratio : {1, 2}) {
        QPixmap pixmap(widget.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        widget.render(&pixmap, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        pixmap.save(QDir(dir).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(ratio)));
    }
}

} // namespace tn::test
