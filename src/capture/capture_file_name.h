#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace tn {

// Where the parts of a capture file name come from. Each default is the system's own: the local time,
// the computer's name as the user knows it (else its host name), this build's bundle version and a new
// UUID. Tests replace any of them.
struct CaptureNameSource {
    std::function<QDateTime()> now;
    std::function<QString()> hostName;
    // The bundle version; empty means there is none.
    std::function<QString()> bundleVersion;
    std::function<QString()> uuid;

    static CaptureNameSource system();
};

// The names of the files that content is written to before it travels as a file (a copied image, a
// copied text sent through the cloud, a processed screenshot), so that the phone and the object store
// see when and on which computer the content was made:
//
//     "tn_" + yyyy-MM-dd-HH-mm-ss + "_" + device + "_" + version + "_" + 4 hex digits + "." + ext
//
// e.g. "tn_2025-03-03-09-05-07_Studio Mac_12_3fa0.png". Two names made in the same second differ only in
// the 4 hex digits, so whoever creates the file must create it exclusively and retry with a new name
// (PrivateTempStore does). Never fails; callable from any thread with the system source.
QString makeCaptureFileName(const QString& extension, const CaptureNameSource& source = CaptureNameSource::system());

// The device part of a name: every slash, backslash, colon, asterisk, question mark, double quote,
// angle bracket, vertical bar and control or format character (Unicode Cc, Cf) becomes one "-"; spaces
// and every other character stay; "device" when the result is empty.
QString captureDevicePart(const QString& hostName);

} // namespace tn
