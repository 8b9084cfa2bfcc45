#include "documents/ooxml_common.h"

#include <QFile>
#include <QXmlStreamReader>

#include <limits>
#include <vector>

namespace tn {

namespace {
const QString kMarkupCompatibilityNs = QStringLiteral("http://schemas.openxmlformats.org/markup-compatibility/2006");
}

// Runs one reader through a handler.
struct XmlStreamDriver {
    static XmlStreamOutcome run(QXmlStreamReader& reader, bool namespaceProcessing, XmlEventHandler& handler,
                                const CancelToken& cancel)
    {
        reader.setNamespaceProcessing(namespaceProcessing);
        std::vector<qint64> fallbackStarts; // element depths at which an mc:Fallback opened
        qint64 depth = 0;
        handler.fallbackDepth_ = 0;
        while (!reader.atEnd()) {
            if (cancel.isCancelled()) {
                return XmlStreamOutcome::Cancelled;
            }
            if (handler.gatherLimitReached()) {
                return XmlStreamOutcome::GatherLimitReached;
            }
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                ++depth;
                const QStringView name = namespaceProcessing ? reader.name() : reader.qualifiedName();
                if (namespaceProcessing && name == QLatin1String("Fallback") && reader.namespaceUri() == kMarkupCompatibilityNs) {
                    fallbackStarts.push_back(depth);
                    handler.fallbackDepth_ = static_cast<int>(fallbackStarts.size());
                }
                handler.startElement(name, reader.attributes());
                break;
            }
            case QXmlStreamReader::EndElement:
                handler.endElement(namespaceProcessing ? reader.name() : reader.qualifiedName());
                if (!fallbackStarts.empty() && fallbackStarts.back() == depth) {
                    fallbackStarts.pop_back();
                    handler.fallbackDepth_ = static_cast<int>(fallbackStarts.size());
                }
                --depth;
                break;
            case QXmlStreamReader::Characters:
                handler.characters(reader.text());
                break;
            default:
                break;
            }
        }
        return reader.hasError() ? XmlStreamOutcome::SyntaxError : XmlStreamOutcome::Completed;
    }
};

XmlStreamOutcome streamXml(const QByteArray& data, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel)
{
    QXmlStreamReader reader(data);
    return XmlStreamDriver::run(reader, namespaceProcessing, handler, cancel);
}

XmlStreamOutcome streamXml(QIODevice* device, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel)
{
    QXmlStreamReader reader(device);
    return XmlStreamDriver::run(reader, namespaceProcessing, handler, cancel);
}

XmlStreamOutcome streamXmlFile(const QString& path, bool namespaceProcessing, XmlEventHandler& handler,
                               const CancelToken& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return XmlStreamOutcome::SyntaxError;
    }
    return streamXml(&file, namespaceProcessing, handler, cancel);
}

std::optional<QString> xmlAttribute(const QXmlStreamAttributes& attributes, QLatin1String qualifiedName)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.qualifiedName() == qualifiedName) {
            return attribute.value().toString();
        }
    }
    return std::nullopt;
}

qint64 parseXmlInteger(const std::optional<QString>& value)
{
    if (!value) {
        return 0;
    }
    const QString& s = *value;
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i == s.size()) {
        return 0;
    }
    // Accumulate negatively so that the minimum value fits.
    qint64 result = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') {
            return 0;
        }
        const int digit = c - u'0';
        if (result < (std::numeric_limits<qint64>::min() + digit) / 10) {
            return 0;
        }
        result = result * 10 - digit;
    }
    if (!negative) {
        if (result == std::numeric_limits<qint64>::min()) {
            return 0;
        }
        result = -result;
    }
    return result;
}

namespace {

class RelationshipHandler final : public XmlEventHandler {
public:
    Relationships relationships;

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override
    {
        if (name != QLatin1String("Relationship")) {
            return;
        }
        const QString id = xmlAttribute(attributes, QLatin1String("Id")).value_or(QString());
        const QString target = xmlAttribute(attributes, QLatin1String("Target")).value_or(QString());
        if (!id.isEmpty() && !target.isEmpty()) {
            relationships.insert(id, target);
            noteGathered(1);
        }
    }
    void endElement(QStringView) override {}
    void characters(QStringView) override {}
};

} // namespace

// Far more relationships than any document has; a hostile part stops there.
constexpr qint64 kMaxRelationships = 100000;

Relationships parseRelationshipsXml(const QByteArray& xml, const CancelToken& cancel)
{
    RelationshipHandler handler;
    handler.setGatherLimit(kMaxRelationships);
    streamXml(xml, false, handler, cancel);
    return handler.relationships;
}

Relationships parseRelationships(const QString& path, const CancelToken& cancel)
{
    RelationshipHandler handler;
    handler.setGatherLimit(kMaxRelationships);
    streamXmlFile(path, false, handler, cancel);
    return handler.relationships;
}

QString imagePlaceholderText(const QString& relID)
{
    return QStringLiteral("<!--IMG:") + relID + QStringLiteral("-->");
}

void removeImagePlaceholders(QString& markdown, const QList<ImagePlaceholder>& placeholders)
{
    for (const ImagePlaceholder& entry : placeholders) {
        markdown.remove(entry.placeholder);
    }
}

QString flattenParagraphText(const QString& buffer)
{
    QString text = buffer.trimmed();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString flattenCellText(const QString& buffer, bool escapePipes)
{
    QString text = flattenParagraphText(buffer);
    if (escapePipes) {
        text.replace(QLatin1String("|"), QLatin1String("\\|"));
    }
    return text;
}

void tableToMarkdown(QList<QStringList>& rows, QString& markdown)
{
    if (rows.isEmpty()) {
        return;
    }
    QString table;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (const QString& cell : rows[r]) {
            table += QStringLiteral("| ") + cell + QLatin1Char(' ');
        }
        table += QStringLiteral("|\n");
        if (r == 0) {
            for (qsizetype c = 0; c < rows[0].size(); ++c) {
                table += QStringLiteral("| --- ");
            }
            table += QStringLiteral("|\n");
        }
    }
    table += QLatin1Char('\n');
    markdown += table;
    rows.clear();
}

} // namespace tn
