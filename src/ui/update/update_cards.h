#pragma once

#include "core/observable.h"
#include "ui/update/popup_card.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QVBoxLayout;
class QWidget;

namespace tn {

class UpdateDownloadCenter;
class PlainButton;
class UpdateCards;

// One update card over its dimming layer, covering its parent. It shows what the update center holds
// when it is shown (the pending version and changelog are read then) and keeps its buttons' labels and
// states current while shown. Tapping the dimmed area closes the optional and download-failed cards;
// the forced and quit cards cannot be tapped away, and every card keeps the window below from being
// used. Whoever places it shows it while its flag is set (UpdateCards does, or the main window).
class UpdateCardOverlay : public DimmingLayer {
    Q_OBJECT
public:
    enum class Kind { ForceUpdate, OptionalUpdate, QuitConfirm, DownloadFailed };

    UpdateCardOverlay(Kind kind, UpdateCards& cards, QWidget* parent);

    Kind kind() const { return kind_; }
    // The center's flag that shows this card.
    Observable<bool>& flag() const;
    static Observable<bool>& flagOf(UpdateDownloadCenter& center, Kind kind);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void refreshButtons();
    PopupCard* buildUpdateCard();
    void addChangelog(PopupCard* card, QVBoxLayout* texts);

    Kind kind_;
    UpdateCards& cards_;
    PlainButton* mainButton_ = nullptr;  // forced and optional: the download button
    PlainButton* otherButton_ = nullptr; // optional: "取消"; download failed: "重新下载"
    QString builtVersion_, builtChangelog_;
    std::vector<Subscription> subscriptions_;
};

// The update cards of the main window and their actions: forced update, optional update, quit
// confirmation and download failed, stacked in that order (download failed on top). Main thread only.
class UpdateCards : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        UpdateDownloadCenter& center;
        // Asks the application to quit (through its quit test).
        std::function<void()> terminate;
    };

    explicit UpdateCards(Dependencies deps, QObject* parent = nullptr);
    ~UpdateCards() override;

    // A card for a window that places and shows it itself, while overlay->flag() is set.
    UpdateCardOverlay* makeOverlay(UpdateCardOverlay::Kind kind, QWidget* parent);
    // Lays all four cards over host and shows each while its flag is set.
    void attach(QWidget* host);
    // The card of a kind that attach() made.
    UpdateCardOverlay* overlay(UpdateCardOverlay::Kind kind) const;

    UpdateDownloadCenter& center() const { return deps_.center; }

    // The actions of the cards' buttons.
    void updateNowAction();
    void downloadOptionalUpdateAction();
    void retryDownloadAction();
    void quitAndCancelDownloadAction();
    void dismissUpdateCard(Observable<bool>& flag);

private:
    void restack();
    void onUpdateDownloadResult(bool success);
    void startPendingDownload();

    Dependencies deps_;
    std::vector<QPointer<UpdateCardOverlay>> attached_; // bottom to top
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
