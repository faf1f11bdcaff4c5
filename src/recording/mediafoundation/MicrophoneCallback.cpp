#include "recording/mediafoundation/MicrophoneCallback.h"

#include <atomic>

#include "platform/ComPtr.h"

namespace Kestrion::Tamsel {

namespace {

constexpr DWORD kFirstAudioStream = 0xFFFFFFFD;  // MF_SOURCE_READER_FIRST_AUDIO_STREAM

}  // namespace

std::mutex& MicrophoneLock() {
    static std::mutex lock;
    return lock;
}

MicrophoneCallback::MicrophoneCallback(DWORD index, IMFSinkWriter* writer) : streamIndex(index), sinkWriter(writer) {}

HRESULT STDMETHODCALLTYPE MicrophoneCallback::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMFSourceReaderCallback)) {
        *object = static_cast<IMFSourceReaderCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MicrophoneCallback::AddRef() {
    std::lock_guard lock(MicrophoneLock());
    return std::atomic_ref(referenceCount).fetch_add(1) + 1;
}

ULONG STDMETHODCALLTYPE MicrophoneCallback::Release() {
    ULONG remaining = 0;
    {
        std::lock_guard lock(MicrophoneLock());
        remaining = std::atomic_ref(referenceCount).fetch_sub(1) - 1;
    }
    // Outside the lock: nothing of the object is touched after this.
    if (remaining == 0) delete this;
    return remaining;
}

HRESULT STDMETHODCALLTYPE MicrophoneCallback::OnReadSample(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(MicrophoneLock());
        requestOutstanding = false;
        if (sinkWriter != nullptr && !paused && sample != nullptr && sampleTime < endTime) {
            LONGLONG duration = 0;
            hr = sample->GetSampleDuration(&duration);
            if (SUCCEEDED(hr)) hr = sample->SetSampleTime(sampleTime);
            if (SUCCEEDED(hr)) hr = sinkWriter->WriteSample(streamIndex, sample);
            // Only what the file took moves the timeline on: samples refused before the writing
            // began would otherwise start the audio late against the video.
            if (SUCCEEDED(hr)) sampleTime += duration;
        }
    }
    // A device that failed is not asked again from here; the recording's own requests still are.
    if (SUCCEEDED(status)) Request();
    return hr;
}

HRESULT STDMETHODCALLTYPE MicrophoneCallback::OnFlush(DWORD) {
    // A flush cancels the request that was out.
    std::lock_guard lock(MicrophoneLock());
    requestOutstanding = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MicrophoneCallback::OnEvent(DWORD, IMFMediaEvent*) { return S_OK; }

void MicrophoneCallback::SetPaused(bool value) {
    std::lock_guard lock(MicrophoneLock());
    paused = value;
}

void MicrophoneCallback::Detach() {
    std::lock_guard lock(MicrophoneLock());
    sinkWriter = nullptr;
    reader = nullptr;
}

void MicrophoneCallback::SetReader(IMFSourceReader* value) {
    std::lock_guard lock(MicrophoneLock());
    reader = value;
}

void MicrophoneCallback::Request() {
    ComPtr<IMFSourceReader> target;
    {
        std::lock_guard lock(MicrophoneLock());
        if (reader == nullptr || requestOutstanding) return;
        requestOutstanding = true;
        target = ComPtr<IMFSourceReader>::Share(reader);
    }
    // Outside the lock: the reader may hold locks of its own while it calls back into us.
    // Asynchronous, so the call returns at once and the answer comes to OnReadSample.
    if (FAILED(target->ReadSample(kFirstAudioStream, 0, nullptr, nullptr, nullptr, nullptr))) {
        std::lock_guard lock(MicrophoneLock());
        requestOutstanding = false;
    }
}

void MicrophoneCallback::SetEndTime(int64_t end) {
    std::lock_guard lock(MicrophoneLock());
    endTime = end;
}

int64_t MicrophoneCallback::SampleTime() {
    std::lock_guard lock(MicrophoneLock());
    return sampleTime;
}

}  // namespace Kestrion::Tamsel
