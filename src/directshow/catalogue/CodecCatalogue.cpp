#include "directshow/catalogue/CodecCatalogue.h"

#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

CodecCatalogue& Catalogue() {
    static CodecCatalogue* catalogue = new CodecCatalogue;
    return *catalogue;
}

const CatalogueEntry* CatalogueEntryAt(const std::vector<std::unique_ptr<CatalogueEntry>>& list, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)].get();
}

void BuildCodecCatalogue() {
    if (!IsMediaFoundationStarted()) return;
}

void FreeCodecCatalogue() {
    CodecCatalogue& catalogue = Catalogue();
    catalogue.videoCodecs.clear();
    catalogue.audioCodecs.clear();
    catalogue.audioInputDevices.clear();
}

}  // namespace Kestrion::Tamsel
