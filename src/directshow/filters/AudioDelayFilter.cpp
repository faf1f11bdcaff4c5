#include "directshow/filters/AudioDelayFilter.h"

#include <algorithm>
#include <cstring>

namespace Kestrion::Tamsel {

const IID IID_IAudioDelayFilter = {0xA1BC6324, 0x46E0, 0x449F, {0x81, 0x0C, 0x54, 0xB8, 0x23, 0x49, 0xB1, 0xB2}};
const CLSID CAudioDelayFilter::kClassId = {
    0x6241E11B, 0x2823, 0x41FC, {0x8C, 0x1D, 0xA0, 0x6D, 0x65, 0x3B, 0xDF, 0x1D}};
const CLSID CAudioDelayFilter::kPropertyPageClassId = {
    0x2558D06A, 0xDBBD, 0x40B7, {0x9C, 0x6A, 0x04, 0x01, 0xB4, 0x40, 0xBB, 0xE4}};

namespace {

constexpr ULONG kPlainWaveFormatSize = 18;

const WAVEFORMATEX* WaveOf(const CMediaType& mt) {
    if (*mt.FormatType() != FORMAT_WaveFormatEx || mt.FormatLength() != kPlainWaveFormatSize) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
}

bool IsPcmAudio(const CMediaType& mt) { return *mt.Type() == MEDIATYPE_Audio && *mt.Subtype() == MEDIASUBTYPE_PCM; }

// S_OK and S_FALSE are the answers of a flag query; anything else means the sample is broken.
bool CopyFlag(HRESULT answer, HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL), IMediaSample* out) {
    if (answer != S_OK && answer != S_FALSE) return false;
    (out->*set)(answer == S_OK);
    return true;
}

// Moves a time later by the delay; never before the stream's start.
REFERENCE_TIME Shift(REFERENCE_TIME time, REFERENCE_TIME delay) { return std::max<REFERENCE_TIME>(time + delay, 0); }

}  // namespace

CAudioDelayFilter::CAudioDelayFilter(IUnknown* outer, HRESULT* phr)
    : CTransformFilter(TALVE_WIDE("AudioDelay"), outer, kClassId), CPersistStream(outer, phr) {}

CAudioDelayFilter::~CAudioDelayFilter() = default;

CAudioDelayFilter* CAudioDelayFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CAudioDelayFilter(outer, &hr);
    if (filter == nullptr && phr) *phr = E_OUTOFMEMORY;
    else if (phr) *phr = hr;
    return filter;
}

