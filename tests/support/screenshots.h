#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace tn::test {

// Saves what the widget shows as <name>@<ratio>x.png into $TARNOVELLE_SCREENSHOT_DIR when it is set
// (run once plain and once with QT_SCALE_FACTOR=2 to see both pixel ratios). Does nothing otherwise.
inline void saveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    const QString ratio = QString::number(widget.devicePixelRatioF());
    widget.grab().save(QDir(dir).filePath(name + QLatin1Char('@') + ratio + QStringLiteral("x.png")));
}

} // namespace tn::test
