// Output paths as the platform compares them, and the set of paths this process is writing, so
// that two recordings never write the same file.
#pragma once

#include "platform/win32.h"

namespace Kestrion::Tamsel {

// Whether the UTF-16 text is well formed: every surrogate in a pair. Text that is not cannot
// name a file: its conversion would replace the lone halves, and two different texts would
// name the same file.
bool IsWellFormedUtf16(const WCHAR* text);

// The form two paths naming the same file share: absolute, with "." and ".." resolved and one
// kind of separator, and on a platform whose file names ignore case, in one case.
WideString OutputPathKey(const WCHAR* path);

// A path claimed for the lifetime of the object; empty when the path was already claimed.
class OutputPathClaim {
public:
    OutputPathClaim() = default;
    // Claims `path` (compared by OutputPathKey).
    static OutputPathClaim Claim(const WCHAR* path);
    OutputPathClaim(OutputPathClaim&& other) noexcept;
    OutputPathClaim& operator=(OutputPathClaim&& other) noexcept;
    OutputPathClaim(const OutputPathClaim&) = delete;
    OutputPathClaim& operator=(const OutputPathClaim&) = delete;
    ~OutputPathClaim();

    explicit operator bool() const { return claimed; }

private:
    void Release();
    WideString key;
    bool claimed = false;
};

}  // namespace Kestrion::Tamsel
