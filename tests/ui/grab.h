#pragma once

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tn::test {

// Saves a screenshot of the widget as <folder>/<name>@<ratio>x.png for a person to look at; the folder is
// TARNOVELLE_GRAB_DIR or tarnovelle-grabs in the temporary folder. Returns the grabbed picture.
inline QPixmap saveGrab(QWidget* widget, const QString& name)
{
    QString folder = qEnvironmentVariable("TARNOVELLE_GRAB_DIR");
    if (folder.isEmpty()) {
        folder = QDir::temp().filePath(QStringLiteral("tarnovelle-grabs"));
    }
    QDir().mkpath(folder);
    const QPixmap picture = widget->grab();
    picture.save(QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(picture.devicePixelRatio())));
    return picture;
}

} // namespace tn::test
