// Media types: an attribute store with the comparisons the platform offers on it.
#pragma once

#include "mediafoundation/attribute_store.h"

namespace compat::mf {

class MediaType final : public AttributeStore<IMFMediaType> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_IMFAttributes, &IID_IMFMediaType});
    }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override;
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

}  // namespace compat::mf
