// Writes fixed-layout output field by field: each call moves the cursor past what it wrote, so
// a layout reads as a list of fields with a note each instead of a table of offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Kestrion::Tamsel {

inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The caller guarantees the room; the cursor does not check it.
class ByteCursor {
public:
    explicit ByteCursor(uint8_t* start) : at(start) {}

    void Byte(uint8_t value) { *at++ = value; }
    void Le16(uint16_t value) {
        Byte(static_cast<uint8_t>(value));
        Byte(static_cast<uint8_t>(value >> 8));
    }
    void Be32(uint32_t value) {
        StoreBe32(at, value);
        at += 4;
    }
    void Bytes(const void* data, size_t size) {
        std::memcpy(at, data, size);
        at += size;
    }
    uint8_t* Position() const { return at; }

private:
    uint8_t* at;
};

}  // namespace Kestrion::Tamsel
