/*
 * Shows either a QR sign-in page or a home page, stacked, chosen by whether the user is logged in.
 * The constructor builds both pages and subscribes refresh to every observable that refresh reads,
 * on the main thread. refresh recomputes every text, button and the QR image from current values.
 * A new QR code is requested when the view becomes visible or the user signs out, and only if none
 * is held or pending. shownPayload_ remembers the rendered payload so the image is redrawn only
 * when it changes.
 */
#include "ui/server_panel_view.h"

#include "account/gateway_web_socket_client.h"
#include "account/qr_image.h"
#include "app/server_controller.h"
#include "core/localize.h"
#include "net/network_monitor.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tn {

namespace {

// The QR label is 220 px square; its pixmap is scaled to 208 px, leaving 6 px inside the rounded
// border.
constexpr int kQRSide = 220;

QLabel* makeLabel(const QString& text, QWidget* parent, int pointDelta = 0, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(font.pointSize() + pointDelta);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

QLabel* makeHint(const QString& text, QWidget* parent)
{
    // Hints are one point below the default and grey through a style sheet.
    QLabel* label = makeLabel(text, parent, -1);
    label->setStyleSheet(QStringLiteral("color: #6b6b6b;"));
    return label;
}

} // namespace

ServerPanelView::ServerPanelView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , deps_(dependencies)
    , pages_(new QStackedWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->addWidget(pages_);
    // Page order matters: sign-in must be index 0 and home index 1, as refresh and showsSignIn
    // switch by index.
    pages_->addWidget(buildSignInPage());
    pages_->addWidget(buildHomePage());

    auto& server = deps_.server;
    auto& gateway = deps_.gateway;
    // Generic lambda ignoring its argument, so one callable serves observables of any value type.
    const auto refreshLater = [this](const auto&) { refresh(); };
    subscriptions_.push_back(server.isLoggedIn.subscribeChanges(
        [this](const bool& loggedIn) {
            // On sign-out a code is requested before refresh, so the sign-in page can immediately
            // show the fetching state.
            if (!loggedIn) {
                fetchQRCodeIfSignedOut();
            }
            refresh();
        },
        Delivery::MainThread));
    for (Observable<bool>* flag : {&server.isClientConnected, &server.isFetchingQRCode, &server.isLoggingIn,
                                   &server.shouldShowFetchQRButton, &server.shouldShowQRCancelButton,
                                   &gateway.connectedFlag(), &gateway.phoneOnlineFlag(),
                                   &deps_.network.isReachable}) {
        subscriptions_.push_back(flag->subscribeChanges(refreshLater, Delivery::MainThread));
    }
    subscriptions_.push_back(server.qrCodePayload.subscribeChanges(refreshLater, Delivery::MainThread));
    subscriptions_.push_back(server.qrTicketStatus.subscribeChanges(refreshLater, Delivery::MainThread));
    subscriptions_.push_back(server.ipAddress.subscribeChanges(refreshLater, Delivery::MainThread));
    subscriptions_.push_back(server.port.subscribeChanges(refreshLater, Delivery::MainThread));
    subscriptions_.push_back(server.savedUserNickname.subscribeChanges(refreshLater, Delivery::MainThread));
    // Brings the view in line with current values before any change arrives.
    refresh();
}

QWidget* ServerPanelView::buildSignInPage()
{
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(makeLabel(L("扫码登录Orvik Pallinor"), page, 6, true));
    layout->addSpacing(16);

    qrImage_ = new QLabel(page);
    qrImage_->setObjectName(QStringLiteral("qrImage"));
    qrImage_->setFixedSize(kQRSide, kQRSide);
    qrImage_->setAlignment(Qt::AlignCenter);
    qrImage_->setStyleSheet(QStringLiteral("background: white; border: 1px solid palette(midlight); border-radius: 8px;"));
    layout->addWidget(qrImage_, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    signInStatus_ = makeLabel(QString(), page, 1);
    layout->addWidget(signInStatus_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    refreshButton_ = new QPushButton(L("刷新"), page);
    cancelButton_ = new QPushButton(L("取消"), page);
    buttons->addWidget(refreshButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();

    connect(refreshButton_, &QPushButton::clicked, this, [this] { deps_.server.account().signIn().fetchQRCode(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { deps_.server.account().signIn().cancelQRCode(); });
    return page;
}

QWidget* ServerPanelView::buildHomePage()
{
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    userName_ = makeLabel(QString(), page, 4, true);
    layout->addWidget(userName_);
    layout->addSpacing(12);
    connection_ = makeLabel(QString(), page, 2);
    layout->addWidget(connection_);
    connectionHint_ = makeHint(QString(), page);
    layout->addWidget(connectionHint_);
    layout->addSpacing(20);
    for (const char* tip : {"复制一段文案，然后直接问Orvik", "选中一段文案，然后直接问Orvik", "截一张图，然后直接问Orvik",
                            "拖动一个文件，然后直接问Orvik"}) {
        layout->addWidget(makeLabel(L(tip), page));
    }
    layout->addSpacing(20);
    layout->addWidget(makeHint(L("手机和电脑在同一局域网络下，通讯会更快捷"), page));
    layout->addWidget(makeHint(L("如果通讯断开，请检查手机与电脑是否登录相同账号"), page));
    address_ = makeHint(QString(), page);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(address_);
    layout->addStretch();

    auto* logout = new QPushButton(L("退出登录"), page);
    layout->addWidget(logout, 0, Qt::AlignHCenter);
    connect(logout, &QPushButton::clicked, this, [this] { deps_.server.account().session().logout(); });
    return page;
}

void ServerPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reopening the hidden window signs the user in afresh by requesting a code if needed.
    fetchQRCodeIfSignedOut();
}

void ServerPanelView::fetchQRCodeIfSignedOut()
{
    auto& server = deps_.server;
    // All four conditions guard against duplicate requests. The view must be visible, the user
    // signed out, no fetch running and no code already held.
    if (isVisible() && !server.isLoggedIn.get() && !server.isFetchingQRCode.get() && !server.qrCodePayload.get()) {
        server.account().signIn().fetchQRCode();
    }
}

bool ServerPanelView::showsSignIn() const
{
    return pages_->currentIndex() == 0;
}

QString ServerPanelView::statusText() const
{
    return showsSignIn() ? signInStatus_->text() : connection_->text();
}

void ServerPanelView::refresh()
{
    auto& server = deps_.server;
    auto& gateway = deps_.gateway;
    const bool reachable = deps_.network.isReachable.get();

    if (!server.isLoggedIn.get()) {
        pages_->setCurrentIndex(0);
        const std::optional<QString> payload = server.qrCodePayload.get();
        // The image is re-rendered only for a new payload and cleared when none is held. Fast
        // transformation keeps the QR modules' edges hard instead of smoothing them.
        if (payload && *payload != shownPayload_) {
            shownPayload_ = *payload;
            const QImage image = renderQRImage(*payload, 6, 2);
            qrImage_->setPixmap(QPixmap::fromImage(image).scaled(kQRSide - 12, kQRSide - 12, Qt::KeepAspectRatio,
                                                                 Qt::FastTransformation));
        } else if (!payload) {
            shownPayload_.clear();
            qrImage_->clear();
        }
        QString status;
        // The first matching case wins, in this order: no network, then logging in, then scanned
        // awaiting confirmation, then fetching, then the instructions. For example, a scanned
        // ticket while a fetch is still running shows the confirmation prompt.
        if (!reachable) {
            status = L("网络不可用");
        } else if (server.isLoggingIn.get()) {
            status = L("登录中...");
        } else if (server.qrTicketStatus.get() == QRTicketStatus::Scanned) {
            status = L("请在App端确认登录");
        } else if (server.isFetchingQRCode.get()) {
            status = L("刷新中...");
        } else {
            status = L("打开手机app Orvik pallinor扫码登录，") + L("同步电脑信息给Orvik");
        }
        signInStatus_->setText(status);
        // The refresh button also appears whenever no code is held, so a code can always be
        // requested. While fetching it is disabled and relabelled.
        refreshButton_->setVisible(server.shouldShowFetchQRButton.get() || !payload);
        refreshButton_->setEnabled(!server.isFetchingQRCode.get());
        refreshButton_->setText(server.isFetchingQRCode.get() ? L("刷新中...") : L("刷新"));
        cancelButton_->setVisible(server.shouldShowQRCancelButton.get());
        return;
    }

    pages_->setCurrentIndex(1);
    userName_->setText(server.savedUserNickname.get());
    // An empty nickname hides the label rather than leaving a blank line.
    userName_->setVisible(!server.savedUserNickname.get().isEmpty());
    // The LAN connection takes precedence over the gateway. The gateway counts only when it is
    // connected and the phone is online; otherwise the disconnected text gets a wake-up hint.
    if (!reachable) {
        connection_->setText(L("网络不可用"));
        connectionHint_->clear();
    } else if (server.isClientConnected.get()) {
        connection_->setText(L("使用局域网与手机信息同步中..."));
        connectionHint_->clear();
    } else if (gateway.isConnected() && gateway.isPhoneOnline()) {
        connection_->setText(L("使用网络与手机信息同步中..."));
        connectionHint_->clear();
    } else {
        connection_->setText(L("已断开与手机的通讯"));
        connectionHint_->setText(L("手机端唤醒Orvik后将自动建立通讯"));
    }
    const QString ip = server.ipAddress.get();
    // The address shows as ip:port, and an empty IP leaves the label blank.
    address_->setText(ip.isEmpty() ? QString() : ip + QLatin1Char(':') + QString::number(server.port.get()));
}

} // namespace tn
