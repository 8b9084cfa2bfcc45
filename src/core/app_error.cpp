#include "core/app_error.h"

#include <cstring>

namespace tn {

AppError AppError::fromErrno(int err, const QString& context)
{
    QString text = QString::fromLocal8Bit(std::strerror(err));
    if (!context.isEmpty()) {
        text = context + QStringLiteral(": ") + text;
    }
    return make(QStringLiteral("NSPOSIXErrorDomain"), err, text);
}

} // namespace tn
