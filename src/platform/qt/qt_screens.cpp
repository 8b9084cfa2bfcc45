/*
 * Answers the screen list, the grab of one screen and the capture permission from Qt's view of the
 * desktop. The list and the grab need a GUI application, and without one give an empty list or an
 * error.
 */
#include "platform/qt/qt_screens.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace tn {

std::vector<ScreenInfo> QtScreenList::screens() const
{
    std::vector<ScreenInfo> list;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return list;
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        list.push_back({screen->name(), screen->geometry(), screen->devicePixelRatio()});
    }
    return list;
}

Result<QImage> QtScreenGrabber::grab(const QString& screenName)
{
    const QString domain = QStringLiteral("ScreenGrabber");
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return AppError::make(domain, -1, QStringLiteral("没有可用的显示器"));
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() != screenName) {
            continue;
        }
        // Window id 0 grabs the whole screen.
        const QImage image = screen->grabWindow(0).toImage();
        if (image.isNull()) {
            return AppError::make(domain, -2, QStringLiteral("无法读取屏幕内容"));
        }
        return image;
    }
    // Reached when no screen has that name, as for one unplugged since the list was read.
    return AppError::make(domain, -3, QStringLiteral("显示器已不存在"));
}

bool QtScreenCaptureAccess::isGranted()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace tn
