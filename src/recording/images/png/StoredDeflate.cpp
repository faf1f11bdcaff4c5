#include "recording/images/png/StoredDeflate.h"

#include <cstring>

#include "recording/images/png/ByteCursor.h"

namespace Kestrion::Tamsel {

namespace {

constexpr size_t kMaxStoredBlock = 65535;

// Lays the rows into stored blocks of at most 65 535 bytes.
class StoredStream {
public:
    StoredStream(uint8_t* out, size_t rawSize) : out_(out), left_(rawSize) {
        out_.Byte(0x78);  // zlib: deflate, 32 KiB window
        out_.Byte(0x01);  // zlib: no dictionary, fastest level, check bits
    }
    void Append(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (blockLeft_ == 0) BeginBlock();
            const size_t n = size < blockLeft_ ? size : blockLeft_;
            out_.Bytes(data, n);
            data += n;
            size -= n;
            blockLeft_ -= n;
        }
    }
    void Finish(uint32_t adler) { out_.Be32(adler); }

private:
    void BeginBlock() {
        blockLeft_ = left_ < kMaxStoredBlock ? left_ : kMaxStoredBlock;
        left_ -= blockLeft_;
        out_.Byte(left_ == 0 ? 1 : 0);                           // final flag, block type 0 (stored)
        out_.Le16(static_cast<uint16_t>(blockLeft_));            // LEN
        out_.Le16(static_cast<uint16_t>(~blockLeft_ & 0xFFFF));  // NLEN, its ones' complement
    }

    ByteCursor out_;
    size_t left_;
    size_t blockLeft_ = 0;
};

}  // namespace

size_t StoredStreamSize(size_t rawSize) {
    return 2 + rawSize + 5 * ((rawSize + kMaxStoredBlock - 1) / kMaxStoredBlock) + 4;
}

// Stored rows gain nothing from the Up filter, so they all go out with filter type 0.
void StoreRows(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
    const size_t rowBytes = size_t{width} * 4;
    StoredStream stream(out, (rowBytes + 1) * height);
    static constexpr uint8_t kFilterNone = 0;
    uint32_t adler = 1;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + y * rowBytes;
        stream.Append(&kFilterNone, 1);
        stream.Append(row, rowBytes);
        adler = kernels.adler32(kernels.adler32(adler, &kFilterNone, 1), row, rowBytes);
    }
    stream.Finish(adler);
}

}  // namespace Kestrion::Tamsel
