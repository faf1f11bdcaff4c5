#include "Outputs.h"

#include <algorithm>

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
    // The platform's own conversion, as the engine's scripting layer would marshal text.
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(std::max(size, 0)), u'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace standin
