#pragma once

#include "documents/ooxml_common.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tn {

// Numbering id -> (list level -> number format), from word/numbering.xml.
using DOCXNumberingMap = QHash<QString, QHash<qint64, QString>>;

// Reads word/numbering.xml: abstract numbering definitions (level -> format) and the numbering
// instances that point at them.
class DOCXNumberingParser final : public XmlEventHandler {
public:
    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override;
    void endElement(QStringView name) override;
    void characters(QStringView) override {}

    DOCXNumberingMap numberingMap() const;

private:
    QHash<QString, QHash<qint64, QString>> abstractFormats_;
    QHash<QString, QString> numToAbstract_;
    QString currentAbstractID_;
    qint64 currentLevel_ = 0;
    QString currentNumFmt_;
    QString pendingNumId_;
};

// Never fails: a missing or unreadable part gives the empty map.
DOCXNumberingMap parseNumbering(const QString& path, const CancelToken& cancel = {});
DOCXNumberingMap parseNumberingXml(const QByteArray& xml, const CancelToken& cancel = {});

// The heading level (1-6) of a paragraph style id: "Heading1"…"Heading6", "Heading 1", "标题1"…,
// "Title" and "标题", matched as whole names without regard to case or spaces.
std::optional<int> headingLevel(const QString& styleId);

// Turns word/document.xml into Markdown: headings, paragraphs, list items, bold and italic runs,
// hyperlinks and tables; pictures leave a marker (see imagePlaceholders) that the caller removes.
class DOCXMarkdownParser final : public XmlEventHandler {
public:
    DOCXMarkdownParser(QString wordDirectory, Relationships relationships, DOCXNumberingMap numberingMap);

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override;
    void endElement(QStringView name) override;
    void characters(QStringView text) override;

    const QString& markdown() const { return markdown_; }
    const QList<ImagePlaceholder>& imagePlaceholders() const { return imagePlaceholders_; }
    const QString& wordDirectory() const { return wordDirectory_; }
    // Writes what an interrupted parse left open (the paragraph and tables being read).
    void flushOpenContent();

private:
    // One paragraph with its run and hyperlink state. A paragraph that opens inside another (a text box)
    // suspends the outer one, which carries on unchanged when the inner one has been written.
    struct Paragraph {
        bool open = false;
        QString buffer;
        QString style;
        QString numId;
        qint64 level = 0;
        bool inHyperlink = false;
        QString hyperlinkId;
        QString hyperlinkBuffer;
        bool inRun = false;
        bool runBold = false;
        bool runItalic = false;
    };
    struct ParagraphFrame {
        bool started = false;
        std::optional<Paragraph> suspended;
    };
    // One table being read. A table inside a cell suspends the outer one; its cells' text goes into the
    // outer cell, since Markdown tables do not nest.
    struct Table {
        QList<QStringList> rows;
        QStringList currentRow;
        bool inCell = false;
        CellTextBuffer cell;
    };

    void flushParagraph();
    void appendRunText(QString text);
    void appendToCurrentBuffer(const QString& text);
    void addImagePlaceholder(const QString& relID);
    void endTable();

    QString wordDirectory_;
    Relationships relationships_;
    DOCXNumberingMap numberingMap_;
    QString markdown_;
    QList<ImagePlaceholder> imagePlaceholders_;

    bool inBody_ = false;
    bool inText_ = false;
    QString textBuffer_;
    Paragraph paragraph_;
    std::vector<ParagraphFrame> paragraphFrames_;
    Table table_;
    std::vector<Table> suspendedTables_;
    int tableDepth_ = 0;
};

struct DOCXConversion {
    QString markdown; // placeholders already removed
    qsizetype placeholderCount = 0;
    bool cancelled = false;
    // The gather limit stopped the conversion: the text is a beginning.
    bool truncated = false;
    // The main document's XML did not parse, and nothing was read before the error.
    bool unreadable = false;
};

// The parts of a package the DOCX conversion reads ("word/document.xml", its relationships, the
// numbering); nothing else of a package is unpacked.
bool isDOCXPart(const QString& part);

// Converts the parts of an unpacked package, until gatherLimit characters have been gathered. Absent
// when word/document.xml cannot be read. documentCut: word/document.xml holds only the beginning of the
// package's part (cut at any byte); its text is kept as far as it goes, what it left open included.
std::optional<DOCXConversion> convertDOCXFolder(const QString& folder, const CancelToken& cancel = {},
                                                qint64 gatherLimit = std::numeric_limits<qint64>::max(),
                                                bool documentCut = false);
// The same from the parts' bytes (documentXml is required, the other two may be empty).
DOCXConversion convertDOCXParts(const QByteArray& documentXml, const QByteArray& relationshipsXml,
                                const QByteArray& numberingXml, const CancelToken& cancel = {},
                                qint64 gatherLimit = std::numeric_limits<qint64>::max());

} // namespace tn
