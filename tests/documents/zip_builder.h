/*
 * Collects zip entries in memory and writes them out with libzip, alongside helpers that wrap XML
 * fragments in the WordprocessingML document, package relationships and PresentationML slide
 * envelopes the Office package tests feed in. Entries keep their call order and are only turned
 * into an archive when write is called; an entry whose name repeats an earlier one replaces it
 * because of ZIP_FL_OVERWRITE. A symlink entry stores its target path as data and is marked
 * through Unix mode bits in its external attributes.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>

#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tn::test {

// Writes zip packages with libzip, entry by entry, for the Office package tests.
class ZipBuilder {
public:
    // Data is held by value, so its bytes stay alive for the libzip sources built from it in
    // write.
    ZipBuilder& add(const QByteArray& name, QByteArray data)
    {
        entries_.push_back({name, std::move(data), false});
        return *this;
    }
    ZipBuilder& addText(const QString& name, const QString& text) { return add(name.toUtf8(), text.toUtf8()); }
    // An entry that unpacks as a symbolic link (Unix mode in the external attributes) to target.
    ZipBuilder& addSymlink(const QByteArray& name, QByteArray target)
    {
        // The target path becomes the entry's contents; the flag makes write set the link mode.
        entries_.push_back({name, std::move(target), true});
        return *this;
    }

    // Returns false when the archive can't be created, an entry can't be added or the final write
    // fails; any existing file at path is truncated.
    bool write(const QString& path) const
    {
        int error = 0;
        zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (za == nullptr) {
            return false;
        }
        for (const Entry& e : entries_) {
            // zip_source_buffer gets freep 0, so libzip reads from e.data without owning it, and
            // entries_ must stay unchanged until zip_close.
            zip_source_t* source = zip_source_buffer(za, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
            const zip_int64_t index = zip_file_add(za, e.name.constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            // On failure the archive did not take the source, so it is freed here, and zip_discard
            // drops the partial archive without writing it.
            if (index < 0) {
                zip_source_free(source);
                zip_discard(za);
                return false;
            }
            if (e.symlink) {
                // The Unix mode goes in the upper 16 bits of the external attributes: S_IFLNK with
                // permissions 0777.
                zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
            }
        }
        // Nothing is written to disk until zip_close, so file errors surface only here.
        return zip_close(za) == 0;
    }

private:
    struct Entry {
        QByteArray name;
        QByteArray data;
        bool symlink;
    };
    std::vector<Entry> entries_;
};

// Declares the w, r, mc, wp, a, wps and v prefixes on the root, so test bodies may use any of them
// without declaring them.
inline QString docxDocument(const QString& body)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"
 xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
 xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
 xmlns:v="urn:schemas-microsoft-com:vml"><w:body>)") + body + QStringLiteral("</w:body></w:document>");
}

inline QString relationshipsPart(const QString& relationships)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)")
        + relationships + QStringLiteral("</Relationships>");
}

inline QString pptxSlide(const QString& shapes)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>)")
        + shapes + QStringLiteral("</p:spTree></p:cSld></p:sld>");
}

// A text shape: a placeholder of the given type (none when empty) holding the given paragraphs.
inline QString pptxShape(const QString& placeholderType, const QString& paragraphs)
{
    // An empty type yields a placeholder with idx 1 and no type attribute; any other type is
    // inserted as given.
    const QString ph = placeholderType.isEmpty() ? QStringLiteral("<p:ph idx=\"1\"/>")
                                                 : QStringLiteral("<p:ph type=\"%1\"/>").arg(placeholderType);
    return QStringLiteral("<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"S\"/><p:cNvSpPr/><p:nvPr>") + ph
        + QStringLiteral("</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>") + paragraphs
        + QStringLiteral("</p:txBody></p:sp>");
}

} // namespace tn::test
