#pragma once

#include "platform/pointer_state.h"
#include "platform/screen_capture_access.h"
#include "platform/screen_grabber.h"
#include "platform/screen_list.h"
#include "platform/screenshot_location_provider.h"
#include "platform/window_at_point.h"
#include "platform/window_bounds.h"

#include <QColor>

#include <map>

namespace tn::test {

// A pointer the test moves and presses; none while `available` is false.
class FakePointer final : public PointerState {
public:
    QPointF position;
    unsigned buttons = 0;
    bool available = true;
    int reads = 0;

    std::optional<PointerReading> read() override
    {
        ++reads;
        if (!available) {
            return std::nullopt;
        }
        return PointerReading{position, buttons};
    }
};

// Top-level windows by id, front-most first; both the window-at-point and the bounds layer.
class FakeWindows final : public WindowAtPoint, public WindowBounds {
public:
    std::vector<std::pair<quint32, QRect>> frontToBack;
    std::vector<QPoint> asked;

    std::optional<quint32> windowAt(const QPoint& point) override
    {
        asked.push_back(point);
        for (const auto& [id, rect] : frontToBack) {
            if (rect.contains(point)) {
                return id;
            }
        }
        return std::nullopt;
    }
    std::optional<QRect> bounds(quint32 windowId) override
    {
        for (const auto& [id, rect] : frontToBack) {
            if (id == windowId) {
                return rect;
            }
        }
        return std::nullopt;
    }
};

class FakeScreens final : public ScreenList {
public:
    std::vector<ScreenInfo> list;
    std::vector<ScreenInfo> screens() const override { return list; }
};

// Grabs give a picture of the screen's pixel size, filled with one colour; or the scripted error.
class FakeGrabber final : public ScreenGrabber {
public:
    const ScreenList* screens = nullptr;
    std::optional<AppError> failure;
    QStringList grabbed;

    Result<QImage> grab(const QString& screenName) override
    {
        grabbed << screenName;
        if (failure) {
            return *failure;
        }
        for (const ScreenInfo& s : screens->screens()) {
            if (s.name == screenName) {
                QImage image((s.geometry.size() * s.devicePixelRatio), QImage::Format_RGB32);
                image.fill(QColor(30, 120, 60));
                image.setDevicePixelRatio(s.devicePixelRatio);
                return image;
            }
        }
        return AppError::make(QStringLiteral("FakeGrabber"), -3, QStringLiteral("no such screen"));
    }
};

class FakeScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool granted = true;
    bool isGranted() override { return granted; }
};

// The folder and the desktop's name forms, as the test sets them before a scan.
class FakeScreenshotLocation final : public ScreenshotLocationProvider {
public:
    QString folder;
    QStringList prefixes;
    QString screenshotDirectory() override { return folder; }
    QStringList screenshotNamePrefixes() override { return prefixes; }
};

} // namespace tn::test
