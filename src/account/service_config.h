#pragma once

#include "core/app_error.h"

#include <QString>
#include <QUrl>

namespace tn {

// Where the service API lives: one HTTPS origin compiled into the application, which the environment
// variable TARNOVELLE_SERVICE_URL may replace at run time. Plain http is accepted only for loopback
// hosts (the local dev service and tests); any other origin must be https, verified as usual.
class ServiceConfig {
public:
    static constexpr const char* EnvironmentVariable = "TARNOVELLE_SERVICE_URL";

    // The compiled-in origin (the CMake cache variable TARNOVELLE_SERVICE_URL).
    static QString compiledInOrigin();

    // The origin in effect: the environment's when set and acceptable, else the compiled-in one.
    // A refused override is logged once per call with the reason.
    static QUrl baseUrl();

    // The rule itself: an origin (scheme, host, optional port, no path beyond "/", no query, no
    // credentials) that is https, or http on a loopback host.
    static Result<QUrl> validateOrigin(const QString& text);
    // The gateway's WebSocket address for an origin: wss for https, ws for http, path "/api/qxgateway/ws".
    static QUrl gatewayUrl(const QUrl& origin);
};

} // namespace tn
