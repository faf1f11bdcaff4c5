#include "recording/mediafoundation/ASyncFinalizeMF.h"

#include <utility>

namespace Kestrion::Tamsel {

ASyncFinalizeMF::ASyncFinalizeMF(std::shared_ptr<AutoResetEvent> event, std::shared_ptr<FinalizeStatus> status)
    : finalizeEvent(std::move(event)), finalizeStatus(std::move(status)) {}

HRESULT STDMETHODCALLTYPE ASyncFinalizeMF::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMFSinkWriterCallback)) {
        *object = static_cast<IMFSinkWriterCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ASyncFinalizeMF::AddRef() { return referenceCount.fetch_add(1) + 1; }

ULONG STDMETHODCALLTYPE ASyncFinalizeMF::Release() {
    ULONG remaining = referenceCount.fetch_sub(1) - 1;
    if (remaining == 0) delete this;
    return remaining;
}

HRESULT STDMETHODCALLTYPE ASyncFinalizeMF::OnFinalize(HRESULT status) {
    if (finalizeStatus) finalizeStatus->store(status);
    if (finalizeEvent) finalizeEvent->Set();
    return status;
}

HRESULT STDMETHODCALLTYPE ASyncFinalizeMF::OnMarker(DWORD, LPVOID) { return S_OK; }

}  // namespace Kestrion::Tamsel
