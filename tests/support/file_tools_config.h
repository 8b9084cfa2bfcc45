#pragma once

#include "cloud/file_tools.h"
#include "core/durations.h"

#include <QStringList>
#include <QUrl>

namespace tn::test {

// File tools whose service calls go to the fake service at baseUrl and give up after requestTimeout; part
// URLs are told apart by the usual OSS and Azure host names.
inline FileToolsConfig fileToolsConfigFor(const QString& baseUrl, Ms requestTimeout)
{
    FileToolsConfig c;
    c.serviceConfig = [baseUrl, requestTimeout] {
        ServiceClient::Config s;
        s.baseUrl = QUrl(baseUrl);
        s.appVersion = QStringLiteral("1.0.0");
        s.preferredLocalizations = [] { return QStringList{QStringLiteral("zh-Hans")}; };
        s.http.transferTimeout = requestTimeout;
        return s;
    };
    c.ossDomain = QStringLiteral("aliyuncs.com");
    c.blobHostSuffix = QStringLiteral("blob.core.windows.net");
    return c;
}

} // namespace tn::test
