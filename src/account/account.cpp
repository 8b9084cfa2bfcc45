/*
 * Builds the account subsystem in dependency order: the service client, then the session over it,
 * then the QR sign-in flow over both. All three are children of this object, and the stored
 * sign-in is restored at once.
 */
#include "account/account.h"

namespace tn {

Account::Account(AccountHost& host, Config config, std::shared_ptr<GatewayControl> gateway, QObject* parent)
    : QObject(parent)
    , host_(host)
    , service_(new ServiceClient(std::move(config.service), this))
    , session_(new AccountSession(*service_, host, std::move(gateway), config.addressReports, this))
    , signIn_(new QRSignInFlow(*service_, *session_, host, config.timing, this))
{
    session_->restore();
}

Account::~Account() = default;

} // namespace tn
