#include "com/variant.h"

#include <string>

extern "C" {

HRESULT WINAPI PropVariantClear(PROPVARIANT* value) {
    if (value == nullptr) return E_POINTER;
    switch (value->vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_ERROR: break;
        case VT_CLSID: CoTaskMemFree(value->puuid); break;
        case VT_LPSTR: CoTaskMemFree(value->pszVal); break;
        case VT_LPWSTR: CoTaskMemFree(value->pwszVal); break;
        case VT_VECTOR | VT_UI1: CoTaskMemFree(value->caub.pElems); break;
        case VT_UNKNOWN:
            if (value->punkVal) value->punkVal->Release();
            break;
        default: return E_INVALIDARG;
    }
    PropVariantInit(value);
    return S_OK;
}

HRESULT WINAPI PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
    if (destination == nullptr || source == nullptr) return E_POINTER;
    PROPVARIANT copy = *source;
    auto duplicate = [](const void* data, size_t size) -> void* {
        void* memory = CoTaskMemAlloc(size);
        if (memory && size) std::memcpy(memory, data, size);
        return memory;
    };
    switch (source->vt) {
        case VT_CLSID:
            copy.puuid = static_cast<CLSID*>(duplicate(source->puuid, sizeof(CLSID)));
            if (copy.puuid == nullptr) return E_OUTOFMEMORY;
            break;
        case VT_LPSTR:
            copy.pszVal = static_cast<LPSTR>(duplicate(source->pszVal, std::strlen(source->pszVal) + 1));
            if (copy.pszVal == nullptr) return E_OUTOFMEMORY;
            break;
        case VT_LPWSTR: {
            size_t length = std::char_traits<WCHAR>::length(source->pwszVal);
            copy.pwszVal = static_cast<LPWSTR>(duplicate(source->pwszVal, (length + 1) * sizeof(WCHAR)));
            if (copy.pwszVal == nullptr) return E_OUTOFMEMORY;
            break;
        }
        case VT_VECTOR | VT_UI1:
            copy.caub.pElems = static_cast<UCHAR*>(duplicate(source->caub.pElems, source->caub.cElems));
            if (copy.caub.pElems == nullptr) return E_OUTOFMEMORY;
            break;
        case VT_UNKNOWN:
            if (copy.punkVal) copy.punkVal->AddRef();
            break;
        default: break;
    }
    *destination = copy;
    return S_OK;
}

void WINAPI VariantInit(VARIANTARG* value) {
    if (value) std::memset(value, 0, sizeof *value);
}

HRESULT WINAPI VariantClear(VARIANTARG* value) {
    if (value == nullptr) return E_POINTER;
    // Strings of this layer are never handed out as BSTRs, so only interfaces own anything.
    if (value->vt == VT_UNKNOWN && value->punkVal) value->punkVal->Release();
    VariantInit(value);
    return S_OK;
}

}  // extern "C"
