#pragma once

#include "core/notification_center.h"
#include "core/observable.h"

namespace tn {

enum class ScreenshotMode { RuleBased, MlBased, ContentAware };
enum class DocumentSyncMode { TextOnly, FileOnly };

// Owns the user's switches for the background services and starts and stops those services in a
// fixed order. Main thread only.
class AppRuntimeController {
public:
    static AppRuntimeController& shared();

    Observable<bool> isAutoCopyEnabled{true};
    Observable<bool> isScreenshotEnabled{true};
    Observable<ScreenshotMode> screenshotMode{ScreenshotMode::ContentAware};
    Observable<DocumentSyncMode> documentSyncMode{DocumentSyncMode::TextOnly};

    void startIfNeeded();
    void stop();
    void applyScreenshotSettings();
    bool isStarted() const { return isStarted_; }

private:
    AppRuntimeController();

    bool isStarted_ = false;
    ObserverToken terminationObserver_;
    Subscription screenshotSwitchTask_;
};

} // namespace tn
