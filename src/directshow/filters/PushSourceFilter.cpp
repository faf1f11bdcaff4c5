#include "directshow/filters/PushSourceFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "directshow/filters/MediaFormats.h"

namespace Kestrion::Tamsel {

const CLSID PushSourceFilter::kClassId = {0xE08657A6, 0x924F, 0x4FDD, {0x8E, 0xF4, 0xF4, 0x28, 0xB9, 0x60, 0x60, 0x7B}};

int16_t FloatToPcm16(float value) {
    // Louder than full scale stays at full scale instead of wrapping round into a click.
    const double scaled = std::trunc(static_cast<double>(value) * 32767.0);
    if (!(scaled > -32768.0)) return std::isnan(scaled) ? 0 : -32768;
    if (scaled > 32767.0) return 32767;
    return static_cast<int16_t>(scaled);
}

// ---------------------------------------------------------------------------------------------
// PushSourceFilterStream

PushSourceFilterStream::PushSourceFilterStream(HRESULT* phr, CSource* filter, const WCHAR* pinName, bool isAudio)
    : CSourceStream(pinName, phr, filter, pinName), isAudio_(isAudio) {}

PushSourceFilterStream::~PushSourceFilterStream() { FreeBuffers(); }

void PushSourceFilterStream::FreeBuffers() {
    std::lock_guard lock(lock_);
    for (auto*& buffer : frameBuffers_) {
        AlignedFree(buffer);
        buffer = nullptr;
    }
    frameQueue_.clear();
    freeBuffers_.clear();
    timeQueue_.clear();
    AlignedFree(audioBuffer_);
    audioBuffer_ = nullptr;
    audioPending_ = 0;
}

void PushSourceFilterStream::SetVideoFormat(uint64_t width, uint64_t height, bool bottomUp, int32_t pixelFormat,
                                            int64_t frameDuration) {
    FreeBuffers();
    std::lock_guard lock(lock_);
    width_ = width;
    height_ = height;
    bottomUp_ = bottomUp;
    pixelFormat_ = pixelFormat;
    twoBytesPerPixel_ = pixelFormat != kPixelFormatRgb32;
    frameDuration_ = frameDuration;
    frameSize_ = static_cast<uint32_t>(width * height * (twoBytesPerPixel_ ? 2 : 4));
    for (auto*& buffer : frameBuffers_) {
        buffer = static_cast<uint8_t*>(AlignedAlloc(16, frameSize_ ? frameSize_ : 16));
        if (buffer == nullptr) continue;
        std::memset(buffer, 0, frameSize_);
        freeBuffers_.push_back(buffer);
    }
}

void PushSourceFilterStream::SetAudioFormat(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample) {
    FreeBuffers();
    std::lock_guard lock(lock_);
    sampleRate_ = sampleRate;
    channels_ = channels;
    bitsPerSample_ = bitsPerSample;
    // Eight seconds of audio: rate x channels x bits bytes, whole eight-byte units.
    frameSize_ = sampleRate * channels * bitsPerSample / 8 * 8;
    audioBuffer_ = static_cast<uint8_t*>(AlignedAlloc(16, frameSize_ ? frameSize_ : 16));
    audioPending_ = 0;
    audioFramesDelivered_ = 0;
}

void PushSourceFilterStream::PushVideoFrame(const uint8_t* pixels, int64_t time) {
    // No pixels is no frame: nothing to copy, nothing to count.
    if (!running_ || pixels == nullptr) return;
    std::lock_guard lock(lock_);
    if (freeBuffers_.empty()) {
        ++framesDropped_;
        return;
    }
    uint8_t* buffer = freeBuffers_.front();
    freeBuffers_.pop_front();
    std::memcpy(buffer, pixels, frameSize_);
    frameQueue_.push_back(buffer);
    timeQueue_.push_back(time);
    ++framesAccepted_;
    // One count per gap, however many frames it skipped.
    if (time - lastTime_ > frameDuration_) ++framesDropped_;
    lastTime_ = time;
}

void PushSourceFilterStream::PushAudio(const float* samples, int64_t, uint32_t count) {
    if (!running_ || samples == nullptr) return;
    std::lock_guard lock(lock_);
    if (audioBuffer_ == nullptr) return;
    const uint64_t bytes = uint64_t{count} * 4;
    // A block that would fill the buffer is dropped whole.
    if (audioPending_ + bytes >= frameSize_) return;
    std::memcpy(audioBuffer_ + audioPending_, samples, bytes);
    audioPending_ += static_cast<uint32_t>(bytes);
}

bool PushSourceFilterStream::HasPendingFrames() {
    if (running_) return true;
    std::lock_guard lock(lock_);
    return drainOnStop_ && (!frameQueue_.empty() || audioPending_ != 0);
}

bool PushSourceFilterStream::HasFreeFrameBuffer() {
    std::lock_guard lock(lock_);
    return !freeBuffers_.empty();
}

HRESULT PushSourceFilterStream::FillBuffer(IMediaSample* pSample) {
    return isAudio_ ? FillAudio(pSample) : FillVideo(pSample);
}

HRESULT PushSourceFilterStream::FillVideo(IMediaSample* sample) {
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (!frameQueue_.empty()) break;
        }
        if (!running_) return S_FALSE;
        Sleep(1);
    }
    if (sample == nullptr) return E_POINTER;
    std::lock_guard lock(lock_);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const long size = sample->GetSize();
    uint8_t* frame = frameQueue_.front();
    frameQueue_.pop_front();
    currentTime_ = timeQueue_.front();
    timeQueue_.pop_front();
    sample->SetSyncPoint(TRUE);
    REFERENCE_TIME start = currentTime_, stop = currentTime_ + frameDuration_;
    sample->SetTime(&start, &stop);
    const size_t copied = std::min<size_t>(static_cast<size_t>(size), frameSize_);
    std::memcpy(data, frame, copied);
    // A buffer rounded up by its allocator carries only the frame.
    sample->SetActualDataLength(static_cast<long>(copied));
    freeBuffers_.push_back(frame);
    return S_OK;
}

