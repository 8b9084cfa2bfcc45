#pragma once

#include "account/account_host.h"
#include "account/account_session.h"
#include "account/qr_sign_in.h"
#include "account/service_client.h"

#include <QObject>

#include <memory>

namespace tn {

// The account subsystem put together: the service client, the published sign-in state, the QR sign-in
// flow and the account session, over one host (the LAN side) and one gateway. Main thread only.
class Account : public QObject {
    Q_OBJECT
public:
    struct Config {
        ServiceClientConfig service;
        SignInTiming timing;
        AddressReportPacing addressReports;
    };
    // The service client's defaults and the production timing.
    static Config defaultConfig() { return {ServiceClient::defaultConfig(), SignInTiming{}, AddressReportPacing{}}; }

    // Restores the stored account at once (the host's isLoggedIn follows the stored token).
    Account(AccountHost& host, Config config, std::shared_ptr<GatewayControl> gateway = nullptr,
            QObject* parent = nullptr);
    ~Account() override;

    ServiceClient& service() { return *service_; }
    AccountState& state() { return host_.state(); }
    QRSignInFlow& signIn() { return *signIn_; }
    AccountSession& session() { return *session_; }
    AccountHost& host() { return host_; }

private:
    AccountHost& host_;
    ServiceClient* service_;
    AccountSession* session_;
    QRSignInFlow* signIn_;
};

} // namespace tn
