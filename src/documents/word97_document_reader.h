#pragma once

#include "core/app_error.h"
#include "documents/attributed_text.h"
#include "documents/cancel_token.h"

#include <QByteArray>
#include <QString>

namespace tn {

// Reads the main text of a Word 97-2003 binary document (.doc) as attributed text: runs with their
// effective bold and italic (paragraph style, character style and direct formatting), paragraph and
// table-cell ends as line feeds, field results kept and field instructions dropped, pictures and other
// special characters left out. The file is untrusted: every offset and length is checked, so a damaged
// or hostile file gives an error, never a crash or an endless loop.
class Word97DocumentReader {
public:
    static constexpr const char* Domain = "Word97DocumentReader";
    enum Code : int {
        ReadFailed = 1,         // the file could not be read
        NotWordDocument = 2,    // not a compound file, or no Word document stream inside
        Encrypted = 3,          // password protected or obfuscated
        UnsupportedVersion = 4, // Word 95 or older
        Corrupt = 5,            // a structure does not fit its data
        TooLarge = 6,
        Cancelled = 7,
    };

    struct Options {
        qint64 maxFileBytes = 512LL * 1024 * 1024;
        // Text beyond this many characters is left out; the extractor keeps far less.
        qint64 maxCharacters = 8'000'000;
    };

    static Result<AttributedText> readFile(const QString& path, const CancelToken& cancel = {});
    static Result<AttributedText> readFile(const QString& path, const CancelToken& cancel, const Options& options);
    static Result<AttributedText> readBytes(const QByteArray& file, const CancelToken& cancel = {});
    static Result<AttributedText> readBytes(const QByteArray& file, const CancelToken& cancel, const Options& options);
};

} // namespace tn
