/*
 * Builds capture file names from a CaptureNameSource. system() wires in the clock, the host's
 * localized name, the bundle's CFBundleVersion and a fresh UUID. captureDevicePart cleans the host
 * name, and makeCaptureFileName joins date, device, version, a short ID and the extension.
 */
#include "capture/capture_file_name.h"

#include "core/app_info.h"
#include "platform/host_info.h"

#include <QUuid>

namespace tn {

namespace {

// True for the nine listed punctuation characters and for any Unicode control (Cc) or format (Cf)
// character.
bool isReplacedInDeviceName(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        break;
    }
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

CaptureNameSource CaptureNameSource::system()
{
    return {
        [] { return QDateTime::currentDateTime(); },
        [] { return HostInfo::localizedName(); },
        [] {
            const QVariant version = bundleInfo().value(QStringLiteral("CFBundleVersion"));
            // A missing or non-string version yields an empty string, which makeCaptureFileName
            // writes as "0".
            return version.typeId() == QMetaType::QString ? version.toString() : QString();
        },
        [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); },
    };
}

QString captureDevicePart(const QString& hostName)
{
    QString out;
    out.reserve(hostName.size());
    // Walking code points through UCS-4 keeps a character outside the BMP whole: each scalar is
    // either kept as one character or replaced by one "-". So "A/B" becomes "A-B".
    for (const uint scalar : hostName.toUcs4()) {
        const char32_t c = scalar;
        if (isReplacedInDeviceName(c)) {
            out += QLatin1Char('-');
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    // Only an empty host name gives "device". A name made only of replaced characters comes out as
    // dashes, e.g. "//" gives "--".
    return out.isEmpty() ? QStringLiteral("device") : out;
}

QString makeCaptureFileName(const QString& extension, const CaptureNameSource& source)
{
    // Qt's date patterns are not localised: digits and separators come out as written.
    const QString date = source.now().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    const QString version = source.bundleVersion();
    // A UUID without braces starts with hex digits, so its first four characters, lowercased, form
    // the 4-hex-digit part.
    const QString shortId = source.uuid().left(4).toLower();
    return QStringLiteral("tn_%1_%2_%3_%4.%5")
        .arg(date, captureDevicePart(source.hostName()), version.isEmpty() ? QStringLiteral("0") : version,
             shortId, extension);
}

} // namespace tn
