#include "catalogue/DSFilter.h"

#include <cstring>

namespace Kestrion::Tamsel {

namespace {

struct CategoryOf {
    const CLSID* category;
    DWORD flags;
};

// The device category and class-enumerator flags of each category kind.
bool Category(FilterCategoryKind kind, CategoryOf* out) {
    switch (kind) {
        case FilterCategoryKind::VideoCompressor:
            *out = {&CLSID_VideoCompressorCategory, CDEF_DEVMON_FILTER | CDEF_DEVMON_CMGR_DEVICE};
            return true;
        case FilterCategoryKind::AudioCompressor:
            *out = {&CLSID_AudioCompressorCategory, CDEF_DEVMON_FILTER | CDEF_DEVMON_CMGR_DEVICE};
            return true;
        case FilterCategoryKind::VideoInputDevice:
            *out = {&CLSID_VideoInputDeviceCategory,
                    CDEF_DEVMON_FILTER | CDEF_DEVMON_PNP_DEVICE | CDEF_DEVMON_CMGR_DEVICE};
            return true;
        case FilterCategoryKind::AudioInputDevice:
            *out = {&CLSID_AudioInputDeviceCategory,
                    CDEF_DEVMON_FILTER | CDEF_DEVMON_PNP_DEVICE | CDEF_DEVMON_CMGR_DEVICE};
            return true;
        case FilterCategoryKind::AudioRenderer:
            *out = {&CLSID_AudioRendererCategory,
                    CDEF_DEVMON_FILTER | CDEF_DEVMON_PNP_DEVICE | CDEF_DEVMON_CMGR_DEVICE};
            return true;
        case FilterCategoryKind::LegacyFilter: *out = {&CLSID_LegacyAmFilterCategory, 0}; return true;
    }
    return false;
}

}  // namespace

bool DSFilter::IsConfigureSupported() {
    if (!filter) return false;
    ComPtr<ISpecifyPropertyPages> pages;
    if (SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddress()))) return true;
    ComPtr<IAMVfwCompressDialogs> dialogs;
    return filter->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.ReleaseAndGetVoidAddress()) == S_OK;
}

void DSFilter::Configure() {
    if (!filter) return;
    ComPtr<ISpecifyPropertyPages> pages;
    if (SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddress()))) {
        FILTER_INFO info{};
        CAUUID list{0, nullptr};
        const HRESULT named = filter->QueryFilterInfo(&info);
        const HRESULT listed = pages->GetPages(&list);
        if (SUCCEEDED(named) && SUCCEEDED(listed)) {
            IUnknown* object = filter.Get();
            OleCreatePropertyFrame(nullptr, 0, 0, info.achName, 1, &object, list.cElems, list.pElems, 0, 0, nullptr);
        }
        if (SUCCEEDED(listed)) CoTaskMemFree(list.pElems);
        if (SUCCEEDED(named) && info.pGraph) info.pGraph->Release();
        return;
    }
    ComPtr<IAMVfwCompressDialogs> dialogs;
    if (SUCCEEDED(filter->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.ReleaseAndGetVoidAddress())))
        dialogs->ShowDialog(VfwCompressDialog_Config, nullptr);
}

VFWFilter::VFWFilter(WideString displayName, const ICINFO& codecInfo, int32_t monikerIndex,
                     DSFilterEnumeration* enumeration)
    : DSFilter(std::move(displayName), nullptr, kVideoForWindowsCodec, monikerIndex, enumeration), info(codecInfo) {
    compressor = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_QUERY);
}

VFWFilter::~VFWFilter() {
    if (compressor) ICClose(compressor);
}

bool VFWFilter::IsConfigureSupported() {
    if (compressor == nullptr) return false;
    return ICSendMessage(compressor, ICM_CONFIGURE, static_cast<DWORD_PTR>(-1), ICMF_CONFIGURE_QUERY) == ICERR_OK;
}

void VFWFilter::Configure() {
    if (IsConfigureSupported()) ICSendMessage(compressor, ICM_CONFIGURE, 0, 0);
}

ComPtr<IBaseFilter> CreateFilterFromDescriptor(const DSFilter* descriptor) {
    if (descriptor == nullptr || descriptor->owner == nullptr) return nullptr;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.ReleaseAndGetVoidAddress())))
        return nullptr;
    CategoryOf category{};
    if (!Category(descriptor->owner->categoryKind, &category)) return nullptr;
    ComPtr<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(*category.category, monikers.ReleaseAndGetAddressOf(), category.flags) != S_OK ||
        !monikers)
        return nullptr;
    if (descriptor->index > 0 && monikers->Skip(static_cast<ULONG>(descriptor->index)) != S_OK) return nullptr;
    ComPtr<IMoniker> moniker;
    if (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) != S_OK || !moniker) return nullptr;
    ComPtr<IBindCtx> context;
    if (FAILED(CreateBindCtx(0, context.ReleaseAndGetAddressOf()))) return nullptr;
    ComPtr<IBaseFilter> filter;
    if (FAILED(moniker->BindToObject(context.Get(), nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddress())))
        return nullptr;
    return filter;
}

}  // namespace Kestrion::Tamsel
