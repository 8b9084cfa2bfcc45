/*
 * Builds POSIX-domain errors from errno values and sorts errors into kinds by looking at their
 * domain and code, then their chain of underlying errors, then their lowercased text. Callers can
 * then tell a taken port or a shortage of descriptors from other failures.
 */
#include "core/app_error.h"

#include <cerrno>
#include <cstring>

namespace tn {

AppError AppError::fromErrno(int err, const QString& context)
{
    // strerror gives the system's message in the locale's encoding, hence fromLocal8Bit. A
    // non-empty context is put in front with a colon, e.g. "bind: " followed by the system text.
    QString text = QString::fromLocal8Bit(std::strerror(err));
    if (!context.isEmpty()) {
        text = context + QStringLiteral(": ") + text;
    }
    return make(QStringLiteral("NSPOSIXErrorDomain"), err, text);
}

bool isAddressInUse(const AppError& error)
{
    if (error.domain == QLatin1String("NSPOSIXErrorDomain") && (error.code == 48 || error.code == 98)) {
        return true;
    }
    // When an underlying error exists its answer is final, and this error's own text is not
    // searched.
    if (error.underlying) {
        return isAddressInUse(*error.underlying);
    }
    const QString text = (error.description + QLatin1Char(' ') + error.debugDescription).toLower();
    for (const char* words : {"address already in use", "eaddrinuse", "errno: 48", "errno: 98", "errno=48", "errno=98"}) {
        if (text.contains(QLatin1String(words))) {
            return true;
        }
    }
    // Last resort: any text that mentions both "bind" and "in use".
    return text.contains(QLatin1String("bind")) && text.contains(QLatin1String("in use"));
}

bool isOutOfDescriptors(const AppError& error)
{
    if (error.domain == QLatin1String("NSPOSIXErrorDomain") && (error.code == EMFILE || error.code == ENFILE || error.code == ENOMEM)) {
        return true;
    }
    // Unlike isAddressInUse, a negative answer from the underlying error still lets this error's
    // own text decide.
    if (error.underlying && isOutOfDescriptors(*error.underlying)) {
        return true;
    }
    const QString text = (error.description + QLatin1Char(' ') + error.debugDescription).toLower();
    for (const char* words : {"too many open files", "out of resources", "cannot allocate memory"}) {
        if (text.contains(QLatin1String(words))) {
            return true;
        }
    }
    return false;
}

} // namespace tn
