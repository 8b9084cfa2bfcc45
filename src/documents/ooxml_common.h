#pragma once

#include "documents/cancel_token.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QXmlStreamAttributes>

class QIODevice;
class QXmlStreamReader;

#include <algorithm>
#include <limits>
#include <optional>

namespace tn {

class XmlEventHandler;
// CutShort: the data was the beginning of a longer part, and it is spent.
enum class XmlStreamOutcome { Completed, SyntaxError, Cancelled, GatherLimitReached, CutShort };

// Feeds data to handler token by token. A syntax error ends the stream: what the handler gathered
// before it stands. So does the handler's gather limit. QXmlStreamReader resolves no external entities
// and caps entity expansion.
XmlStreamOutcome streamXml(const QByteArray& data, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel = {});
// The same from an open device (a part on disk), read in small blocks: a part of any size costs little
// memory, and the handler's gather limit stops the reading early.
XmlStreamOutcome streamXml(QIODevice* device, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel = {});
// The same from a device that holds only the beginning of a part, cut at any byte (inside a text, a
// character or a tag): the text it ends in reaches the handler as far as it goes, and the stream ends
// with CutShort (or Completed, GatherLimitReached, Cancelled as usual).
XmlStreamOutcome streamXmlBeginning(QIODevice* device, bool namespaceProcessing, XmlEventHandler& handler,
                                    const CancelToken& cancel = {});
// The same from a file; SyntaxError when it cannot be opened.
XmlStreamOutcome streamXmlFile(const QString& path, bool namespaceProcessing, XmlEventHandler& handler,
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

    // Characters the handler may gather into its output; once they are spent the stream stops, so that
    // a part of endless text costs no more than the extractor keeps (and somewhat more).
    void setGatherLimit(qint64 chars) { gatherRemaining_ = chars; }
    bool gatherLimitReached() const { return gatherRemaining_ <= 0; }

protected:
    // Counts characters written to the output.
    void noteGathered(qsizetype chars) { gatherRemaining_ -= chars; }
    // The part of a text node the limit still lets in (a hostile part may hold one of any size).
    QStringView withinGatherLimit(QStringView text) const
    {
        return gatherRemaining_ <= 0 ? QStringView() : text.left(static_cast<qsizetype>(std::min<qint64>(text.size(), gatherRemaining_)));
    }

private:
    friend struct XmlStreamDriver;
    int fallbackDepth_ = 0;
    qint64 gatherRemaining_ = std::numeric_limits<qint64>::max();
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

} // namespace tn
