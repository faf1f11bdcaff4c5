// UTF-16 <-> UTF-8 conversion for the platform layer's own use (paths, messages).
#pragma once

#include <string>
#include <string_view>

namespace compat {

// Unpaired surrogates become U+FFFD; invalid UTF-8 sequences likewise.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace compat
