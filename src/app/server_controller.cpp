#include "app/server_controller.h"

#include "account/gateway_web_socket_client.h"
#include "lan/web_socket_server_service.h"

namespace tn {

ServerControllerAccountHost::ServerControllerAccountHost(ServerController& c)
    : controller_(c)
    , state_{c.isFetchingQRCode,        c.qrCodePayload,           c.qrTicketStatus,         c.qrScannedAvatarURL,
             c.qrScannedNickname,       c.shouldShowQRCancelButton, c.shouldShowFetchQRButton, c.qrStatusRefreshTick,
             c.qrStatusRefreshCountdown, c.isCancellingQRCode,     c.isExchangingToken,      c.isNetErrorMessage,
             c.isLoggedIn,              c.runtimeAlertMessage,     c.savedUserNickname,      c.savedUserAvatarURL,
             c.isFetchingUser,          c.forceLogoutMessageKey,   c.isForceLoggedOut,       c.latestTicketId,
             c.latestAuthToken}
{
}

void ServerControllerAccountHost::disconnectClient()
{
    controller_.webSocketService().disconnectClient();
}

ServerControllerAccount::ServerControllerAccount(ServerController& controller, Account::Config config,
                                                 std::shared_ptr<GatewayControl> gateway)
    : controller_(controller)
    , host_(controller)
    , account_(std::make_unique<Account>(host_, std::move(config), std::move(gateway)))
{
    Account* account = account_.get();
    controller_.accountHooks.reportDesktopAttributes = [account](ServerController&, const std::optional<QString>& text) {
        account->session().reportDesktopAttributes(text);
    };
    controller_.accountHooks.connectGateway = [account](ServerController&) { account->session().gateway().connect(); };
}

ServerControllerAccount::~ServerControllerAccount()
{
    controller_.accountHooks = {};
}

ServerControllerAccount& ServerControllerAccount::shared()
{
    // Never released: its network objects must not be torn down after the application object.
    static ServerControllerAccount* installed =
        new ServerControllerAccount(ServerController::shared(), Account::defaultConfig(), GatewayWebSocketClient::shared());
    return *installed;
}

Account& Account::shared()
{
    return ServerControllerAccount::shared().account();
}

} // namespace tn
