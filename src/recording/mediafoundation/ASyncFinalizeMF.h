// The sink writer's callback: tells the recorder, from a platform worker thread, that the file has
// been finalized.
#pragma once

#include <atomic>
#include <memory>

#include "platform/mediafoundation.h"
#include "recording/mediafoundation/AutoResetEvent.h"

namespace Kestrion::Tamsel {

class ASyncFinalizeMF final : public IMFSinkWriterCallback {
public:
    // Starts with one reference, the creator's. The event is shared, so a late notification can
    // never reach a recorder that is already gone.
    explicit ASyncFinalizeMF(std::shared_ptr<AutoResetEvent> finalizeEvent);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Signals the event and hands the status back.
    HRESULT STDMETHODCALLTYPE OnFinalize(HRESULT status) override;
    HRESULT STDMETHODCALLTYPE OnMarker(DWORD streamIndex, LPVOID context) override;

private:
    virtual ~ASyncFinalizeMF() = default;

    std::atomic<ULONG> referenceCount{1};
    std::shared_ptr<AutoResetEvent> finalizeEvent;
};

}  // namespace Kestrion::Tamsel
