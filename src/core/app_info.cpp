/*
 * Supplies the application's information dictionary from build-time macros and reads the display
 * name and versions from such a dictionary. It falls back whenever a key is missing or holds a
 * value that is not a string.
 */
#include "core/app_info.h"

#include "core/app_info_generated.h"

namespace tn {

namespace {
QString stringOr(const QVariantMap& info, const char* key, const QString& fallback)
{
    const QVariant v = info.value(QString::fromLatin1(key));
    // Only a value of string type counts. A number under the key, or an absent key (an invalid
    // QVariant), yields the fallback.
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}
} // namespace

QVariantMap bundleInfo()
{
    return {
        {QStringLiteral("CFBundleDisplayName"), QStringLiteral(TARNOVELLE_DISPLAY_NAME)},
        {QStringLiteral("CFBundleName"), QStringLiteral(TARNOVELLE_BUNDLE_NAME)},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(TARNOVELLE_SHORT_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(TARNOVELLE_BUILD_VERSION)},
    };
}

QString appDisplayName(const QVariantMap& info)
{
    return stringOr(info, "CFBundleDisplayName", stringOr(info, "CFBundleName", QStringLiteral("Tarnovelle")));
}

QString appShortVersion(const QVariantMap& info)
{
    return stringOr(info, "CFBundleShortVersionString", QStringLiteral("-"));
}

QString appBuildVersion(const QVariantMap& info)
{
    return stringOr(info, "CFBundleVersion", QStringLiteral("-"));
}

} // namespace tn
