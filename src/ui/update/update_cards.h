#pragma once

#include "core/observable.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tn {

class DimmingLayer;
class PillButton;
class PopupCard;
class UpdateDownloadCenter;

// The update cards laid over a window: forced update, optional update, quit confirmation and download
// failed, each over its own dimming layer, each shown while its flag of the update center is set and
// stacked in that order (download failed on top). Tapping the dimmed area closes the optional and
// download-failed cards; the forced and quit cards cannot be tapped away, and every card keeps the
// window below from being used. Main thread only.
class UpdateCards : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        UpdateDownloadCenter& center;
        // Asks the application to quit (through its quit test).
        std::function<void()> terminate;
        // The application's icon at a logical size and pixel ratio.
        std::function<QPixmap(int side, qreal devicePixelRatio)> appIcon;
    };

    // The cards cover host, whatever its size.
    UpdateCards(QWidget* host, Dependencies deps);
    ~UpdateCards() override;

    // The four layers (tests look at them).
    DimmingLayer* forceUpdateOverlay() const { return forced_.layer; }
    DimmingLayer* optionalUpdateOverlay() const { return optional_.layer; }
    DimmingLayer* quitConfirmOverlay() const { return quit_.layer; }
    DimmingLayer* downloadFailedOverlay() const { return failed_.layer; }

    // The actions of the cards' buttons.
    void updateNowAction();
    void downloadOptionalUpdateAction();
    void retryDownloadAction();
    void quitAndCancelDownloadAction();
    void dismissUpdateCard(Observable<bool>& flag);

private:
    struct Overlay {
        QPointer<DimmingLayer> layer;
        PillButton* mainButton = nullptr;  // the forced and optional cards: download label
        PillButton* otherButton = nullptr; // the optional card's "取消", the failure card's "重新下载"
    };
    enum class Kind { Forced, Optional, QuitConfirm, DownloadFailed };

    void refresh();
    void rebuild(Overlay& overlay, Kind kind);
    PopupCard* updateCard(Overlay& overlay, Kind kind);
    void addChangelog(PopupCard* card, QVBoxLayout* texts);
    void onUpdateDownloadResult(bool success);
    void startPendingDownload();

    QPointer<QWidget> host_;
    Dependencies deps_;
    Overlay forced_, optional_, quit_, failed_;
    // What the update cards show was built for this version and changelog.
    QString shownVersion_;
    QString shownChangelog_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
