/*
 * Looks up user-facing texts in the Tarnovelle translation context and fills "%@" placeholders
 * from left to right.
 */
#include "core/localize.h"

#include <QCoreApplication>

namespace tn {

QString L(const char* key)
{
    return QCoreApplication::translate("Tarnovelle", key);
}

namespace {
QString fill(QString format, std::initializer_list<QString> args)
{
    qsizetype from = 0;
    for (const QString& arg : args) {
        // The search resumes after the inserted text, so a "%@" inside an argument is never
        // filled. Extra arguments are ignored, and extra placeholders stay as they are.
        const qsizetype at = format.indexOf(QLatin1String("%@"), from);
        if (at < 0) {
            break;
        }
        format.replace(at, 2, arg);
        from = at + arg.size();
    }
    return format;
}
} // namespace

QString Lf(const char* key, const QString& arg)
{
    return fill(L(key), {arg});
}

QString Lf(const char* key, const QString& arg1, const QString& arg2)
{
    return fill(L(key), {arg1, arg2});
}

} // namespace tn
