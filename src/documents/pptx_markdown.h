#pragma once

#include "documents/ooxml_common.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tn {

// Turns one slide (ppt/slides/slideN.xml) into Markdown: title placeholders as "## " headings,
// paragraphs with their own bullet or numbering as list items, tables; pictures leave a marker.
class PPTXSlideParser final : public XmlEventHandler {
public:
    PPTXSlideParser(QString slideDirectory, Relationships relationships);

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override;
    void endElement(QStringView name) override;
    void characters(QStringView text) override;

    const QString& markdown() const { return markdown_; }
    const QList<ImagePlaceholder>& imagePlaceholders() const { return imagePlaceholders_; }
    const QString& slideDirectory() const { return slideDirectory_; }
    const Relationships& relationships() const { return relationships_; }
    // Writes what an interrupted parse left open (the paragraph and table being read).
    void flushOpenContent();

private:
    void flushParagraph();
    void appendRunText(QString text);
    void appendToCurrentBuffer(const QString& text);
    void addImagePlaceholder(const QString& relID);

    QString slideDirectory_;
    Relationships relationships_;
    QString markdown_;
    QList<ImagePlaceholder> imagePlaceholders_;

    bool inShape_ = false;
    bool shapeIsTitle_ = false;
    bool inTextBody_ = false;
    bool inParagraph_ = false;
    QString paragraphBuffer_;
    bool inRun_ = false;
    bool runBold_ = false;
    bool runItalic_ = false;
    bool inText_ = false;
    QString textBuffer_;
    std::optional<QString> bulletChar_;
    std::optional<QString> autoNumType_;
    bool inTable_ = false;
    QList<QStringList> tableRows_;
    QStringList currentRow_;
    bool inCell_ = false;
    CellTextBuffer cell_;
};

// A slide's Markdown with its picture markers removed, and how its parse ended.
struct PPTXSlideText {
    QString markdown;
    XmlStreamOutcome outcome = XmlStreamOutcome::Completed;
};
PPTXSlideText convertPPTXSlideText(const QByteArray& slideXml, const Relationships& relationships,
                                   const QString& slideDirectory, const CancelToken& cancel,
                                   qint64 gatherLimit = std::numeric_limits<qint64>::max());
QString convertPPTXSlide(const QByteArray& slideXml, const Relationships& relationships, const QString& slideDirectory,
                         const CancelToken& cancel = {});

// The parts of a package the PPTX conversion reads: the slides ("ppt/slides/slide1.xml") and their
// relationships; nothing else of a package is unpacked.
bool isPPTXSlidePart(const QString& part);

// Natural order of slide file names: "slide2.xml" before "slide10.xml".
bool slideFileNameLess(const QString& a, const QString& b);

struct PPTXConversion {
    QString markdown;
    bool cancelled = false;
    // The gather limit stopped the conversion: the text is a beginning.
    bool truncated = false;
    // Slides there were, but no text could be read from them: a slide's XML did not parse.
    bool unreadable = false;
};

// Converts the slides of an unpacked package in their numeric order, joined by horizontal rules, until
// gatherLimit characters have been gathered. A package without slides gives the empty text. cutParts:
// the slides ("ppt/slides/slide1.xml") that hold only the beginning of the package's part (cut at any
// byte); their text is kept as far as it goes, what they left open included.
PPTXConversion convertPPTXFolder(const QString& folder, const CancelToken& cancel = {},
                                 qint64 gatherLimit = std::numeric_limits<qint64>::max(),
                                 const QStringList& cutParts = {});

} // namespace tn
