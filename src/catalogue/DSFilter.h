// Descriptors of DirectShow filters and Video for Windows codecs that a catalogue entry can name.
// The catalogue lists none yet (every entry is a Media Foundation encoder); the descriptors carry
// what the entries, the configure exports and the filter graph need once they are listed.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace Kestrion::Tamsel {

struct DSFilterEnumeration;

// Device categories a descriptor's filter is enumerated from, with the class-enumerator flags
// each is listed with.
enum class FilterCategoryKind : uint32_t {
    VideoCompressor = 1,   // 0x90
    AudioCompressor = 2,   // 0x90
    VideoInputDevice = 3,  // 0xD0
    AudioInputDevice = 4,  // 0xD0
    AudioRenderer = 5,     // 0xD0
    LegacyFilter = 6,      // 0
};

class DSFilter {
public:
    enum Kind : int32_t { kDirectShowFilter = 0, kVideoForWindowsCodec = 1 };

    DSFilter(WideString displayName, Kind filterKind, int32_t monikerIndex, DSFilterEnumeration* enumeration)
        : name(std::move(displayName)), kind(filterKind), index(monikerIndex), owner(enumeration) {}
    virtual ~DSFilter() = default;
    DSFilter(const DSFilter&) = delete;
    DSFilter& operator=(const DSFilter&) = delete;

    // Whether the filter has a configuration dialog; the dialog needs the filter instance made
    // for it, which the graph seam supplies, so a descriptor without one has none.
    virtual bool IsConfigureSupported() { return false; }
    // Shows the configuration dialog, modal, on the calling thread.
    virtual void Configure() {}

    WideString name;
    Kind kind;
    // Position of the filter's moniker in its category's enumeration; negative: never instantiated.
    int32_t index;
    DSFilterEnumeration* owner;
};

// One category's descriptors; owns them.
struct DSFilterEnumeration {
    WideString name;
    FilterCategoryKind categoryKind;
    std::vector<std::unique_ptr<DSFilter>> descriptors;
};

}  // namespace Kestrion::Tamsel
