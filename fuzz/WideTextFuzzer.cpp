// UTF-16 from the boundary to the platform's path form: any sequence of code units, surrogates
// paired or not, becomes well-formed UTF-8 of the expected length, and well-formed UTF-16 comes
// back unchanged when decoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/WideText.h"

namespace {

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The code points of UTF-8 text; aborts on anything that is not well-formed UTF-8.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xC2 ? -1 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) std::abort();
        uint32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) std::abort();
            point = point << 6 | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[extra] || point > 0x10FFFF || IsHighSurrogate(point) || IsLowSurrogate(point))
            std::abort();  // overlong, out of range or an encoded surrogate
        points.push_back(point);
        i += static_cast<size_t>(extra) + 1;
    }
    return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WideString text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<WCHAR>(data[i] | data[i + 1] << 8);
        if (unit != 0) text.push_back(unit);
    }
    // The code points the text stands for, an unpaired surrogate as U+FFFD.
    std::u32string expected;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            expected.push_back(0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            expected.push_back(IsHighSurrogate(unit) || IsLowSurrogate(unit) ? 0xFFFD : unit);
        }
    }
    if (DecodeUtf8(Kestrion::Tamsel::WideToUtf8(text.c_str())) != expected) std::abort();
    if (DecodeUtf8(Kestrion::Tamsel::WideToUtf8(WideStringView(text))) != expected) std::abort();
    return 0;
}
