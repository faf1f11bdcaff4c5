// The image sequence's file-name pattern: any UTF-16 text either parses or is refused, and a parsed
// pattern formats any number into a NUL-terminated name that fits the capacity it was given, or
// into an empty string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "recording/images/FileNamePattern.h"

using Kestrion::Tamsel::FileNamePattern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto number = in.ConsumeIntegral<uint32_t>();
    const auto capacity = in.ConsumeIntegralInRange<size_t>(0, 300);
    const auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    WideString text(bytes.size() / 2, WCHAR{0});
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<WCHAR>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    const auto pattern = FileNamePattern::Parse(WideStringView(text));
    if (!pattern) return 0;
    std::vector<WCHAR> out(capacity + 1, WCHAR{0x7777});
    const bool fits = pattern->Format(number, out.data(), capacity);
    if (out[capacity] != WCHAR{0x7777}) std::abort();  // wrote past the capacity
    if (capacity > 0) {
        size_t length = 0;
        while (length < capacity && out[length] != 0) ++length;
        if (length == capacity) std::abort();    // no terminating NUL within the capacity
        if (!fits && length != 0) std::abort();  // a name that did not fit leaves an empty string
    }
    return 0;
}
