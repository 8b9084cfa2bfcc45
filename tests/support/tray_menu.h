#pragma once

// A tray host's view of a tray item on the session bus: the registered items, the exported menu
// (com.canonical.dbusmenu) and clicks on its entries, as a desktop's tray shows and uses them.

#include "support/wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace tn::test {

struct MenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;
};

inline MenuNode readMenuNode(const QDBusArgument& argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readMenuNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Calls without blocking the thread, which may be the one that serves the exported item.
inline QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& call)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, 5000));
    waitFor([&] { return watcher.isFinished(); }, 6000);
    return watcher.reply();
}

inline QVariant dbusProperty(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                             const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = callAndWait(bus, get);
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
}

// The items registered with the tray host (the fake watcher), as "service/path".
inline QStringList registeredTrayItems(QDBusConnection& bus)
{
    return dbusProperty(bus, QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

// The menu of one registered item.
struct TrayMenu {
    QString service;
    QString menuPath;

    static TrayMenu of(QDBusConnection& bus, const QString& registered)
    {
        const qsizetype slash = registered.indexOf(QLatin1Char('/'));
        TrayMenu tray{registered.left(slash), {}};
        tray.menuPath = dbusProperty(bus, tray.service, registered.mid(slash), QStringLiteral("org.kde.StatusNotifierItem"),
                                     QStringLiteral("Menu"))
                            .value<QDBusObjectPath>()
                            .path();
        return tray;
    }

    // The whole menu; an empty root when it cannot be read.
    MenuNode layout(QDBusConnection& bus) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = callAndWait(bus, call);
        return reply.arguments().size() == 2 ? readMenuNode(reply.arguments().at(1).value<QDBusArgument>()) : MenuNode{};
    }

    // The id of the top-level entry with this label, or -1.
    int entry(QDBusConnection& bus, const QString& label) const
    {
        for (const MenuNode& child : layout(bus).children) {
            if (child.properties.value(QStringLiteral("label")).toString() == label) {
                return child.id;
            }
        }
        return -1;
    }

    // A click on an entry, as the tray host sends it; the reply of the call.
    QDBusMessage click(QDBusConnection& bus, int id) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("Event"));
        call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return callAndWait(bus, call);
    }
};

} // namespace tn::test
