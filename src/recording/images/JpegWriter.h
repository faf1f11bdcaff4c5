// The JPEG writer: the stb image writer's baseline encoder, writing through our own file writer so
// that every write and the close are checked (stb's own file output reports success even when its
// writes fail, and a full disk then leaves empty or truncated files counted as written).
// stb's symbols are compiled into the plug-in with hidden visibility; only TALVE_ entry points
// leave it.
#pragma once

#include <cstdint>

namespace Kestrion::Tamsel {

// Writes a baseline JPEG of 4-byte pixels (the fourth byte ignored), top row first, to a UTF-8
// path. True only when the whole file was written and closed without an error.
bool WriteJpeg(const char* utf8Path, const uint8_t* pixels, uint32_t width, uint32_t height, int quality);

}  // namespace Kestrion::Tamsel
