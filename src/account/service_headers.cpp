#include "account/service_headers.h"

#include "core/settings_keys.h"
#include "core/settings_store.h"

#include <QLocale>

namespace tn::ServiceHeaders {

QString appVersion(const QVariantMap& bundleInfo)
{
    const QVariant v = bundleInfo.value(QStringLiteral("CFBundleShortVersionString"));
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("0.0.1");
}

QString languageCode(const QStringList& preferredLocalizations)
{
    if (preferredLocalizations.isEmpty()) {
        return QStringLiteral("en");
    }
    const QString& first = preferredLocalizations.first();
    for (const char* code : {"zh-Hans", "en", "fr", "de", "es", "it"}) {
        if (first.startsWith(QLatin1String(code))) {
            return QString::fromLatin1(code);
        }
    }
    return QStringLiteral("en");
}

QStringList localizationNames(const QStringList& uiLanguages)
{
    QStringList out;
    for (QString name : uiLanguages) {
        name.replace(QLatin1Char('_'), QLatin1Char('-'));
        const QString lower = name.toLower();
        if (lower == QLatin1String("zh") || lower.startsWith(QLatin1String("zh-hans")) || lower == QLatin1String("zh-cn")
            || lower == QLatin1String("zh-sg")) {
            out << QStringLiteral("zh-Hans");
        } else if (lower.startsWith(QLatin1String("zh-hant")) || lower == QLatin1String("zh-tw")
                   || lower == QLatin1String("zh-hk") || lower == QLatin1String("zh-mo")) {
            out << QStringLiteral("zh-Hant");
        } else {
            out << name;
        }
    }
    return out;
}

QStringList systemPreferredLocalizations()
{
    return localizationNames(QLocale::system().uiLanguages());
}

QString storedRegion()
{
    return Settings::Region.stored().value_or(QString());
}

void setRegion(QNetworkRequest& request, const QString& region)
{
    // A null value would drop the header.
    const QByteArray value = region.toUtf8();
    request.setRawHeader(Region, value.isNull() ? QByteArray("") : value);
}

void setAppVersionAndLanguage(QNetworkRequest& request, const QString& appVersion,
                              const std::function<QStringList()>& preferredLocalizations)
{
    request.setRawHeader(AppVersion, appVersion.toUtf8());
    const QStringList languages = preferredLocalizations ? preferredLocalizations() : QStringList();
    request.setRawHeader(Language, languageCode(languages).toUtf8());
}

} // namespace tn::ServiceHeaders
