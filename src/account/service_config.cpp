/*
 * Decides which service origin requests go to and derives the gateway URL from it. baseUrl prefers
 * the environment override, falls back to the built-in origin, and returns an empty QUrl when both
 * fail validation. validateOrigin is the one check both pass through. It accepts only a scheme, a
 * host and an optional port: https for any host, http only for loopback hosts.
 */
#include "account/service_config.h"

#include "account/log_categories.h"
#include "core/app_info_generated.h"
#include "core/app_logger.h"
#include "net/system_proxy.h"

namespace tn {

QString ServiceConfig::compiledInOrigin()
{
    return QStringLiteral(TARNOVELLE_DEFAULT_SERVICE_URL);
}

Result<QUrl> ServiceConfig::validateOrigin(const QString& text)
{
    const auto refuse = [&](const QString& why) {
        return AppError::make(QStringLiteral("URL"), -1, QStringLiteral("服务地址不可用（") + why + QStringLiteral("）：") + text);
    };
    // Whitespace is trimmed first. StrictMode refuses malformed input rather than correcting it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return refuse(QStringLiteral("不是有效的地址"));
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
        return refuse(QStringLiteral("只能是协议、主机和端口"));
    }
    // The scheme is compared in lowercase and stored that way.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        // fine
    } else if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(url.host())) {
            return refuse(QStringLiteral("http 仅限本机回环地址"));
        }
    } else {
        return refuse(QStringLiteral("协议必须是 https"));
    }
    // Rebuilt from its parts, so a trailing "/" is dropped. An absent port stays unset.
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

QUrl ServiceConfig::baseUrl()
{
    const QString override = qEnvironmentVariable(EnvironmentVariable);
    // An empty variable is treated like an unset one.
    if (!override.isEmpty()) {
        auto checked = validateOrigin(override);
        if (checked) {
            return checked.value();
        }
        // A bad override is logged and the built-in origin is used instead, so startup goes on.
        logWarn(LogCategory::Auth, checked.error().description + QStringLiteral("，改用内置地址"));
    }
    auto builtIn = validateOrigin(compiledInOrigin());
    if (builtIn) {
        return builtIn.value();
    }
    // A build configured with an unusable origin: every request then fails with a clear error.
    logError(LogCategory::Auth, builtIn.error().description);
    return {};
}

QUrl ServiceConfig::gatewayUrl(const QUrl& origin)
{
    QUrl url = origin;
    url.setScheme(origin.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(QStringLiteral("/api/qxgateway/ws"));
    return url;
}

} // namespace tn
