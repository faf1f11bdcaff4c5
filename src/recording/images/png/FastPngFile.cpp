#include <cstdio>

#include "platform/WideText.h"
#include "recording/images/png/FastPng.h"

namespace Kestrion::Tamsel {

bool WriteFastPng(const char* utf8Path, const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (utf8Path == nullptr) return false;
    std::vector<uint8_t> file;
    if (!EncodeFastPng(rgba, width, height, file)) return false;
    FILE* f = OpenUtf8Path(utf8Path, TALVE_WIDE("wb"));
    if (f == nullptr) return false;
    if (std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
        std::fclose(f);
        return false;
    }
    return std::fclose(f) == 0;
}

}  // namespace Kestrion::Tamsel
