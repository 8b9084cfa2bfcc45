#pragma once

#include "core/observable.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tn {

// The main window's content: the QR sign-in while nobody is signed in, the connection state afterwards.
class ServerPanelView : public QWidget {
    Q_OBJECT
public:
    explicit ServerPanelView(QWidget* parent = nullptr);

    // What the sign-in and home pages show right now (tests read it).
    QString statusText() const;
    bool showsSignIn() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSignInPage();
    QWidget* buildHomePage();
    void refresh();
    void fetchQRCodeIfSignedOut();

    QStackedWidget* pages_ = nullptr;
    // Sign-in page.
    QLabel* qrImage_ = nullptr;
    QLabel* signInStatus_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    // Home page.
    QLabel* userName_ = nullptr;
    QLabel* connection_ = nullptr;
    QLabel* connectionHint_ = nullptr;
    QLabel* address_ = nullptr;
    QString shownPayload_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
