#include "directshow/baseclasses/TransformFilter.h"

// ---------------------------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(const WCHAR* objectName, CTransformFilter* filter, HRESULT* phr,
                                       const WCHAR* pinName)
    : CBaseInputPin(objectName, filter, &filter->filterLock_, phr, pinName), transform_(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = transform_->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
    HRESULT hr = transform_->CheckInputType(mtIn);
    if (hr != S_OK) return hr;
    // A new input type must still suit an output that is already connected.
    if (transform_->output_ && transform_->output_->IsConnected())
        return transform_->CheckTransform(mtIn, &transform_->output_->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return transform_->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&transform_->receiveLock_);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return transform_->Receive(pSample);
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndOfStream() {
    CAutoLock lock(&transform_->receiveLock_);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return transform_->EndOfStream();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::BeginFlush() {
    CAutoLock lock(&transform_->filterLock_);
    if (!IsConnected() || !transform_->output_->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return transform_->BeginFlush();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndFlush() {
    CAutoLock lock(&transform_->filterLock_);
    if (!IsConnected() || !transform_->output_->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = transform_->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return transform_->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(const WCHAR* objectName, CTransformFilter* filter, HRESULT* phr,
                                         const WCHAR* pinName)
    : CBaseOutputPin(objectName, filter, &filter->filterLock_, phr, pinName), transform_(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    // The output's types follow from the input's, so the input connects first.
    if (transform_->input_ == nullptr || !transform_->input_->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = transform_->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
    if (transform_->input_ == nullptr || !transform_->input_->IsConnected()) return E_INVALIDARG;
    return transform_->CheckTransform(&transform_->input_->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return transform_->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* pMediaType) {
    if (transform_->input_ && transform_->input_->IsConnected()) return transform_->GetMediaType(position, pMediaType);
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return transform_->DecideBufferSize(pAlloc, pProp);
}

HRESULT STDMETHODCALLTYPE CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = transform_->AlterQuality(q);
    if (hr != S_FALSE) return hr;
    // Not handled here: passed upstream.
    if (qualitySink_) return qualitySink_->Notify(transform_, q);
    IPin* upstream = transform_->input_->GetConnected();
    if (upstream == nullptr) return VFW_E_NOT_CONNECTED;
    IQualityControl* control = nullptr;
    hr = upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    hr = control->Notify(transform_, q);
    control->Release();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(const WCHAR* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &filterLock_, clsid) {
    HRESULT hr = S_OK;
    input_ = new CTransformInputPin(TALVE_WIDE("Transform input pin"), this, &hr, TALVE_WIDE("XForm In"));
    output_ = new CTransformOutputPin(TALVE_WIDE("Transform output pin"), this, &hr, TALVE_WIDE("XForm Out"));
}

CTransformFilter::~CTransformFilter() {
    delete input_;
    delete output_;
}

CBasePin* CTransformFilter::GetPin(int n) {
    if (n == 0) return input_;
    if (n == 1) return output_;
    return nullptr;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (Id == nullptr || ppPin == nullptr) return E_POINTER;
    const WideStringView id(Id);
    if (id == TALVE_WIDE("In")) *ppPin = input_;
    else if (id == TALVE_WIDE("Out")) *ppPin = output_;
    else return CBaseFilter::FindPin(Id, ppPin);
    (*ppPin)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Stop() {
    CAutoLock lock(&filterLock_);
    if (state_ == State_Stopped) return S_OK;
    if (!input_->IsConnected() || !output_->IsConnected()) {
        state_ = State_Stopped;
        eosDelivered_ = false;
        return S_OK;
    }
    // The input stops taking samples first; then, once no sample is in flight, the output.
    input_->Inactive();
    CAutoLock receive(&receiveLock_);
    output_->Inactive();
    HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        state_ = State_Stopped;
        eosDelivered_ = false;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Pause() {
    CAutoLock lock(&filterLock_);
    HRESULT hr = S_OK;
    if (state_ == State_Paused) {
        // Nothing to do.
    } else if (!input_->IsConnected()) {
        // Without an input nothing will ever come: the output is told at once.
        if (output_->IsConnected() && !eosDelivered_) {
            output_->DeliverEndOfStream();
            eosDelivered_ = true;
        }
        state_ = State_Paused;
    } else if (!output_->IsConnected()) {
        state_ = State_Paused;
    } else {
        if (state_ == State_Stopped) {
            CAutoLock receive(&receiveLock_);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    sampleSkipped_ = false;
    return hr;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
    *ppOutSample = nullptr;
    IMediaSample* out = nullptr;
    HRESULT hr = output_->GetDeliveryBuffer(&out, nullptr, nullptr, sampleSkipped_ ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timed = pSample->GetTime(&start, &stop);
    if (timed == S_OK) out->SetTime(&start, &stop);
    else if (timed == VFW_S_NO_STOP_TIME) out->SetTime(&start, nullptr);
    out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(sampleSkipped_ || pSample->IsDiscontinuity() == S_OK);
    out->SetPreroll(pSample->IsPreroll() == S_OK);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
    *ppOutSample = out;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(pSample, out);
    if (FAILED(hr)) {
        out->Release();
        return hr;
    }
    if (hr == S_OK) {
        hr = output_->Deliver(out);
        sampleSkipped_ = false;
    } else {
        // S_FALSE: this sample is not passed on, and the next one says a gap came before it.
        sampleSkipped_ = true;
        hr = S_OK;
    }
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() { return output_->DeliverEndOfStream(); }
HRESULT CTransformFilter::BeginFlush() { return output_->DeliverBeginFlush(); }
HRESULT CTransformFilter::EndFlush() { return output_->DeliverEndFlush(); }
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return output_->DeliverNewSegment(tStart, tStop, dRate);
}
