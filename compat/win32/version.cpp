#include <mutex>

#include "win32/controls.h"
#include "win32/win32_api.h"

using compat::Controls;

extern "C" {

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    // Three bits of condition per version field, in the order of the type-mask bits.
    for (int bit = 0; bit < 8; ++bit)
        if (typeMask & (1u << bit)) conditionMask |= static_cast<ULONGLONG>(condition & 7) << (bit * 3);
    return conditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) return FALSE;
    unsigned major, minor, servicePack;
    {
        auto& c = Controls();
        std::lock_guard lock(c.mutex);
        major = c.versionMajor;
        minor = c.versionMinor;
        servicePack = c.versionServicePack;
    }
    auto conditionOf = [&](DWORD field) {
        for (int bit = 0; bit < 8; ++bit)
            if (field == (1u << bit)) return static_cast<int>((conditionMask >> (bit * 3)) & 7);
        return 0;
    };
    // Major, minor and service pack compare as one version number, most significant first.
    unsigned long long have = (static_cast<unsigned long long>(major) << 32) | (minor << 16) | servicePack;
    unsigned long long want = 0;
    if (typeMask & VER_MAJORVERSION) want |= static_cast<unsigned long long>(info->dwMajorVersion) << 32;
    else have &= 0xFFFFFFFFull;
    if (typeMask & VER_MINORVERSION) want |= static_cast<unsigned long long>(info->dwMinorVersion) << 16;
    else have &= ~0xFFFF0000ull;
    if (typeMask & VER_SERVICEPACKMAJOR) want |= info->wServicePackMajor;
    else have &= ~0xFFFFull;
    int condition = conditionOf(VER_MAJORVERSION);
    if (condition == 0) condition = VER_EQUAL;
    switch (condition) {
        case VER_EQUAL: return have == want;
        case VER_GREATER: return have > want;
        case VER_GREATER_EQUAL: return have >= want;
        default: return FALSE;
    }
}

}  // extern "C"
