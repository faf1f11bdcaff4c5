#include "directshow/baseclasses/Source.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// CSource

CSource::CSource(const WCHAR* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(objectName, outer, &stateLock_, clsid) {
    if (phr) *phr = S_OK;
}

CSource::~CSource() {
    // Each stream takes itself out of the list as it goes.
    while (!streams_.empty()) delete streams_.back();
}

int CSource::GetPinCount() {
    CAutoLock lock(&stateLock_);
    return static_cast<int>(streams_.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&stateLock_);
    if (n < 0 || static_cast<size_t>(n) >= streams_.size()) return nullptr;
    return streams_[static_cast<size_t>(n)];
}

HRESULT STDMETHODCALLTYPE CSource::FindPin(LPCWSTR Id, IPin** ppPin) { return CBaseFilter::FindPin(Id, ppPin); }

HRESULT CSource::AddPin(CSourceStream* stream) {
    CAutoLock lock(&stateLock_);
    streams_.push_back(stream);
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* stream) {
    CAutoLock lock(&stateLock_);
    auto found = std::find(streams_.begin(), streams_.end(), stream);
    if (found == streams_.end()) return S_FALSE;
    streams_.erase(found);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CSourceStream

CSourceStream::CSourceStream(const WCHAR* objectName, HRESULT* phr, CSource* filter, const WCHAR* pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName), source_(filter) {
    source_->AddPin(this);
}

CSourceStream::~CSourceStream() {
    if (thread_.joinable()) {
        CallWorker(kExit);
        thread_.join();
    }
    source_->RemovePin(this);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) { return CBasePin::QueryId(Id); }

HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

HRESULT CSourceStream::GetMediaType(int position, CMediaType* pMediaType) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    CAutoLock lock(source_->pStateLock());
    CMediaType own;
    if (FAILED(GetMediaType(&own))) return E_FAIL;
    return own == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(source_->pStateLock());
    if (source_->IsActive()) return S_FALSE;
    if (!IsConnected()) return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (thread_.joinable()) return E_UNEXPECTED;
    thread_ = std::thread([this] { ThreadProc(); });
    hr = CallWorker(kInit);
    if (FAILED(hr)) {
        thread_.join();
        return hr;
    }
    return CallWorker(kPause);
}

HRESULT CSourceStream::Inactive() {
    if (!IsConnected()) return S_OK;
    // Decommitting first releases a thread that waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (thread_.joinable()) {
        CallWorker(kStop);
        CallWorker(kExit);
        thread_.join();
    }
    return hr;
}

HRESULT CSourceStream::CallWorker(Command command) {
    std::lock_guard call(callMutex_);
    std::unique_lock lock(commandMutex_);
    pending_ = command;
    replied_ = false;
    commandChanged_.notify_all();
    commandChanged_.wait(lock, [this] { return replied_; });
    return reply_;
}

CSourceStream::Command CSourceStream::GetRequest() {
    std::unique_lock lock(commandMutex_);
    commandChanged_.wait(lock, [this] { return pending_ != kNone; });
    return pending_;
}

bool CSourceStream::CheckRequest(Command* command) {
    std::lock_guard lock(commandMutex_);
    if (pending_ == kNone) return false;
    *command = pending_;
    return true;
}

void CSourceStream::Reply(HRESULT result) {
    std::lock_guard lock(commandMutex_);
    reply_ = result;
    replied_ = true;
    pending_ = kNone;
    commandChanged_.notify_all();
}

void CSourceStream::ThreadProc() {
    Command command;
    while ((command = GetRequest()) != kInit) {
        Reply(E_UNEXPECTED);
        if (command == kExit) return;
    }
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(hr);
        return;
    }
    Reply(S_OK);
    do {
        command = GetRequest();
        switch (command) {
            case kExit:
            case kStop: Reply(S_OK); break;
            case kRun:
            case kPause:
                Reply(S_OK);
                DoBufferProcessingLoop();
                break;
            default: Reply(E_NOTIMPL); break;
        }
    } while (command != kExit);
    OnThreadDestroy();
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command command = kNone;
    do {
        while (!CheckRequest(&command)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                Sleep(1);
                continue;
            }
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                // Downstream refused: it has stopped or failed, and wants no more.
                if (hr != S_OK) return S_OK;
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                return hr;
            }
        }
        // Run and pause keep the loop going; anything else ends it and is answered outside.
        if (command == kRun || command == kPause) Reply(S_OK);
    } while (command == kRun || command == kPause);
    return S_FALSE;
}
