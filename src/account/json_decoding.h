#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace tn {

// Key conversion of the shared answer decoder: "ticket_id" → "ticketId", "package_MD5" → "packageMd5".
// Leading and trailing underscores stay; a key without an inner underscore is left as it is.
QString convertFromSnakeCase(const QString& key);

// The members of one JSON object, looked up by field name after snake-case conversion of the keys.
// Typed reads are strict: an absent or null member leaves the default, a member of another JSON type
// fails the read (and so the whole decode).
class JsonFields {
public:
    explicit JsonFields(const QJsonObject& object);

    // Present and not null.
    bool has(const QString& field) const;
    bool hasAny(const QStringList& fields) const;
    QJsonValue value(const QString& field) const { return values_.value(field); }

    bool readString(const QString& field, QString& out) const;
    bool readInt64(const QString& field, qint64& out) const; // a whole JSON number in range
    bool readInt(const QString& field, int& out) const;
    bool readBool(const QString& field, bool& out) const;    // true or false only
    // A decimal string (optional sign, digits only, in range) first, then a whole JSON number; 0 otherwise.
    qint64 lenientInt64(const QString& field) const;

    // Strict reads of single values, shared with models that have required fields.
    static std::optional<qint64> integerValue(const QJsonValue& v);
    static std::optional<qint64> decimalString(const QString& text);

private:
    QHash<QString, QJsonValue> values_;
};

// The one decoding rule of every answer model. A Model provides
//   static QStringList fieldNames();
//   static std::optional<Model> decode(const JsonFields&);
// The body is decoded as the model itself first. Because every field of most models has a default, any
// object decodes that way; so when none of the model's fields is present and the answer carries a "data"
// object, the model is decoded from that object instead (the service's {"data": …} envelope). An object
// that fails as a bare model is tried as an envelope too. Anything else decodes to nothing.
template <typename Model>
std::optional<Model> decodeResponse(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const JsonFields bare(doc.object());
    std::optional<Model> plain = Model::decode(bare);
    if (plain && bare.hasAny(Model::fieldNames())) {
        return plain;
    }
    const QJsonValue data = doc.object().value(QLatin1String("data"));
    if (data.isObject()) {
        if (auto wrapped = Model::decode(JsonFields(data.toObject()))) {
            return wrapped;
        }
    }
    return plain;
}

} // namespace tn
