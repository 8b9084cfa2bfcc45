/*
 * Turns snake-case JSON keys into camel case and keeps an object's members in a hash under the
 * converted names, so models can look fields up by their camel-case names. The typed readers share
 * one rule: an absent or null member returns true and leaves the caller's value untouched, and a
 * member of the wrong type returns false. Integer reads go through integerValue. readInt narrows
 * readInt64's result, and lenientInt64 also accepts decimal strings.
 */
#include "account/json_decoding.h"

#include <QRegularExpression>

#include <limits>

namespace tn {

QString convertFromSnakeCase(const QString& key)
{
    if (key.isEmpty()) {
        return key;
    }
    // Outer underscores are counted so they can be put back. For "__ticket_id_", first is 2 and
    // last is 10, the core is "ticket_id", and the result is "__ticketId_".
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_')) {
        ++first;
    }
    if (first == key.size()) {
        return key; // underscores only
    }
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == QLatin1Char('_')) {
        --last;
    }
    const QString core = key.mid(first, last - first + 1);
    // SkipEmptyParts collapses repeated inner underscores, so "a__b" gives "aB".
    const QStringList parts = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // A single part means there is no inner underscore, so even its case is kept: "Ticket" stays
    // "Ticket".
    if (parts.size() <= 1) {
        return key;
    }
    QString joined = parts.first().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        joined += part.left(1).toUpper() + part.mid(1).toLower();
    }
    return key.left(first) + joined + key.mid(last + 1);
}

JsonFields::JsonFields(const QJsonObject& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Two keys that convert to the same name share one slot; whichever the iteration visits
        // last wins.
        values_.insert(convertFromSnakeCase(it.key()), it.value());
    }
}

bool JsonFields::has(const QString& field) const
{
    const auto it = values_.constFind(field);
    // Null and undefined count as absent, so the typed reads keep their defaults for them.
    return it != values_.constEnd() && !it->isNull() && !it->isUndefined();
}

bool JsonFields::hasAny(const QStringList& fields) const
{
    for (const QString& f : fields) {
        if (has(f)) {
            return true;
        }
    }
    return false;
}

bool JsonFields::readString(const QString& field, QString& out) const
{
    if (!has(field)) {
        return true;
    }
    const QJsonValue v = values_.value(field);
    if (!v.isString()) {
        return false;
    }
    out = v.toString();
    return true;
}

std::optional<qint64> JsonFields::integerValue(const QJsonValue& v)
{
    if (!v.isDouble()) {
        return std::nullopt;
    }
    // toInteger() gives the default for fractions and out-of-range numbers; two defaults tell them apart.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    // For 2.5, a is 0 and b is 1, so it is rejected; for 7 both are 7.
    if (a != b) {
        return std::nullopt;
    }
    return a;
}

std::optional<qint64> JsonFields::decimalString(const QString& text)
{
    // \z, not $: "$" would also match before a final line feed, which toLongLong then skips.
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // The pattern only checks the form; toLongLong still fails on overflow, so
    // "9223372036854775808" gives nothing.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool JsonFields::readInt64(const QString& field, qint64& out) const
{
    if (!has(field)) {
        return true;
    }
    const auto v = integerValue(values_.value(field));
    if (!v) {
        return false;
    }
    out = *v;
    return true;
}

bool JsonFields::readInt(const QString& field, int& out) const
{
    // Starting from out means an absent field leaves out unchanged after narrowing.
    qint64 wide = out;
    if (!readInt64(field, wide)) {
        return false;
    }
    // A value such as 3000000000 fails here instead of being truncated, and out keeps its old
    // value.
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        return false;
    }
    out = static_cast<int>(wide);
    return true;
}

bool JsonFields::readBool(const QString& field, bool& out) const
{
    if (!has(field)) {
        return true;
    }
    const QJsonValue v = values_.value(field);
    if (!v.isBool()) {
        return false;
    }
    out = v.toBool();
    return true;
}

qint64 JsonFields::lenientInt64(const QString& field) const
{
    // A missing field gives an undefined value, which integerValue rejects, so the result is 0.
    const QJsonValue v = values_.value(field);
    if (v.isString()) {
        return decimalString(v.toString()).value_or(0);
    }
    return integerValue(v).value_or(0);
}

} // namespace tn
