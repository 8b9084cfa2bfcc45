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

// A slide's Markdown with its picture markers removed.
QString convertPPTXSlide(const QByteArray& slideXml, const Relationships& relationships, const QString& slideDirectory,
                         const CancelToken& cancel = {});

// Natural order of slide file names: "slide2.xml" before "slide10.xml".
bool slideFileNameLess(const QString& a, const QString& b);

struct PPTXConversion {
    QString markdown;
    bool cancelled = false;
};

// Converts the slides of an unpacked package in their numeric order, joined by horizontal rules.
// A package without slides gives the empty text.
PPTXConversion convertPPTXFolder(const QString& folder, const CancelToken& cancel = {});

} // namespace tn
