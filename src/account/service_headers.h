#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tn {

// Values of the common headers every service request carries ("x-zq-global-app-version",
// "x-zq-global-language"). The gateway request uses the same values.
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

} // namespace ServiceHeaders
} // namespace tn