HRESULT PushSourceFilterStream::FillAudio(IMediaSample* sample) {
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (audioPending_ != 0) break;
        }
        if (!running_) return S_FALSE;
        Sleep(1);
    }
    if (sample == nullptr) return E_POINTER;
    std::lock_guard lock(lock_);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const auto size = static_cast<uint32_t>(std::max(sample->GetSize(), 0L));
    const uint32_t blockAlign = std::max<uint32_t>(channels_ * 4, 4);
    uint32_t taken = 0;  // bytes of float audio this sample carries
    if (!convertTo16Bit_) {
        taken = std::min(audioPending_, size) / blockAlign * blockAlign;
        std::memcpy(data, audioBuffer_, taken);
        sample->SetActualDataLength(static_cast<long>(taken));
    } else {
        const uint32_t floats = std::min(audioPending_ / 4, size / 2) / channels_ * channels_;
        const auto* in = reinterpret_cast<const float*>(audioBuffer_);
        auto* out = reinterpret_cast<int16_t*>(data);
        for (uint32_t i = 0; i < floats; ++i) out[i] = FloatToPcm16(in[i]);
        taken = floats * 4;
        sample->SetActualDataLength(static_cast<long>(floats * 2));
    }
    if (taken == 0) {
        // Less than one sample frame is left: it can never be played, so it goes.
        audioPending_ = 0;
        sample->SetActualDataLength(0);
        sample->SetDiscontinuity(TRUE);
        return S_OK;
    }
    // Each sample starts where the last one ended, so the audio keeps its own timeline.
    const uint64_t frames = taken / blockAlign;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(audioFramesDelivered_ * 10'000'000 / sampleRate_);
    REFERENCE_TIME stop = static_cast<REFERENCE_TIME>((audioFramesDelivered_ + frames) * 10'000'000 / sampleRate_);
    audioFramesDelivered_ += frames;
    currentTime_ = start;
    sample->SetTime(&start, &stop);
    sample->SetDiscontinuity(FALSE);
    sample->SetSyncPoint(TRUE);
    // What did not fit waits for the next sample instead of being lost.
    std::memmove(audioBuffer_, audioBuffer_ + taken, audioPending_ - taken);
    audioPending_ -= taken;
    return S_OK;
}

HRESULT PushSourceFilterStream::GetMediaType(CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CAutoLock lock(source_->pStateLock());
    if (isAudio_) return E_UNEXPECTED;
    std::lock_guard own(lock_);
    return SetVideoType(*pMediaType, static_cast<LONG>(width_), static_cast<LONG>(height_), bottomUp_, pixelFormat_,
                        frameDuration_)
               ? S_OK
               : E_OUTOFMEMORY;
}

HRESULT PushSourceFilterStream::GetMediaType(int position, CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CAutoLock lock(source_->pStateLock());
    if (!isAudio_) return CSourceStream::GetMediaType(position, pMediaType);
    if (position < 0) return E_INVALIDARG;
    if (position > 1) return VFW_S_NO_MORE_ITEMS;
    const bool ok = position == 0 ? SetFloatAudioType(*pMediaType, sampleRate_, channels_, bitsPerSample_)
                                  : SetPcm16AudioType(*pMediaType, sampleRate_, channels_);
    return ok ? S_OK : E_OUTOFMEMORY;
}

HRESULT PushSourceFilterStream::CheckMediaType(const CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    if (!isAudio_) return CSourceStream::CheckMediaType(pMediaType);
    // Only the two layouts this pin writes: any other type would label its samples wrongly.
    for (int position = 0; position < 2; ++position) {
        CMediaType offered;
        if (GetMediaType(position, &offered) == S_OK && offered == *pMediaType) return S_OK;
    }
    return E_FAIL;
}

HRESULT PushSourceFilterStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    CAutoLock lock(source_->pStateLock());
    if (isAudio_) {
        convertTo16Bit_ = *mt_.Subtype() == MEDIASUBTYPE_PCM;
        if (pRequest->cBuffers == 0) pRequest->cBuffers = 1;
        // Four seconds of float audio.
        pRequest->cbBuffer = static_cast<long>(sampleRate_ * channels_ * bitsPerSample_ / 8 * 4);
    } else {
        if (pRequest->cBuffers == 0) pRequest->cBuffers = 8;
        pRequest->cbBuffer =
            static_cast<long>(reinterpret_cast<const VIDEOINFOHEADER*>(mt_.Format())->bmiHeader.biSizeImage);
    }
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------------------------
// PushSourceFilter

PushSourceFilter::PushSourceFilter(IUnknown* outer, HRESULT* phr)
    : CSource(TALVE_WIDE("PushSource"), outer, kClassId, phr) {
    video_ = new (std::nothrow) PushSourceFilterStream(phr, this, TALVE_WIDE("Out Video"), false);
    audio_ = new (std::nothrow) PushSourceFilterStream(phr, this, TALVE_WIDE("Out Audio"), true);
    if (video_ == nullptr || audio_ == nullptr) *phr = E_OUTOFMEMORY;
}

PushSourceFilter::~PushSourceFilter() = default;

PushSourceFilter* PushSourceFilter::Create(IUnknown* outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) PushSourceFilter(outer, &hr);
    if (filter == nullptr || FAILED(hr)) {
        delete filter;
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (phr) *phr = S_OK;
    return filter;
}

}  // namespace Kestrion::Tamsel
