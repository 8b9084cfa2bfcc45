/*
 * Supplies the tests' drop gate and file URLs. DropFlags holds switchable conditions that the
 * gate's callbacks read live. file and files turn short names into local file URLs under one fixed
 * folder, and pass full URLs through unchanged.
 */
#pragma once

#include "ui/drop/drop_rules.h"

#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <ostream>

// Readable URLs in failure messages.
inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << url.toString().toStdString();
}

namespace tn::test {

// The state a drop gate reads, with a count of the transfer questions.
struct DropFlags {
    bool signedIn = true;
    bool reachable = true;
    bool transferActive = false;
    int transferAsked = 0;

    // Each callback captures this, so the flags must outlive the returned gate, and changes made
    // after gate() are still seen. Only the third callback counts its calls in transferAsked.
    DropGate gate()
    {
        return DropGate{
            [this] { return signedIn; },
            [this] { return reachable; },
            [this] {
                ++transferAsked;
                return transferActive;
            },
            [](const QUrl& url) {
                static const QSet<QString> supported{QStringLiteral("png"), QStringLiteral("pdf"), QStringLiteral("jpg")};
                // Only the suffix counts, case-folded, so "A.PNG" passes while "b.txt" and "x.zip"
                // do not.
                return supported.contains(QFileInfo(url.path()).suffix().toLower());
            },
        };
    }
};

inline QUrl file(const QString& name)
{
    return QUrl::fromLocalFile(QStringLiteral("/tmp/drop/") + name);
}

inline QList<QUrl> files(std::initializer_list<const char*> names)
{
    QList<QUrl> urls;
    for (const char* n : names) {
        // A name holding "://" stays a URL, such as a web link, so one list can mix links with
        // local files.
        urls << (QString::fromUtf8(n).contains(QLatin1String("://")) ? QUrl(QString::fromUtf8(n)) : file(QString::fromUtf8(n)));
    }
    return urls;
}

} // namespace tn::test
