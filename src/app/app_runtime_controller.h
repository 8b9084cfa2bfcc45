#pragma once

#include "capture/capture_modes.h"
#include "core/notification_center.h"
#include "core/observable.h"

#include <memory>

namespace tn {

class ClipboardSyncRouter;
class ContentAwareScreenshotService;
class LassoScreenshotService;
class MouseShakeScreenshotService;
class NetworkMonitor;
class PrivateTempStore;
class SelectionAutoCopyService;
class ServerController;
class TrajectoryDataCollector;

// Owns the user's switches for the background services and starts and stops those services in a
// fixed order. Main thread only.
class AppRuntimeController {
public:
    // The services it drives; shared() takes the shared instances and a new selection service.
    struct Services {
        ServerController* server = nullptr;
        NetworkMonitor* networkMonitor = nullptr;
        std::unique_ptr<SelectionAutoCopyService> selection;
        MouseShakeScreenshotService* mouseShake = nullptr;
        LassoScreenshotService* lasso = nullptr;
        ContentAwareScreenshotService* contentAware = nullptr;
        TrajectoryDataCollector* collector = nullptr;
        ClipboardSyncRouter* router = nullptr;
        // Swept once at start, before anything is written into it; none in tests that do not need it.
        PrivateTempStore* store = nullptr;
    };

    static AppRuntimeController& shared();
    explicit AppRuntimeController(Services services);
    ~AppRuntimeController();

    Observable<bool> isAutoCopyEnabled{true};
    Observable<bool> isScreenshotEnabled{true};
    Observable<ScreenshotMode> screenshotMode{ScreenshotMode::ContentAware};
    Observable<DocumentSyncMode> documentSyncMode{DocumentSyncMode::TextOnly};

    // Runs the start sequence once; later calls only log.
    void startIfNeeded();
    // Stops the services that stop with the runtime, once per start; later calls only log.
    void stop();
    // Stops every screenshot trigger, stores the switch and the mode, then starts the trigger of the mode
    // when the switch is on.
    void applyScreenshotSettings();
    void persistDocumentSyncMode();
    bool isStarted() const { return isStarted_; }

    SelectionAutoCopyService& selectionAutoCopyService() { return *services_.selection; }
    ServerController& startupServerController() { return *services_.server; }

    // "规则模式", "ML 模式", "内容感知模式".
    static QString modeText(ScreenshotMode mode);

private:
    Services services_;
    bool isStarted_ = false;
    ObserverToken terminationObserver_;
    Subscription debugStateObserver_;
    Subscription debugLoginObserver_;
    Subscription documentSyncModeObserver_;
    Subscription autoCopyTask_;
    Subscription screenshotSwitchTask_;
    Subscription screenshotModeTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
