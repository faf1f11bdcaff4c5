// The one place where UTF-16 text from the boundary becomes the platform's path form.
#pragma once

#include <string>

#include "platform/win32.h"

namespace Kestrion::Tamsel {

// UTF-8 form of UTF-16 text (unpaired surrogates become U+FFFD); empty for null.
std::string WideToUtf8(const WCHAR* text);
std::string WideToUtf8(WideStringView text);

// Length of a NUL-terminated UTF-16 string.
size_t WideLength(const WCHAR* text);

}  // namespace Kestrion::Tamsel
