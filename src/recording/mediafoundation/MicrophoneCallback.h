// The source reader's callback of a microphone recording: microphone samples arrive on a platform
// worker thread and go to the sink writer's audio stream, restamped onto a timeline of their own
// that starts at 0 and runs on only while the recording takes them.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/mediafoundation.h"

namespace Kestrion::Tamsel {

class MicrophoneCallback final : public IMFSourceReaderCallback {
public:
    // Starts with one reference, the creator's. The sink writer is not owned: Detach must come
    // before it goes.
    MicrophoneCallback(DWORD streamIndex, IMFSinkWriter* sinkWriter);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags, LONGLONG timestamp,
                                           IMFSample* sample) override;
    HRESULT STDMETHODCALLTYPE OnFlush(DWORD streamIndex) override;
    HRESULT STDMETHODCALLTYPE OnEvent(DWORD streamIndex, IMFMediaEvent* event) override;

    // Delivered samples are dropped while paused; the timeline stands still.
    void SetPaused(bool paused);
    // Later deliveries write nothing, and no further sample is asked for.
    void Detach();

    // The reader whose samples this callback takes (not owned; cleared by Detach).
    void SetReader(IMFSourceReader* reader);
    // Asks the reader for the next sample unless a request is already out. One request at a
    // time, renewed by each delivery, reads the device at its own pace, however often the
    // recording's threads ask.
    void Request();

    // Samples that would start at or after this time are not written (the recording's frame
    // limit ends its audio too).
    void SetEndTime(int64_t end);

    // The time the next forwarded sample gets (for tests).
    int64_t SampleTime();

private:
    ~MicrophoneCallback() = default;

    DWORD streamIndex;
    int64_t sampleTime = 0;
    IMFSinkWriter* sinkWriter;
    bool paused = false;
    uint32_t referenceCount = 1;
    IMFSourceReader* reader = nullptr;
    bool requestOutstanding = false;
    int64_t endTime = INT64_MAX;
};

// Guards every field of every microphone callback, its reference count included.
std::mutex& MicrophoneLock();

}  // namespace Kestrion::Tamsel
