#pragma once

#include "documents/binary_view.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tn {

// Reads the streams of a compound file (the OLE2 container of Word 97-2003 documents). The file is
// untrusted: sector chains are followed with bounds and loop checks, sizes are checked against the
// sectors that hold them, and the directory tree is walked without revisiting an entry. Construction
// and reading throw BinaryFormatError for a damaged container.
class CompoundFile {
public:
    explicit CompoundFile(QByteArray file);

    static bool hasSignature(const QByteArray& file);

    // A stream directly under the root storage, matched by name without regard to case.
    // Absent when there is no such stream.
    std::optional<QByteArray> rootStream(const QString& name) const;

private:
    struct Entry {
        QString name;
        uint8_t type = 0;
        uint32_t left = 0;
        uint32_t right = 0;
        uint32_t child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    QByteArray sectorBytes(uint32_t sector) const;
    std::vector<uint32_t> chain(uint32_t start, const std::vector<uint32_t>& table, size_t limit) const;
    QByteArray readChain(uint32_t start, uint64_t size) const;
    QByteArray readMiniChain(uint32_t start, uint64_t size) const;

    QByteArray file_;
    BinaryView view_;
    uint32_t sectorSize_ = 512;
    uint32_t miniCutoff_ = 4096;
    size_t sectorCount_ = 0;
    bool version3_ = true;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<Entry> entries_;
    QByteArray miniStream_;
};

} // namespace tn
