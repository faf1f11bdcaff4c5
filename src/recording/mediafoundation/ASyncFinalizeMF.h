// The sink writer's callback: tells the recorder, from a platform worker thread, that the file has
// been finalized.
#pragma once

#include <atomic>
#include <memory>

#include "platform/mediafoundation.h"
#include "recording/mediafoundation/AutoResetEvent.h"

namespace Kestrion::Tamsel {

// How the last finalize ended: written before the event is set and read after it has been
// consumed, so whoever observes the end also sees how it ended.
using FinalizeStatus = std::atomic<HRESULT>;

class ASyncFinalizeMF final : public IMFSinkWriterCallback {
public:
    // Starts with one reference, the creator's. The event and the status are shared, so a late
    // notification can never reach a recorder that is already gone.
    ASyncFinalizeMF(std::shared_ptr<AutoResetEvent> finalizeEvent, std::shared_ptr<FinalizeStatus> finalizeStatus);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Keeps the status, signals the event and hands the status back.
    HRESULT STDMETHODCALLTYPE OnFinalize(HRESULT status) override;
    HRESULT STDMETHODCALLTYPE OnMarker(DWORD streamIndex, LPVOID context) override;

private:
    virtual ~ASyncFinalizeMF() = default;

    std::atomic<ULONG> referenceCount{1};
    std::shared_ptr<AutoResetEvent> finalizeEvent;
    std::shared_ptr<FinalizeStatus> finalizeStatus;
};

}  // namespace Kestrion::Tamsel
