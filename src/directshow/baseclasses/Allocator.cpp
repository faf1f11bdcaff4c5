#include "directshow/baseclasses/Allocator.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(CBaseAllocator* allocator, BYTE* buffer, long length)
    : allocator_(allocator), buffer_(buffer), length_(length) {}

CMediaSample::~CMediaSample() { DeleteMediaType(mediaType_); }

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IUnknown) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
    const long left = --refCount_;
    // The last reference gives the sample back to its allocator instead of destroying it.
    if (left == 0) allocator_->ReleaseBuffer(this);
    return static_cast<ULONG>(left);
}

void CMediaSample::ResetProperties() {
    flags_ = 0;
    actual_ = length_;
    DeleteMediaType(mediaType_);
    mediaType_ = nullptr;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = buffer_;
    return S_OK;
}

long STDMETHODCALLTYPE CMediaSample::GetSize() { return length_; }

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!(flags_ & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
    *pTimeStart = start_;
    if (!(flags_ & kStopValid)) {
        // A start without a stop: the stop reads as one unit later, and the answer says so.
        *pTimeEnd = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = end_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr) {
        flags_ &= ~(kTimeValid | kStopValid);
        return S_OK;
    }
    start_ = *pTimeStart;
    flags_ |= kTimeValid;
    if (pTimeEnd) {
        end_ = *pTimeEnd;
        flags_ |= kStopValid;
    } else {
        flags_ &= ~kStopValid;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() { return (flags_ & kSyncPoint) ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    flags_ = bIsSyncPoint ? (flags_ | kSyncPoint) : (flags_ & ~kSyncPoint);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() { return (flags_ & kPreroll) ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL bIsPreroll) {
    flags_ = bIsPreroll ? (flags_ | kPreroll) : (flags_ & ~kPreroll);
    return S_OK;
}

long STDMETHODCALLTYPE CMediaSample::GetActualDataLength() { return actual_; }

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(long length) {
    if (length < 0 || length > length_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) return E_POINTER;
    *ppMediaType = nullptr;
    if (!(flags_ & kTypeChanged) || mediaType_ == nullptr) return S_FALSE;
    *ppMediaType = CreateMediaType(mediaType_);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    DeleteMediaType(mediaType_);
    mediaType_ = nullptr;
    if (pMediaType == nullptr) {
        flags_ &= ~kTypeChanged;
        return S_OK;
    }
    mediaType_ = CreateMediaType(pMediaType);
    if (mediaType_ == nullptr) {
        flags_ &= ~kTypeChanged;
        return E_OUTOFMEMORY;
    }
    flags_ |= kTypeChanged;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() { return (flags_ & kDiscontinuity) ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    flags_ = bDiscontinuity ? (flags_ | kDiscontinuity) : (flags_ & ~kDiscontinuity);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!(flags_ & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
    *pTimeStart = mediaStart_;
    *pTimeEnd = mediaEnd_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr) {
        flags_ &= ~kMediaTimeValid;
        return S_OK;
    }
    if (pTimeEnd == nullptr) return E_POINTER;
    mediaStart_ = *pTimeStart;
    mediaEnd_ = *pTimeEnd;
    flags_ |= kMediaTimeValid;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(const WCHAR* name, IUnknown* outer, HRESULT* phr) : CUnknown(name, outer) {
    if (phr) *phr = S_OK;
}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (allocated_ != static_cast<long>(freeSamples_.size())) return VFW_E_BUFFERS_OUTSTANDING;
    count_ = pRequest->cBuffers;
    size_ = pRequest->cbBuffer;
    alignment_ = pRequest->cbAlign;
    prefix_ = pRequest->cbPrefix;
    changed_ = true;
    *pActual = ALLOCATOR_PROPERTIES{count_, size_, alignment_, prefix_};
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pProps = ALLOCATOR_PROPERTIES{count_, size_, alignment_, prefix_};
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Commit() {
    std::lock_guard lock(mutex_);
    if (committed_) return S_OK;
    if (count_ <= 0 || size_ <= 0) return VFW_E_SIZENOTSET;
    decommitPending_ = false;
    // Samples still out from before a decommit keep their memory; only a change reallocates.
    if (allocated_ == 0 || changed_) {
        if (allocated_ != static_cast<long>(freeSamples_.size())) return VFW_E_BUFFERS_OUTSTANDING;
        HRESULT hr = Alloc();
        if (FAILED(hr)) return hr;
        changed_ = false;
    }
    committed_ = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Decommit() {
    {
        std::lock_guard lock(mutex_);
        if (!committed_) return S_OK;
        committed_ = false;
        if (allocated_ == static_cast<long>(freeSamples_.size())) Free();
        else decommitPending_ = true;
    }
    // Whoever waits for a buffer learns that none will come.
    sampleReturned_.notify_all();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                                    DWORD dwFlags) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!committed_) return VFW_E_NOT_COMMITTED;
            if (!freeSamples_.empty()) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            sampleReturned_.wait(lock);
        }
        sample = freeSamples_.back();
        freeSamples_.pop_back();
    }
    sample->ResetProperties();
    // An outstanding sample keeps its allocator alive.
    AddRef();
    sample->AddRef();
    *ppBuffer = sample;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) return E_POINTER;
    {
        std::lock_guard lock(mutex_);
        freeSamples_.push_back(static_cast<CMediaSample*>(pBuffer));
        if (decommitPending_ && allocated_ == static_cast<long>(freeSamples_.size())) {
            decommitPending_ = false;
            Free();
        }
    }
    sampleReturned_.notify_one();
    Release();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(const WCHAR* name, IUnknown* outer, HRESULT* phr) : CBaseAllocator(name, outer, phr) {}

CMemAllocator::~CMemAllocator() { ReallyFree(); }

CMemAllocator* CMemAllocator::Create(HRESULT* phr) {
    auto* allocator = new (std::nothrow) CMemAllocator(TALVE_WIDE("CMemAllocator"), nullptr, phr);
    if (allocator == nullptr && phr) *phr = E_OUTOFMEMORY;
    return allocator;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pRequest;
    if (request.cbAlign <= 0) request.cbAlign = 1;
    if ((request.cbAlign & (request.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (request.cbBuffer < 0 || request.cBuffers < 0 || request.cbPrefix < 0) return E_INVALIDARG;
    // Each buffer, prefix included, starts on the alignment.
    const long unit = request.cbBuffer + request.cbPrefix;
    const long rounded = (unit + request.cbAlign - 1) / request.cbAlign * request.cbAlign;
    request.cbBuffer = rounded - request.cbPrefix;
    return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
    ReallyFree();
    const size_t stride = static_cast<size_t>(size_ + prefix_);
    const size_t alignment = static_cast<size_t>(alignment_ < 16 ? 16 : alignment_);
    const size_t total = (stride * static_cast<size_t>(count_) + alignment - 1) / alignment * alignment;
    memory_ = static_cast<BYTE*>(AlignedAlloc(alignment, total ? total : alignment));
    if (memory_ == nullptr) return E_OUTOFMEMORY;
    std::memset(memory_, 0, total);
    for (long i = 0; i < count_; ++i) {
        auto* sample =
            new (std::nothrow) CMediaSample(this, memory_ + stride * static_cast<size_t>(i) + prefix_, size_);
        if (sample == nullptr) {
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        samples_.push_back(sample);
        freeSamples_.push_back(sample);
    }
    allocated_ = count_;
    return S_OK;
}

void CMemAllocator::Free() { ReallyFree(); }

void CMemAllocator::ReallyFree() {
    for (CMediaSample* sample : samples_) delete sample;
    samples_.clear();
    freeSamples_.clear();
    allocated_ = 0;
    AlignedFree(memory_);
    memory_ = nullptr;
}
