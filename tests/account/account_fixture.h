#pragma once

#include "account/account.h"
#include "account/network_event_logger.h"
#include "account/service_client.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/fake_account_host.h"
#include "support/fake_service.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QMutex>

#include <memory>
#include <optional>
#include <ostream>

namespace tn::test {

// Collects the value a service callback delivers.
template <typename T>
struct Await {
    std::optional<Result<T>> result;

    std::function<void(Result<T>)> callback()
    {
        return [this](Result<T> r) { result.emplace(std::move(r)); };
    }
    bool wait(int timeoutMs = 5000)
    {
        return waitFor([this] { return result.has_value(); }, timeoutMs);
    }
    const Result<T>& get() const { return *result; }
};

// A fresh settings store per test, the fake service on loopback, and the request logger's output kept.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = SettingsStore::installShared(SettingsStore::inMemory());
        ASSERT_TRUE(fake.listen());
        logger = std::make_shared<NetworkEventLogger>([this](const QByteArray& block) {
            QMutexLocker lock(&stdoutMutex_);
            printed += block;
        });
    }
    void TearDown() override
    {
        // The logger prints on a queue of its own into members that go before it does.
        logger->drain();
        SettingsStore::installShared(previous_);
    }

    ServiceClient::Config serviceConfig(Ms timeout = Ms{5000})
    {
        ServiceClient::Config config;
        config.baseUrl = QUrl(fake.baseUrl());
        config.appVersion = QStringLiteral("1.2.3");
        config.preferredLocalizations = [] { return QStringList{QStringLiteral("zh-Hans-CN")}; };
        config.http.transferTimeout = timeout;
        config.monitor = logger;
        return config;
    }

    QByteArray printedText()
    {
        logger->drain();
        QMutexLocker lock(&stdoutMutex_);
        return printed;
    }

    static void storeToken(const QString& token)
    {
        SecretStore::shared().write(Settings::AccessToken.key(), token);
    }
    static std::optional<QString> setting(const SettingValue<QString>& value) { return value.stored(); }

    FakeService fake;
    std::shared_ptr<NetworkEventLogger> logger;
    QByteArray printed;

private:
    QMutex stdoutMutex_;
    std::shared_ptr<SettingsStore> previous_;
};

} // namespace tn::test

namespace tn::test {

// The account subsystem over a fake LAN side and a fake gateway, with the sign-in poll at test speed.
class AccountTest : public ServiceTest {
protected:
    static SignInTiming fastTiming(Ms expiry = Ms{60000})
    {
        return SignInTiming{Ms{40}, Ms{2}, expiry};
    }
    // Address reports a few milliseconds apart.
    static AddressReportPacing fastReports() { return AddressReportPacing{Ms{5}, nullptr}; }

    Account& makeAccount(SignInTiming timing = fastTiming())
    {
        account = std::make_unique<Account>(host, Account::Config{serviceConfig(), timing, fastReports()}, gateway);
        return *account;
    }
    AccountState& state() { return host.state(); }
    AccountSession& session() { return account->session(); }
    QRSignInFlow& flow() { return account->signIn(); }

    // Signs in through the whole QR flow against the fake service.
    void signInThroughQR()
    {
        flow().fetchQRCode();
        ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Pending; }));
        ASSERT_TRUE(fake.confirmTicket());
        ASSERT_TRUE(waitFor([&] { return state().isLoggedIn.get(); }));
    }

    FakeAccountHost host;
    std::shared_ptr<FakeGateway> gateway = std::make_shared<FakeGateway>();
    std::unique_ptr<Account> account;
};

} // namespace tn::test
