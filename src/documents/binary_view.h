#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tn {

// Thrown by the binary readers of the Word reader when a structure does not fit the data it claims to
// be in. Caught at the reader's entry point and turned into an error.
class BinaryFormatError : public std::runtime_error {
public:
    explicit BinaryFormatError(const char* what) : std::runtime_error(what) {}
};

// A bounds-checked little-endian view of bytes that some other object keeps alive. Every access checks
// offset and length (without overflow), so a hostile offset throws instead of reading past the end.
class BinaryView {
public:
    BinaryView() = default;
    BinaryView(const char* data, size_t size) : data_(reinterpret_cast<const uint8_t*>(data)), size_(size) {}
    explicit BinaryView(const QByteArray& bytes) : BinaryView(bytes.constData(), static_cast<size_t>(bytes.size())) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    bool contains(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    void require(size_t offset, size_t length, const char* what) const
    {
        if (!contains(offset, length)) {
            throw BinaryFormatError(what);
        }
    }
    uint8_t u8(size_t offset) const
    {
        require(offset, 1, "read past the end of a structure");
        return data_[offset];
    }
    uint16_t u16(size_t offset) const
    {
        require(offset, 2, "read past the end of a structure");
        return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    uint32_t u32(size_t offset) const
    {
        require(offset, 4, "read past the end of a structure");
        return static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8)
            | (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
    }
    uint64_t u64(size_t offset) const { return u32(offset) | (static_cast<uint64_t>(u32(offset + 4)) << 32); }

    BinaryView slice(size_t offset, size_t length, const char* what = "structure outside its stream") const
    {
        require(offset, length, what);
        return BinaryView(reinterpret_cast<const char*>(data_ + offset), length);
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace tn
