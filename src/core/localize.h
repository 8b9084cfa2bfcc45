#pragma once

#include <QString>

namespace tn {

// User-facing texts are looked up by their Chinese text (the translation context "Tarnovelle").
QString L(const char* key);
// Looks up a format key and fills its "%@" placeholders in order.
QString Lf(const char* key, const QString& arg);
QString Lf(const char* key, const QString& arg1, const QString& arg2);

} // namespace tn
