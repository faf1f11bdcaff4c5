// What the system offers beside Media Foundation: its video compressors (DirectShow filters and
// Video for Windows codecs, each listed once), audio compressors and audio input devices, each
// with a descriptor that finds the same filter again.
#include <algorithm>
#include <cctype>
#include <set>

#include "catalogue/CodecCatalogue.h"

namespace Kestrion::Tamsel {

namespace {

WideString ReadText(IPropertyBag* bag, const WCHAR* property) {
    VARIANT value;
    VariantInit(&value);
    WideString text;
    if (SUCCEEDED(bag->Read(property, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) text = value.bstrVal;
    VariantClear(&value);
    return text;
}

DWORD FourCCOf(const WideString& text) {
    if (text.size() != 4) return 0;
    DWORD code = 0;
    for (size_t i = 0; i < 4; ++i)
        code |= static_cast<DWORD>(std::tolower(static_cast<int>(text[i] & 0xFF))) << (8 * i);
    return code;
}

DWORD Lower(DWORD code) {
    DWORD out = 0;
    for (int i = 0; i < 4; ++i)
        out |= static_cast<DWORD>(std::tolower(static_cast<int>((code >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

struct Listed {
    WideString name;
    WideString fccHandler;  // set for a Video for Windows codec
    ComPtr<IMoniker> moniker;
};

// The category's monikers in enumeration order, with the names their property bags give.
std::vector<Listed> ListCategory(ICreateDevEnum* devices, const CLSID& category, DWORD flags) {
    std::vector<Listed> listed;
    ComPtr<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(category, monikers.ReleaseAndGetAddressOf(), flags) != S_OK || !monikers)
        return listed;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        Listed entry;
        entry.moniker = ComPtr<IMoniker>::Attach(moniker);
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReleaseAndGetVoidAddress()))) {
            entry.name = ReadText(bag.Get(), TALVE_WIDE("FriendlyName"));
            entry.fccHandler = ReadText(bag.Get(), TALVE_WIDE("FccHandler"));
        }
        listed.push_back(std::move(entry));
    }
    return listed;
}

ComPtr<IBaseFilter> Bind(IMoniker* moniker) {
    ComPtr<IBindCtx> context;
    if (FAILED(CreateBindCtx(0, context.ReleaseAndGetAddressOf()))) return nullptr;
    ComPtr<IBaseFilter> filter;
    moniker->BindToObject(context.Get(), nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddress());
    return filter;
}

WideString CodecName(const ICINFO& info) {
    WideString name(info.szDescription);
    if (name.empty()) name = info.szName;
    return name;
}

void AddEntry(CatalogueList& list, DSFilter* descriptor) {
    auto entry = std::make_unique<CatalogueEntry>();
    entry->descriptor = descriptor;
    list.push_back(std::move(entry));
}

void ListVideoCompressors(ICreateDevEnum* devices, CodecCatalogue& catalogue) {
    auto enumeration = std::make_unique<DSFilterEnumeration>();
    enumeration->name = TALVE_WIDE("Video Compressors");
    enumeration->categoryKind = FilterCategoryKind::VideoCompressor;
    std::set<DWORD> codecsListed;
    int32_t index = 0;
    for (Listed& listed : ListCategory(devices, CLSID_VideoCompressorCategory, 0x90)) {
        const int32_t position = index++;
        if (!listed.fccHandler.empty()) {
            // A Video for Windows codec seen through the category: driven through its own calls.
            ICINFO info{};
            info.dwSize = sizeof info;
            const DWORD code = FourCCOf(listed.fccHandler);
            if (code == 0 || !ICInfo(ICTYPE_VIDEO, code, &info)) continue;
            auto descriptor = std::make_unique<VFWFilter>(listed.name, info, position, enumeration.get());
            if (descriptor->compressor) ICGetInfo(descriptor->compressor, &descriptor->info, sizeof(ICINFO));
            descriptor->info.fccHandler = info.fccHandler;
            // A codec the category lists without a name is shown by the name it gives itself.
            if (descriptor->name.empty()) descriptor->name = CodecName(descriptor->info);
            codecsListed.insert(Lower(info.fccHandler));
            enumeration->descriptors.push_back(std::move(descriptor));
            continue;
        }
        ComPtr<IBaseFilter> filter = Bind(listed.moniker.Get());
        if (!filter) continue;
        enumeration->descriptors.push_back(std::make_unique<DSFilter>(
            listed.name, std::move(filter), DSFilter::kDirectShowFilter, position, enumeration.get()));
    }
    // Codecs the category did not show are driven through their own calls only.
    ICINFO info{};
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        if (codecsListed.count(Lower(info.fccHandler))) continue;
        auto descriptor = std::make_unique<VFWFilter>(WideString(), info, -1, enumeration.get());
        if (descriptor->compressor) ICGetInfo(descriptor->compressor, &descriptor->info, sizeof(ICINFO));
        descriptor->info.fccHandler = info.fccHandler;
        descriptor->name = CodecName(descriptor->info);
        codecsListed.insert(Lower(info.fccHandler));
        enumeration->descriptors.push_back(std::move(descriptor));
    }
    for (auto& descriptor : enumeration->descriptors) AddEntry(catalogue.videoCodecs, descriptor.get());
    catalogue.enumerations.push_back(std::move(enumeration));
}

// Audio compressors and input devices: DirectShow filters of their category.
void ListFilters(ICreateDevEnum* devices, const CLSID& category, DWORD flags, FilterCategoryKind kind,
                 const WCHAR* name, CatalogueList& list, CodecCatalogue& catalogue) {
    auto enumeration = std::make_unique<DSFilterEnumeration>();
    enumeration->name = name;
    enumeration->categoryKind = kind;
    int32_t index = 0;
    for (Listed& listed : ListCategory(devices, category, flags)) {
        const int32_t position = index++;
        ComPtr<IBaseFilter> filter = Bind(listed.moniker.Get());
        if (!filter) continue;
        enumeration->descriptors.push_back(std::make_unique<DSFilter>(
            listed.name, std::move(filter), DSFilter::kDirectShowFilter, position, enumeration.get()));
    }
    for (auto& descriptor : enumeration->descriptors) AddEntry(list, descriptor.get());
    catalogue.enumerations.push_back(std::move(enumeration));
}

}  // namespace

void AppendDirectShowEntries(CodecCatalogue& catalogue) {
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.ReleaseAndGetVoidAddress())))
        return;
    ListVideoCompressors(devices.Get(), catalogue);
    ListFilters(devices.Get(), CLSID_AudioCompressorCategory, 0x90, FilterCategoryKind::AudioCompressor,
                TALVE_WIDE("Audio Compressors"), catalogue.audioCodecs, catalogue);
    ListFilters(devices.Get(), CLSID_AudioInputDeviceCategory, 0xD0, FilterCategoryKind::AudioInputDevice,
                TALVE_WIDE("Audio Input Devices"), catalogue.audioInputDevices, catalogue);
}

}  // namespace Kestrion::Tamsel
