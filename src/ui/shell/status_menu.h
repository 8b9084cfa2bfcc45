#pragma once

#include "core/observable.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace tn {

class StatusItem;

// Something that announces changes: given a callback, it calls it at once and after every assignment
// until the returned subscription ends.
using ChangeSource = std::function<Subscription(std::function<void()>)>;

template <typename T>
ChangeSource watch(Observable<T>& observable)
{
    return [&observable](std::function<void()> callback) {
        return observable.subscribe([callback = std::move(callback)](const T&) { callback(); });
    };
}

// The tray item and its menu: the icon shows whether a phone is connected to the LAN server; the menu
// opens the main window, shows the server address, switches automatic copying and screenshots, runs
// the test capture, shows and reveals the training-data counts, shows About and quits. Built once;
// lives as long as the process. Main thread only; the observed values are main-thread objects.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        StatusItem* item = nullptr;
        // The bundle image of a name; a null icon when there is none.
        std::function<QIcon(const QString& name)> image;
        Observable<bool>& isClientConnected;
        Observable<bool>& isAutoCopyEnabled;
        Observable<bool>& isScreenshotEnabled;
        // Changes after which the training line and the check marks are brought up to date (the selected
        // service environment and the screenshot mode), besides the two switches.
        std::vector<ChangeSource> menuStateSources;
        // Changes after which the icon is set again (the lasso trigger's recording status).
        std::vector<ChangeSource> iconSources;
        // The training-data collector's positive and negative counts.
        std::function<std::pair<int, int>()> trainingCounts;
    };
    // The menu's actions that reach beyond the menu.
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> showServerAddress;
        std::function<void()> testScreenshot;
        std::function<void()> revealTrainingData;
        std::function<void()> showAbout;
        std::function<void()> quit;
    };

    StatusMenu(Dependencies dependencies, Actions actions, QObject* parent = nullptr);
    ~StatusMenu() override;

    // Creates the tray item, sets its icon and attaches the menu. Without a tray: a warning, no menu.
    void setupStatusItem();
    // Watches the connection (icon), the switches and the menu-state sources (menu state) and the icon
    // sources; each gets the current value at once.
    void setupObservers();
    void updateStatusItemIcon(bool connected);
    // The training line and the two check marks; nothing else.
    void refreshMenuState();

    // The menu (null without a tray item) and its items.
    QMenu* menu() const { return menu_.get(); }
    QAction* autoCopyAction() const { return autoCopy_; }
    QAction* screenshotAction() const { return screenshot_; }
    QAction* trainingAction() const { return training_; }

    // "训练数据：" + positive + " 正 / " + negative + " 负".
    static QString trainingLine(int positive, int negative);

private:
    void buildMenu();

    Dependencies deps_;
    Actions actions_;
    bool hasItem_ = false;
    std::unique_ptr<QMenu> menu_;
    QAction* autoCopy_ = nullptr;
    QAction* screenshot_ = nullptr;
    QAction* training_ = nullptr;
    std::vector<Subscription> observers_;
};

} // namespace tn
