/*
 * Maps the filter kinds to their raw string keys and back. It decides from a file name's
 * extension, or for briefings from words in the name, whether a record passes a filter and which
 * icon it shows. fileExtension is the shared step behind both the filter and the icon choice.
 */
#include "records/document_filter.h"

#include <QStringList>

namespace tn {

const char* rawValue(DocumentFilterType filter)
{
    switch (filter) {
    case DocumentFilterType::All:
        return "全部";
    case DocumentFilterType::Briefing:
        return "总统简报";
    case DocumentFilterType::Document:
        return "文档";
    case DocumentFilterType::Presentation:
        return "演示文稿";
    case DocumentFilterType::Pdf:
        return "PDF";
    case DocumentFilterType::Image:
        return "图片";
    }
    // Reached only for a value outside the enum; it falls back to the All key.
    return "全部";
}

std::optional<DocumentFilterType> documentFilterFromRawValue(const QString& raw)
{
    // Compares against each raw value in menu order; an unknown or empty string gives nullopt.
    for (DocumentFilterType f : kAllDocumentFilters) {
        if (raw == QString::fromUtf8(rawValue(f))) {
            return f;
        }
    }
    return std::nullopt;
}

QString fileExtension(const QString& fileName)
{
    // section with -1 keeps only the text after the last slash, so a dot in a folder name is
    // ignored: "a.b/readme" gives no extension.
    const QString last = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    if (dot <= 0) {
        return {};
    }
    // Example: "Report.PDF" has its dot at 6 and gives "pdf"; "archive." ends in its dot and gives
    // an empty string.
    return last.mid(dot + 1).toLower();
}

bool passesFilter(const FileRecord& record, DocumentFilterType filter)
{
    static const QStringList documents{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("txt"),
                                       QStringLiteral("pages"), QStringLiteral("rtf")};
    static const QStringList presentations{QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("key")};
    static const QStringList images{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic"),
                                    QStringLiteral("tiff")};
    const QString ext = fileExtension(record.fileName);
    switch (filter) {
    case DocumentFilterType::All:
        return true;
    case DocumentFilterType::Briefing:
        // Briefings match on words in the name rather than on the extension, so a briefing can
        // also pass another filter such as Pdf.
        return record.fileName.contains(QStringLiteral("简报")) || record.fileName.contains(QStringLiteral("总统"));
    case DocumentFilterType::Document:
        return documents.contains(ext);
    case DocumentFilterType::Presentation:
        return presentations.contains(ext);
    case DocumentFilterType::Pdf:
        return ext == QLatin1String("pdf");
    case DocumentFilterType::Image:
        return images.contains(ext);
    }
    return false;
}

RecordIcon recordIconFor(const QString& fileName)
{
    const QString ext = fileExtension(fileName);
    // The icon lists are narrower than the filter lists: heic and tiff pass the Image filter but
    // fall to the gray default here, and of the document types only doc and docx get the blue
    // icon.
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png")
        || ext == QLatin1String("gif") || ext == QLatin1String("webp")) {
        return {RecordIconKind::Photo, RecordIconColor::Green};
    }
    if (ext == QLatin1String("doc") || ext == QLatin1String("docx")) {
        return {RecordIconKind::DocText, RecordIconColor::Blue};
    }
    if (ext == QLatin1String("pdf")) {
        return {RecordIconKind::DocRichText, RecordIconColor::Red};
    }
    return {RecordIconKind::DocFill, RecordIconColor::Gray};
}

} // namespace tn
