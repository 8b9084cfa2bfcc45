#pragma once

#include "account/account_state.h"
#include "core/observable.h"

#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace tn {

class AvatarView;
class ImageLoader;
class InfoPopover;
class PlainButton;
class QRCodeView;

// The sign-in page, shown while no user is signed in: a header with the product name and an info
// button, and one card: the QR code to scan (or the refresh button where there is none to show), or,
// once a phone has scanned it, that phone user with the cancel button or, while the token is fetched,
// a spinner. It draws what the sign-in state says and asks for a ticket; the sign-in itself runs
// elsewhere. The info popover closes when the page goes (the sign-in completed, the window closed).
// Main thread only.
class LoginStateV2View : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        AccountState& state;
        Observable<bool>& isReachable;
        std::function<void()> fetchQRCode;
        std::function<void()> cancelQRCode;
    };

    explicit LoginStateV2View(Dependencies dependencies, QWidget* parent = nullptr);
    ~LoginStateV2View() override;

    // Asks for a new ticket when nobody is signed in. The main window calls it whenever this page
    // becomes the current one (at launch and after every sign-out, seen or not).
    void fetchQRCodeIfNeeded();

    // What is shown (tests read it).
    bool showsScannedCard() const;
    bool showsCode() const;
    PlainButton* refreshButton() const { return refresh_; }
    PlainButton* cancelButton() const { return cancel_; }
    QAbstractButton* infoButton() const;
    InfoPopover* infoPopover() const { return popover_; }
    QRCodeView* codeView() const { return code_; }
    AvatarView* avatarView() const { return avatar_; }
    QString nicknameText() const;
    bool showsExchanging() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildQRCard();
    QWidget* buildScannedCard();
    // Shows what the sign-in state says, keeping the keyboard's focus on a button that shows.
    void refresh();
    void showState();
    void keepFocusInCard();

    Dependencies deps_;
    ImageLoader* imageLoader_;
    QWidget* infoButton_ = nullptr;
    InfoPopover* popover_ = nullptr;
    QStackedWidget* cards_ = nullptr;
    QWidget* qrCard_ = nullptr;
    QWidget* scannedCard_ = nullptr;
    QStackedWidget* box_ = nullptr;
    QRCodeView* code_ = nullptr;
    QWidget* refreshBox_ = nullptr;
    PlainButton* refresh_ = nullptr;
    AvatarView* avatar_ = nullptr;
    QLabel* nickname_ = nullptr;
    QStackedWidget* scannedStatus_ = nullptr;
    QWidget* waiting_ = nullptr;
    QWidget* exchanging_ = nullptr;
    PlainButton* cancel_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
