#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn {

// A compiled gettext message catalog (a .mo file), read for a few messages: the desktop's own
// translations of the texts it names things with. Messages with a context or plural forms are not looked
// up. Reading a file blocks: never on the main thread.
class GettextCatalog {
public:
    // Larger files are not catalogs we read: the desktop's largest are a few hundred kilobytes.
    static constexpr qint64 maxFileBytes = 16LL * 1024 * 1024;

    // The catalog in data; none when data is not a well-formed catalog (either byte order).
    static std::optional<GettextCatalog> parse(QByteArray data);
    // The catalog in the file; none when it is missing, unreadable, too large or malformed.
    static std::optional<GettextCatalog> load(const QString& path);

    // The translation of msgid (UTF-8 text), none when the catalog has no translation for it.
    std::optional<QString> translate(const QByteArray& msgid) const;

private:
    struct Entry {
        quint32 length;
        quint32 offset;
    };
    GettextCatalog(QByteArray data, bool swapped, quint32 count, quint32 originals, quint32 translations);
    Entry entry(quint32 table, quint32 index) const;

    QByteArray data_;
    bool swapped_ = false;
    quint32 count_ = 0;
    quint32 originals_ = 0;
    quint32 translations_ = 0;
};

} // namespace tn
