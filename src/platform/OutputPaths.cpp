#include "platform/OutputPaths.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace Kestrion::Tamsel {
namespace {

#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

struct ClaimedPaths {
    std::mutex mutex;
    std::set<WideString> keys;
};

ClaimedPaths& Claimed() {
    // Never destroyed: recorders may still be released while the process unloads.
    static ClaimedPaths* claimed = new ClaimedPaths;
    return *claimed;
}

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

bool IsWellFormedUtf16(const WCHAR* text) {
    if (text == nullptr) return false;
    for (; *text; ++text) {
        if (IsHighSurrogate(*text)) {
            if (!IsLowSurrogate(text[1])) return false;
            ++text;
        } else if (IsLowSurrogate(*text)) {
            return false;
        }
    }
    return true;
}

WideString OutputPathKey(const WCHAR* path) {
    if (path == nullptr) return {};
    std::filesystem::path given{WideString(path)};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error) absolute = given;
    auto text = absolute.lexically_normal().generic_u16string();
    WideString key(text.begin(), text.end());
    if (kNamesIgnoreCase) {
        // The platform folds case over all of Unicode; Latin letters cover the names people use.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](WCHAR c) { return static_cast<WCHAR>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c); });
    }
    return key;
}

OutputPathClaim OutputPathClaim::Claim(const WCHAR* path) {
    OutputPathClaim claim;
    claim.key = OutputPathKey(path);
    ClaimedPaths& claimed = Claimed();
    std::lock_guard guard(claimed.mutex);
    claim.claimed = claimed.keys.insert(claim.key).second;
    return claim;
}

OutputPathClaim::OutputPathClaim(OutputPathClaim&& other) noexcept
    : key(std::move(other.key)), claimed(std::exchange(other.claimed, false)) {}

OutputPathClaim& OutputPathClaim::operator=(OutputPathClaim&& other) noexcept {
    if (this != &other) {
        Release();
        key = std::move(other.key);
        claimed = std::exchange(other.claimed, false);
    }
    return *this;
}

OutputPathClaim::~OutputPathClaim() { Release(); }

void OutputPathClaim::Release() {
    if (!claimed) return;
    ClaimedPaths& registry = Claimed();
    std::lock_guard guard(registry.mutex);
    registry.keys.erase(key);
    claimed = false;
}

}  // namespace Kestrion::Tamsel
