#include "Outputs.h"

namespace standin {

std::unique_ptr<Output> MakeOutput(const Options& options) {
    switch (options.format) {
        case OutputFormat::Png:
        case OutputFormat::Jpeg: return MakeImageSequenceOutput(options);
        case OutputFormat::Pipe: return MakePipeOutput(options);
        case OutputFormat::Mp4: return MakeMp4Output(options);
    }
    return nullptr;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(i + k < text.size() ? text[i + k] : 0); };
        unsigned char lead = byte(0);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t code = 0xFFFD;
        if (length == 1) code = lead;
        else if (length > 1 && i + length <= text.size()) {
            code = lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) code = (code << 6) | (byte(k) & 0x3F);
        } else {
            length = 1;
        }
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

}  // namespace standin
