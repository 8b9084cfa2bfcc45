/*
 * Gives the machine's display name: the pretty host name from /etc/machine-info when it is set
 * there, otherwise the system host name.
 */
#include "platform/host_info.h"

#include <QFile>
#include <QSysInfo>

namespace tn {

namespace {

// PRETTY_HOSTNAME from /etc/machine-info (systemd's place for the name the user chose).
QString prettyHostName()
{
    QFile file(QStringLiteral("/etc/machine-info"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) {
            continue;
        }
        // 16 is the length of "PRETTY_HOSTNAME="; one matching pair of quotes is stripped, so "My
        // PC" in quotes becomes My PC, while a lone quote is kept.
        QString value = line.mid(16).trimmed();
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        // The first assignment wins, even an empty one.
        return value;
    }
    return {};
}

} // namespace

QString HostInfo::localizedName()
{
    const QString pretty = prettyHostName();
    if (!pretty.isEmpty()) {
        return pretty;
    }
    return QSysInfo::machineHostName();
}

} // namespace tn
