// Fuzzes the unpacking of Office packages. Each input is unpacked into a fresh folder inside a private
// root; afterwards the root must hold nothing but that folder (no entry escaped it) and the folder no
// symbolic link.
#include "documents/office_package_unpacker.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("pkg"));
    QDir().mkdir(folder);
    tn::UnpackLimits limits;
    limits.maxEntries = 1000;
    limits.maxTotalBytes = 8 * 1024 * 1024;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tn::OfficePackageUnpacker::unpackBuffer(bytes, folder, limits);

    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).isSymLink()) {
            std::abort();
        }
    }
    if (QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) != QStringList{QStringLiteral("pkg")}) {
        std::abort();
    }
    QDir(folder).removeRecursively();
    return 0;
}
