// The platform's own text conversions, for UTF-8 only.
#include <algorithm>
#include <string>

#include "win32/errors.h"
#include "win32/text.h"

extern "C" {

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wideText, int wideCount, LPSTR multiByte,
                               int multiByteSize, LPCSTR, BOOL* usedDefaultChar) {
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    if (codePage != CP_UTF8 || wideText == nullptr || multiByteSize < 0) {
        compat::SetLastWin32Error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t count = wideCount < 0 ? std::char_traits<char16_t>::length(wideText) + 1 : static_cast<size_t>(wideCount);
    std::string utf8 = compat::ToUtf8(std::u16string_view(wideText, count));
    if (multiByteSize == 0) return static_cast<int>(utf8.size());
    if (utf8.size() > static_cast<size_t>(multiByteSize)) {
        compat::SetLastWin32Error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(utf8.begin(), utf8.end(), multiByte);
    return static_cast<int>(utf8.size());
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR multiByte, int multiByteCount, LPWSTR wideText,
                               int wideSize) {
    if (codePage != CP_UTF8 || multiByte == nullptr || wideSize < 0) {
        compat::SetLastWin32Error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t count =
        multiByteCount < 0 ? std::char_traits<char>::length(multiByte) + 1 : static_cast<size_t>(multiByteCount);
    std::u16string wide = compat::FromUtf8(std::string_view(multiByte, count));
    if (wideSize == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(wideSize)) {
        compat::SetLastWin32Error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), wideText);
    return static_cast<int>(wide.size());
}

}  // extern "C"
