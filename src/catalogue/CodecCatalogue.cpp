#include "catalogue/CodecCatalogue.h"

#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

namespace {

void AppendMediaFoundationEntry(CatalogueList& list, const WCHAR* name) {
    auto entry = std::make_unique<CatalogueEntry>();
    entry->name = name;
    list.push_back(std::move(entry));
}

}  // namespace

CodecCatalogue& Catalogue() {
    static CodecCatalogue* catalogue = new CodecCatalogue;
    return *catalogue;
}

const CatalogueEntry* CatalogueEntryAt(const CatalogueList& list, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)].get();
}

void BuildCodecCatalogue() {
    CodecCatalogue& catalogue = Catalogue();
    AppendMediaFoundationEntries(catalogue);
    // DirectShow recording needs no Media Foundation: its entries follow whatever it listed.
    AppendDirectShowEntries(catalogue);
}

void AppendMediaFoundationEntries(CodecCatalogue& catalogue) {
    if (!IsMediaFoundationStarted()) return;
    const bool h264 = IsH264EncoderAvailable();
    const bool hevc = IsHevcEncoderAvailable();
    if (h264) AppendMediaFoundationEntry(catalogue.videoCodecs, TALVE_WIDE("H264"));
    if (hevc) AppendMediaFoundationEntry(catalogue.videoCodecs, TALVE_WIDE("HEVC"));
    // Audio only goes into a file that has video, so it is listed with a video encoder.
    // FLAC is not listed: the recorder writes it for audio codec index 1 whatever the list holds.
    if ((h264 || hevc) && IsAacEncoderAvailable()) AppendMediaFoundationEntry(catalogue.audioCodecs, TALVE_WIDE("AAC"));
}

void FreeCodecCatalogue() {
    CodecCatalogue& catalogue = Catalogue();
    catalogue.enumerations.clear();
    catalogue.audioInputDevices.clear();
    catalogue.audioCodecs.clear();
    catalogue.videoCodecs.clear();
}

}  // namespace Kestrion::Tamsel
