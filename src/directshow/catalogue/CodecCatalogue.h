// The lists of video codecs, audio codecs and audio input devices offered to the scripting layer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32.h"

namespace Kestrion::Tamsel {

class DSFilter;

struct CatalogueEntry {
    DSFilter* descriptor = nullptr;  // not owned; none for a Media Foundation entry
    WideString name;
};

struct CodecCatalogue {
    std::vector<std::unique_ptr<CatalogueEntry>> videoCodecs;
    std::vector<std::unique_ptr<CatalogueEntry>> audioCodecs;
    std::vector<std::unique_ptr<CatalogueEntry>> audioInputDevices;
};

CodecCatalogue& Catalogue();

// Entry at index, or null when the index names no entry.
const CatalogueEntry* CatalogueEntryAt(const std::vector<std::unique_ptr<CatalogueEntry>>& list, int32_t index);

void BuildCodecCatalogue();
void FreeCodecCatalogue();

}  // namespace Kestrion::Tamsel
