#pragma once

#include "documents/cancel_token.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QXmlStreamAttributes>

#include <optional>

namespace tn {

class XmlEventHandler;
enum class XmlStreamOutcome { Completed, SyntaxError, Cancelled };

// Feeds data to handler token by token. A syntax error ends the stream: what the handler gathered
// before it stands. QXmlStreamReader resolves no external entities and caps entity expansion.
XmlStreamOutcome streamXml(const QByteArray& data, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel = {});

// The event side of a streaming XML parse: start and end of elements and character data, the way the
// Office converters consume it. With namespace processing on, element names are local names; attribute
// keys are always as written ("w:val").
class XmlEventHandler {
public:
    virtual ~XmlEventHandler() = default;
    virtual void startElement(QStringView name, const QXmlStreamAttributes& attributes) = 0;
    virtual void endElement(QStringView name) = 0;
    virtual void characters(QStringView text) = 0;

    // True while inside an mc:Fallback element: the alternative of content the handler already got
    // from the mc:Choice before it, so text there must not be written a second time.
    bool insideFallback() const { return fallbackDepth_ > 0; }

private:
    friend XmlStreamOutcome streamXml(const QByteArray&, bool, XmlEventHandler&, const CancelToken&);
    int fallbackDepth_ = 0;
};

// The value of an attribute by its key as written, absent when the element does not carry it.
std::optional<QString> xmlAttribute(const QXmlStreamAttributes& attributes, QLatin1String qualifiedName);

// Decimal level numbers as the packages write them: optional sign and digits; anything else is 0.
qint64 parseXmlInteger(const std::optional<QString>& value);

// Relationship id -> target of a relationships part; the empty map when the part is missing or unreadable.
using Relationships = QHash<QString, QString>;
Relationships parseRelationships(const QString& path, const CancelToken& cancel = {});
Relationships parseRelationshipsXml(const QByteArray& xml, const CancelToken& cancel = {});

// "<!--IMG:rId7-->": the marker a picture leaves while parsing; removed before the text leaves.
struct ImagePlaceholder {
    QString placeholder;
    QString relID;
};
QString imagePlaceholderText(const QString& relID);
// Removes every marker from markdown.
void removeImagePlaceholders(QString& markdown, const QList<ImagePlaceholder>& placeholders);

// A paragraph's text as written: trimmed, line feeds as spaces.
QString flattenParagraphText(const QString& buffer);
// A table cell's text: trimmed, line feeds as spaces, and "|" escaped when the cell goes into a table.
QString flattenCellText(const QString& buffer, bool escapePipes);

// Writes rows as a Markdown table (first row as header, then a separator row, then one more line feed)
// onto markdown and empties rows. No rows: nothing is written.
void tableToMarkdown(QList<QStringList>& rows, QString& markdown);

// The text of one table cell while it is being read. Paragraphs of one cell are joined with a space.
struct CellTextBuffer {
    QString text;
    bool separatorPending = false;

    void append(const QString& piece)
    {
        if (separatorPending && !piece.isEmpty()) {
            text += QLatin1Char(' ');
            separatorPending = false;
        }
        text += piece;
    }
    void endParagraph()
    {
        if (!text.isEmpty()) {
            separatorPending = true;
        }
    }
    void clear()
    {
        text.clear();
        separatorPending = false;
    }
};

// Reads a whole file; absent when it cannot be read.
std::optional<QByteArray> readWholeFile(const QString& path);

} // namespace tn