HRESULT STDMETHODCALLTYPE CAudioDelayFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAudioDelayFilter) return GetInterface(static_cast<IAudioDelayFilter*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CAudioDelayFilter::GetDelay(LONGLONG* value) {
    if (value == nullptr) return E_POINTER;
    std::lock_guard guard(lock);
    *value = storedDelay;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAudioDelayFilter::SetDelay(LONGLONG value) {
    std::lock_guard guard(lock);
    storedDelay = value;
    SetDirty(TRUE);
    const CMediaType& type = output->CurrentMediaType();
    if (output->IsConnected() && type.Format() != nullptr) ReconnectPin(output, &type);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAudioDelayFilter::GetPages(CAUUID* pPages) {
    if (pPages == nullptr) return E_POINTER;
    pPages->cElems = 1;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pPages->pElems == nullptr) {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->pElems[0] = kPropertyPageClassId;
    return S_OK;
}

HRESULT CAudioDelayFilter::CheckInputType(const CMediaType* mtIn) {
    const WAVEFORMATEX* wave = WaveOf(*mtIn);
    if (wave == nullptr || (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_IEEE_FLOAT))
        return E_INVALIDARG;
    if (!IsPcmAudio(*mtIn)) return E_FAIL;
    inputFormat = *mtIn;
    return S_OK;
}

HRESULT CAudioDelayFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    const WAVEFORMATEX* in = WaveOf(*mtIn);
    const bool outFormatType = *mtOut->FormatType() == FORMAT_WaveFormatEx || *mtOut->FormatType() == GUID_NULL;
    const WAVEFORMATEX* out = outFormatType && mtOut->FormatLength() == kPlainWaveFormatSize
                                  ? reinterpret_cast<const WAVEFORMATEX*>(mtOut->Format())
                                  : nullptr;
    if (in == nullptr || out == nullptr || !IsPcmAudio(*mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (in->nChannels != out->nChannels || in->nSamplesPerSec != out->nSamplesPerSec ||
        in->wBitsPerSample != out->wBitsPerSample || in->nBlockAlign != out->nBlockAlign)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAudioDelayFilter::GetMediaType(int position, CMediaType* pMediaType) {
    if (!input->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const auto* in = reinterpret_cast<const WAVEFORMATEX*>(inputFormat.Format());
    if (in == nullptr) return E_UNEXPECTED;
    pMediaType->InitMediaType();
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    out.nChannels = in->nChannels;
    out.nSamplesPerSec = in->nSamplesPerSec;
    out.wBitsPerSample = in->wBitsPerSample;
    out.nAvgBytesPerSec = in->nSamplesPerSec * in->wBitsPerSample * in->nChannels / 8;
    out.nBlockAlign = static_cast<WORD>(in->wBitsPerSample * in->nChannels / 8);
    out.cbSize = 0;
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&out), kPlainWaveFormatSize)) return E_OUTOFMEMORY;
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSubtype(in->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    return S_OK;
}

HRESULT CAudioDelayFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
    if (!input->IsConnected()) return E_UNEXPECTED;
    const auto* in = reinterpret_cast<const WAVEFORMATEX*>(inputFormat.Format());
    pprop->cBuffers = 1;
    pprop->cbBuffer = static_cast<long>(in ? in->nAvgBytesPerSec : 0);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CAudioDelayFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE *source = nullptr, *target = nullptr;
    if (FAILED(pIn->GetPointer(&source)) || FAILED(pOut->GetPointer(&target))) return E_POINTER;
    const long copied = std::min(pIn->GetActualDataLength(), pOut->GetSize());
    if (copied > 0) std::memcpy(target, source, static_cast<size_t>(copied));
    // In 100-ns units; wide enough that no delay wraps round.
    const REFERENCE_TIME delay = static_cast<REFERENCE_TIME>(appliedDelayMs) * 10000;
    REFERENCE_TIME sampleStart = 0, stop = 0;
    if (pIn->GetTime(&sampleStart, &stop) == S_OK) {
        sampleStart = Shift(sampleStart, delay);
        stop = Shift(stop, delay);
        pOut->SetTime(&sampleStart, &stop);
    }
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (pIn->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
        mediaStart = Shift(mediaStart, delay);
        mediaStop = Shift(mediaStop, delay);
        pOut->SetMediaTime(&mediaStart, &mediaStop);
    }
    if (!CopyFlag(pIn->IsSyncPoint(), &IMediaSample::SetSyncPoint, pOut)) return E_UNEXPECTED;
    AM_MEDIA_TYPE* type = nullptr;
    if (pIn->GetMediaType(&type) == S_OK && type != nullptr) {
        pOut->SetMediaType(type);
        DeleteMediaType(type);
    }
    if (!CopyFlag(pIn->IsPreroll(), &IMediaSample::SetPreroll, pOut)) return E_UNEXPECTED;
    if (!CopyFlag(pIn->IsDiscontinuity(), &IMediaSample::SetDiscontinuity, pOut)) return E_UNEXPECTED;
    pOut->SetActualDataLength(copied);
    return S_OK;
}

// The stored delay, low half first, after the header; loading reads the same.
HRESULT CAudioDelayFilter::WriteToStream(IStream* pStream) {
    LONGLONG value = 0;
    GetDelay(&value);
    const auto bits = static_cast<ULONGLONG>(value);
    const DWORD halves[2] = {static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
    for (DWORD half : halves) {
        ULONG written = 0;
        HRESULT hr = pStream->Write(&half, 4, &written);
        if (FAILED(hr)) return hr;
        if (written != 4) return STG_E_CANTSAVE;
    }
    return S_OK;
}

HRESULT CAudioDelayFilter::ReadFromStream(IStream* pStream) {
    DWORD halves[2] = {0, 0};
    for (DWORD& half : halves) {
        ULONG read = 0;
        HRESULT hr = pStream->Read(&half, 4, &read);
        if (FAILED(hr)) return hr;
        // A stream that ends early leaves the stored value as it was.
        if (read != 4) return E_FAIL;
    }
    std::lock_guard guard(lock);
    storedDelay = static_cast<LONGLONG>(static_cast<ULONGLONG>(halves[0]) | static_cast<ULONGLONG>(halves[1]) << 32);
    return S_OK;
}

}  // namespace Kestrion::Tamsel
