#include <cstdio>
#include <unistd.h>

#include "win32/text.h"
#include "win32/win32_api.h"

extern "C" {

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

int WINAPI MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    std::fprintf(stderr, "[%s] %s\n", caption ? compat::ToUtf8(caption).c_str() : "",
                 text ? compat::ToUtf8(text).c_str() : "");
    return 1;  // IDOK
}

}  // extern "C"
