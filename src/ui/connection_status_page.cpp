/*
 * Shows a column of labels describing the connection to the phone, and refreshes all of them
 * whenever any of seven observables changes. Every subscription is delivered on the main thread
 * and guarded by a QPointer, so a refresh never reaches a destroyed page. The constructor calls
 * refresh once, so the labels are filled before the first change arrives.
 */
#include "ui/connection_status_page.h"

#include "core/localize.h"
#include "ui/ui_style.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tn {

namespace {

const QColor kGrey(0x8e, 0x8e, 0x93);

// Every text on the page wraps, so a long localized line grows the column downward instead of
// widening it.
QLabel* label(const QString& text, const QFont& font, QWidget* parent, const QColor& color = QColor())
{
    QLabel* l = UiStyle::plainLabel(text, font, color, parent);
    l->setWordWrap(true);
    return l;
}

} // namespace

ConnectionStatusPage::ConnectionStatusPage(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , deps_(dependencies)
    , user_(label(QString(), UiStyle::font(20, QFont::DemiBold), this))
    , status_(label(QString(), UiStyle::font(16, QFont::Medium), this))
    , hint_(label(QString(), UiStyle::font(13), this, kGrey))
    , address_(label(QString(), UiStyle::font(13), this, kGrey))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 32);
    column->setSpacing(6);
    column->addStretch(1);
    column->addWidget(user_);
    column->addSpacing(14);
    column->addWidget(status_);
    column->addWidget(hint_);
    column->addSpacing(28);
    for (const char* tip : {"复制一段文案，然后直接问Orvik", "选中一段文案，然后直接问Orvik", "截一张图，然后直接问Orvik",
                            "拖动一个文件，然后直接问Orvik"}) {
        column->addWidget(label(L(tip), UiStyle::font(14), this));
    }
    column->addSpacing(28);
    column->addWidget(label(L("手机和电脑在同一局域网络下，通讯会更快捷"), UiStyle::font(13), this, kGrey));
    column->addWidget(label(L("如果通讯断开，请检查手机与电脑是否登录相同账号"), UiStyle::font(13), this, kGrey));
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(address_);
    column->addStretch(1);

    QPointer<ConnectionStatusPage> self(this);
    // A generic lambda, so one handler serves the bool, QString and int observables; the new value
    // is ignored and everything is read again.
    const auto refreshLater = [self](const auto&) {
        if (self) {
            self->refresh();
        }
    };
    for (Observable<bool>* flag : {&deps_.isClientConnected, &deps_.gatewayConnected, &deps_.phoneOnline, &deps_.isReachable}) {
        subscriptions_.push_back(flag->subscribeChanges(refreshLater, Delivery::MainThread));
    }
    subscriptions_.push_back(deps_.nickname.subscribeChanges(refreshLater, Delivery::MainThread));
    subscriptions_.push_back(deps_.ipAddress.subscribeChanges(refreshLater, Delivery::MainThread));
    subscriptions_.push_back(deps_.port.subscribeChanges(refreshLater, Delivery::MainThread));
    refresh();
}

QString ConnectionStatusPage::statusText() const
{
    return status_->text();
}

void ConnectionStatusPage::refresh()
{
    user_->setText(deps_.nickname.get());
    // An empty nickname hides the user line.
    user_->setVisible(!deps_.nickname.get().isEmpty());
    // Precedence: no network wins, then a local-network client, then the gateway with the phone
    // online. Any other mix, e.g. gateway connected but phone offline, shows the disconnected text
    // with a hint.
    if (!deps_.isReachable.get()) {
        status_->setText(L("网络不可用"));
        hint_->clear();
    } else if (deps_.isClientConnected.get()) {
        status_->setText(L("使用局域网与手机信息同步中..."));
        hint_->clear();
    } else if (deps_.gatewayConnected.get() && deps_.phoneOnline.get()) {
        status_->setText(L("使用网络与手机信息同步中..."));
        hint_->clear();
    } else {
        status_->setText(L("已断开与手机的通讯"));
        hint_->setText(L("手机端唤醒Orvik后将自动建立通讯"));
    }
    // The hint is hidden whenever the branch above cleared it.
    hint_->setVisible(!hint_->text().isEmpty());
    const QString ip = deps_.ipAddress.get();
    address_->setText(ip.isEmpty() ? QString() : L("本机地址：") + ip + QLatin1Char(':') + QString::number(deps_.port.get()));
}

} // namespace tn
