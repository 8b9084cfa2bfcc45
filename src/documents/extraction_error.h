#pragma once

#include "core/app_error.h"

#include <QString>

#include <optional>

namespace tn {

// The errors of document extraction. They travel as AppError of the domain "ExtractionError" whose code
// is the case and whose description is the case's text; the extension of unsupportedFormat rides in
// debugDescription so that it can be read back.
class ExtractionError {
public:
    enum Kind : int {
        UnsupportedFormat = 0,
        InvalidPDF = 1,
        ZipExtractionFailed = 2,
        Timeout = 4,
    };

    static constexpr const char* Domain = "ExtractionError";

    explicit ExtractionError(Kind kind, QString extension = {}) : kind_(kind), extension_(std::move(extension)) {}

    static ExtractionError unsupportedFormat(const QString& ext) { return ExtractionError(UnsupportedFormat, ext); }
    static ExtractionError invalidPDF() { return ExtractionError(InvalidPDF); }
    static ExtractionError zipExtractionFailed() { return ExtractionError(ZipExtractionFailed); }
    static ExtractionError timeout() { return ExtractionError(Timeout); }

    Kind kind() const { return kind_; }
    // The lower-cased extension of unsupportedFormat (may be empty).
    const QString& extension() const { return extension_; }
    QString description() const;

    AppError toAppError() const;
    operator AppError() const { return toAppError(); }
    // The extraction error an AppError carries, if it is one.
    static std::optional<ExtractionError> from(const AppError& error);

    bool operator==(const ExtractionError& other) const
    {
        return kind_ == other.kind_ && extension_ == other.extension_;
    }

private:
    Kind kind_;
    QString extension_;
};

} // namespace tn
