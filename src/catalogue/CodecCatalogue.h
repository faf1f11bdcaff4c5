// The lists of video codecs, audio codecs and audio input devices offered to the scripting layer.
// Built once per initialisation from the encoders the platform reports; read by the catalogue
// exports and by recorder creation without a lock, so they never change while initialised.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/DSFilter.h"
#include "platform/win32.h"

namespace Kestrion::Tamsel {

// Which back-end records an entry; also the catalogue exports' answer for a missing entry.
enum MediaApi : int32_t { kNoEntry = -1, kMediaFoundation = 1, kDirectShow = 2 };

struct CatalogueEntry {
    DSFilter* descriptor = nullptr;  // not owned; none for a Media Foundation entry
    WideString name;

    // The descriptor's name when there is one, else the entry's own.
    const WideString& DisplayedName() const { return descriptor ? descriptor->name : name; }
    MediaApi Api() const { return descriptor ? kDirectShow : kMediaFoundation; }
};

using CatalogueList = std::vector<std::unique_ptr<CatalogueEntry>>;

struct CodecCatalogue {
    // Own the descriptors the entries point at; released before the lists.
    std::vector<std::unique_ptr<DSFilterEnumeration>> enumerations;
    CatalogueList videoCodecs;
    CatalogueList audioCodecs;
    CatalogueList audioInputDevices;
};

CodecCatalogue& Catalogue();

// Entry at index, or null when the index names no entry.
const CatalogueEntry* CatalogueEntryAt(const CatalogueList& list, int32_t index);

// Media Foundation encoders, when the runtime is started: "H264" and "HEVC" video entries and
// "AAC" and "FLAC" audio entries, each while its encoder exists. FLAC is listed only right after
// AAC, at audio index 1, which is the index the recorder takes as FLAC.
// DirectShow entries (video and audio compressors, audio input devices) follow.
void BuildCodecCatalogue();
void AppendMediaFoundationEntries(CodecCatalogue& catalogue);
void FreeCodecCatalogue();

}  // namespace Kestrion::Tamsel
