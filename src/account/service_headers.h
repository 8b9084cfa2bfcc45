#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tn {

// The headers every service request carries ("x-zq-global-region", "x-zq-global-app-version",
// "x-zq-global-language"), set the same way on the API calls and on the gateway's upgrade request.
namespace ServiceHeaders {

inline constexpr const char* Region = "x-zq-global-region";
inline constexpr const char* AppVersion = "x-zq-global-app-version";
inline constexpr const char* Language = "x-zq-global-language";

// "CFBundleShortVersionString" of the bundle information when it is a string, else "0.0.1".
QString appVersion(const QVariantMap& bundleInfo);

// Only the first preferred localization counts: the first of zh-Hans, en, fr, de, es, it that it
// begins with, else "en" (also for an empty list).
QString languageCode(const QStringList& preferredLocalizations);

// The user's languages as localization names, most preferred first. Simplified Chinese (zh-CN,
// zh-SG, zh-Hans…) is reported as "zh-Hans" and traditional Chinese (zh-TW, zh-HK, zh-MO, zh-Hant…)
// as "zh-Hant", the way the platform names its localizations; other entries pass unchanged.
QStringList localizationNames(const QStringList& uiLanguages);
// localizationNames() of the system locale's UI languages.
QStringList systemPreferredLocalizations();

// The region stored under "Tarnovelle.auth.region", empty when none is stored.
QString storedRegion();
// "x-zq-global-region": sent with an empty value, not left out, when the region is empty.
void setRegion(QNetworkRequest& request, const QString& region);
// "x-zq-global-app-version" and "x-zq-global-language" (languageCode of the localizations; an empty
// function counts as an empty list).
void setAppVersionAndLanguage(QNetworkRequest& request, const QString& appVersion,
                              const std::function<QStringList()>& preferredLocalizations);

} // namespace ServiceHeaders
} // namespace tn
