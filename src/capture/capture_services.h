#pragma once

#include <QString>

#include <functional>

// The capture services that the runtime controller starts and stops, and the screenshot-folder monitor
// that the pasteboard watch starts: their switches and their start and stop operations with their log
// lines. The operations are virtual so tests can record the order in which they are called.

namespace tn {

// Screenshot trigger of the rule-based mode.
class MouseShakeScreenshotService {
public:
    static MouseShakeScreenshotService& shared();
    virtual ~MouseShakeScreenshotService() = default;
    bool isEnabled = false;
    virtual void startShakeMonitoring();
    virtual void stopShakeMonitoring();
    bool isMonitoring() const { return monitoring_; }

private:
    bool monitoring_ = false;
};

// Screenshot trigger of the ML mode.
class LassoScreenshotService {
public:
    static LassoScreenshotService& shared();
    virtual ~LassoScreenshotService() = default;
    bool isEnabled = false;
    virtual void startMonitoring();
    virtual void stopMonitoring();
    bool isMonitoring() const { return monitoring_; }

private:
    bool monitoring_ = false;
};

// Screenshot trigger of the content-aware mode.
class ContentAwareScreenshotService {
public:
    static ContentAwareScreenshotService& shared();
    virtual ~ContentAwareScreenshotService() = default;
    bool isEnabled = false;
    virtual void startMonitoring();
    virtual void stopMonitoring();
    bool isMonitoring() const { return monitoring_; }

private:
    bool monitoring_ = false;
};

// Collects pointer trajectories as training data under Application Support/Tarnovelle/TrainingData.
class TrajectoryDataCollector {
public:
    static TrajectoryDataCollector& shared();
    virtual ~TrajectoryDataCollector() = default;
    // Creates today's folder with "success" and "other", counts the stored samples and logs.
    virtual void startCollecting();
    virtual void stopCollecting();

    int positiveCount = 0;
    int negativeCount = 0;
    QString todayDir;

    // The root folder, created on every call; empty without an Application Support folder.
    static QString trainingDataDirectory();
};

// Watches the system's screenshot folder for new screenshots.
class ScreenshotFileMonitor {
public:
    static ScreenshotFileMonitor& shared();
    virtual ~ScreenshotFileMonitor() = default;
    // Called on the main thread with the path of each new screenshot.
    std::function<void(const QString& path)> onScreenshotDetected;
    virtual void start();
    bool isRunning() const { return running_; }

    // The folder the desktop saves screenshots to (Pictures/Screenshots, else Pictures, else the home).
    static QString screenshotDirectory();

private:
    bool running_ = false;
};

} // namespace tn
