#include "com/variant.h"

#include <cstdlib>
#include <cstring>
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

// A counted string: its byte length sits in the four bytes before the text, which ends in a NUL.
BSTR WINAPI SysAllocString(const WCHAR* text) {
    if (text == nullptr) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    auto* block = static_cast<uint8_t*>(std::malloc(4 + (length + 1) * sizeof(WCHAR)));
    if (block == nullptr) return nullptr;
    const auto bytes = static_cast<uint32_t>(length * sizeof(WCHAR));
    std::memcpy(block, &bytes, 4);
    auto* string = reinterpret_cast<WCHAR*>(block + 4);
    std::memcpy(string, text, (length + 1) * sizeof(WCHAR));
    return string;
}

void WINAPI SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<uint8_t*>(text) - 4);
}

void WINAPI VariantInit(VARIANTARG* value) {
    if (value) std::memset(value, 0, sizeof *value);
}

HRESULT WINAPI VariantClear(VARIANTARG* value) {
    if (value == nullptr) return E_POINTER;
    if (value->vt == VT_UNKNOWN && value->punkVal) value->punkVal->Release();
    if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
    VariantInit(value);
    return S_OK;
}

}  // extern "C"
