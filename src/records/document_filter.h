#pragma once

#include "records/file_record.h"

#include <QString>

#include <array>
#include <optional>

namespace tn {

// The document kinds of the document manager's filter menu, in menu order.
enum class DocumentFilterType { All, Briefing, Document, Presentation, Pdf, Image };

inline constexpr std::array<DocumentFilterType, 6> kAllDocumentFilters{
    DocumentFilterType::All,          DocumentFilterType::Briefing, DocumentFilterType::Document,
    DocumentFilterType::Presentation, DocumentFilterType::Pdf,      DocumentFilterType::Image,
};

// The raw value, which is also the localization key of the label ("全部", "总统简报", ...).
const char* rawValue(DocumentFilterType filter);
std::optional<DocumentFilterType> documentFilterFromRawValue(const QString& raw);

// The lower-cased text after the last dot of the name's last path component; empty when none.
QString fileExtension(const QString& fileName);

bool passesFilter(const FileRecord& record, DocumentFilterType filter);

// The icon of a record, by extension.
enum class RecordIconKind { Photo, DocText, DocRichText, DocFill };
enum class RecordIconColor { Green, Blue, Red, Gray };
struct RecordIcon {
    RecordIconKind kind;
    RecordIconColor color;
    bool operator==(const RecordIcon&) const = default;
};
RecordIcon recordIconFor(const QString& fileName);

} // namespace tn
