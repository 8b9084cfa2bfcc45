#pragma once

#include <QString>
#include <QVariantMap>

namespace tn {

// The application's information dictionary ("CFBundleDisplayName", "CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion"), filled from the build.
QVariantMap bundleInfo();

// "CFBundleDisplayName" when it is a string (even empty), else "CFBundleName" when it is a string,
// else "Tarnovelle".
QString appDisplayName(const QVariantMap& info);
// "CFBundleShortVersionString" / "CFBundleVersion" when strings, else "-".
QString appShortVersion(const QVariantMap& info);
QString appBuildVersion(const QVariantMap& info);

} // namespace tn
