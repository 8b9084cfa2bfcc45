#pragma once

#include "core/observable.h"
#include "ui/update/popup_card.h"
#include "updater/update_presentation.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;
class QWidget;

namespace tn {

class UpdateDownloadCenter;
class PlainButton;
class UpdateCards;

// One update card over its dimming layer, covering its parent. It shows what the update center holds
// when it is shown (the offer, the failure, whether an installation runs) and keeps its buttons' labels
// and states current while shown; a new check that asks for the card again shows its changelog from the
// start. Escape closes the optional, download-failed and quit cards, a tap on
// the dimmed area the first two; the forced card cannot be closed that way, and every card keeps the
// window below from being used, by mouse and by keyboard. Whoever places it shows it while UpdateCards::shown says so
// (UpdateCards does, or the main window).
class UpdateCardOverlay : public DimmingLayer {
    Q_OBJECT
public:
    enum class Kind { ForceUpdate, OptionalUpdate, QuitConfirm, DownloadFailed };

    UpdateCardOverlay(Kind kind, UpdateCards& cards, QWidget* parent);

    Kind kind() const { return kind_; }
    // The center's flag that asks for this card.
    Observable<bool>& flag() const;
    static Observable<bool>& flagOf(UpdateDownloadCenter& center, Kind kind);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the card says: its offer, its failure or whether an installation runs. A card built for
    // other content is built anew.
    struct Content {
        QString version, changelog;
        UpdateFailure failure = UpdateFailure::Unreachable;
        QString failureDetail;
        bool forced = false; // a refused offer of a forced update: the card also offers "退出"
        bool installing = false;
        bool operator==(const Content&) const = default;
    };
    Content currentContent() const;
    void rebuild();
    void refreshButtons();
    PopupCard* buildUpdateCard();
    PopupCard* buildFailureCard();
    PopupCard* buildQuitCard();
    void addChangelog(PopupCard* card, QVBoxLayout* texts);

    Kind kind_;
    UpdateCards& cards_;
    PlainButton* mainButton_ = nullptr;  // forced and optional: the download button
    PlainButton* otherButton_ = nullptr; // optional: "取消"; download failed: "重新下载" (none for a refused offer)
    std::optional<Content> built_;
    std::vector<Subscription> subscriptions_;
};

// The update cards of the main window and their actions: forced update, optional update, quit
// confirmation and download failed (which also tells why an offer is not downloaded at all: then it
// offers "知道了", and "退出" for a forced update, never another try). One card shows at a time, under
// one dimming layer: the one whose flag is set and that matters most, in this order: quit confirmation
// (the user's own question), download failed, forced update, optional update; the others wait. The
// update center opens the failure card itself, whoever started the download. Main thread only.
class UpdateCards : public QObject {
    Q_OBJECT
public:
    using Kind = UpdateCardOverlay::Kind;

    struct Dependencies {
        UpdateDownloadCenter& center;
        // Asks the application to quit (through its quit test).
        std::function<void()> terminate;
    };

    explicit UpdateCards(Dependencies deps, QObject* parent = nullptr);
    ~UpdateCards() override;

    // Whether the card of a kind is the one to show now (its flag set, no more important one's).
    Observable<bool>& shown(Kind kind) { return shown_[static_cast<int>(kind)]; }

    // A card for a window that places it itself and shows it while shown(kind) holds.
    UpdateCardOverlay* makeOverlay(Kind kind, QWidget* parent);
    // Lays all four cards over host and shows each while shown(kind) holds.
    void attach(QWidget* host);
    // The card of a kind that attach() made.
    UpdateCardOverlay* overlay(Kind kind) const;

    UpdateDownloadCenter& center() const { return deps_.center; }

    // The actions of the cards' buttons.
    void updateNowAction();
    void downloadOptionalUpdateAction();
    void retryDownloadAction();
    // "确认退出并取消下载": cancels the download and quits; during an installation the application quits
    // when the installer has ended, without starting the new version.
    void quitAndCancelDownloadAction();
    // "退出" of the forced card: asks to quit through the quit test.
    void quitAction();
    void dismissUpdateCard(Observable<bool>& flag);

private:
    void updateShown();
    void startPendingDownload();

    Dependencies deps_;
    Observable<bool> shown_[4];
    std::vector<QPointer<UpdateCardOverlay>> attached_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
