#include "ui/server_panel_view.h"

#include "core/localize.h"
#include "lan/server_controller.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tn {

ServerPanelView::ServerPanelView(QWidget* parent)
    : QWidget(parent)
    , status_(new QLabel(this))
    , address_(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Tarnovelle"), this);
    QFont big = title->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    status_->setAlignment(Qt::AlignCenter);
    address_->setAlignment(Qt::AlignCenter);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(status_);
    layout->addWidget(address_);
    layout->addStretch();

    auto& server = ServerController::shared();
    subscriptions_.push_back(server.state.subscribe([this](const auto&) { refresh(); }, Delivery::MainThread));
    subscriptions_.push_back(server.isClientConnected.subscribe([this](const auto&) { refresh(); }, Delivery::MainThread));
    subscriptions_.push_back(server.ipAddress.subscribe([this](const auto&) { refresh(); }, Delivery::MainThread));
    subscriptions_.push_back(server.port.subscribe([this](const auto&) { refresh(); }, Delivery::MainThread));
    refresh();
}

void ServerPanelView::refresh()
{
    auto& server = ServerController::shared();
    status_->setText(server.isClientConnected.get() ? L("手机已连接") : L("等待手机连接"));
    address_->setText(server.ipAddress.get() + QLatin1Char(':') + QString::number(server.port.get()));
}

} // namespace tn
