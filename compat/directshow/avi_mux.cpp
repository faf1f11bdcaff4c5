// AVI Mux: one input pin per stream (a new free one appears whenever one connects) and an
// output that writes through the stream interface of the pin it is connected to, normally the
// File Writer's. The file is begun when the graph starts and finished when it stops.
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "directshow/avi_writer.h"
#include "directshow/baseclasses/BaseFilter.h"
#include "directshow/dshow_filters.h"
#include "directshow/filter_graph.h"
#include "platform/ComPtr.h"

namespace {

class AviMuxFilter;

class AviMuxInput final : public CBaseInputPin {
public:
    AviMuxInput(CBaseFilter* filter, AviMuxFilter* mux, CCritSec* lock, HRESULT* phr, const WCHAR* name)
        : CBaseInputPin(u"AVI Mux input", filter, lock, phr, name), mux_(mux) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (*mt->Type() == MEDIATYPE_Video && *mt->FormatType() == FORMAT_VideoInfo &&
            mt->FormatLength() >= sizeof(VIDEOINFOHEADER))
            return S_OK;
        if (*mt->Type() == MEDIATYPE_Audio && *mt->FormatType() == FORMAT_WaveFormatEx &&
            mt->FormatLength() >= sizeof(WAVEFORMATEX))
            return S_OK;
        return S_FALSE;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }

private:
    AviMuxFilter* mux_;
};

class AviMuxOutput final : public CBaseOutputPin {
public:
    AviMuxOutput(CBaseFilter* mux, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(u"AVI Mux output", mux, lock, phr, u"AVI Out") {}

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_Avi);
        mt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBaseOutputPin::CheckConnect(pin);
        if (FAILED(hr)) return hr;
        // The file is written at positions of its own choosing: the peer must be a stream.
        ComPtr<IStream> stream;
        return SUCCEEDED(pin->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddress())) ? S_OK : E_NOINTERFACE;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES request{1, 16, 1, 0}, actual{};
        return alloc->SetProperties(&request, &actual);
    }
    IStream* Stream() {
        IStream* stream = nullptr;
        if (GetConnected()) GetConnected()->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
        return stream;
    }
};

class AviMuxFilter final : public CBaseFilter {
public:
    AviMuxFilter() : CBaseFilter(u"AVI Mux", nullptr, &lock_, CLSID_AviDest) {
        HRESULT hr = S_OK;
        output_ = new AviMuxOutput(this, &lock_, &hr);
        AddInput();
    }
    ~AviMuxFilter() override {
        delete output_;
        for (auto* input : inputs_) delete input;
    }

    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return static_cast<int>(inputs_.size()) + 1;
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        if (n == 0) return output_;
        if (n < 0 || static_cast<size_t>(n) > inputs_.size()) return nullptr;
        return inputs_[static_cast<size_t>(n) - 1];
    }

    void AddInput() {
        CAutoLock lock(&lock_);
        HRESULT hr = S_OK;
        WCHAR name[16];
        const size_t n = inputs_.size() + 1;
        const char16_t text[] = {
            u'I', u'n', u'p', u'u', u't', u' ', char16_t(u'0' + n / 10 % 10), char16_t(u'0' + n % 10), 0};
        std::memcpy(name, text, sizeof text);
        inputs_.push_back(new AviMuxInput(this, this, &lock_, &hr, name));
    }
    void InputConnected(AviMuxInput* input) {
        CAutoLock lock(&lock_);
        if (!inputs_.empty() && inputs_.back() == input) AddInput();
    }

    HRESULT STDMETHODCALLTYPE Pause() override {
        CAutoLock lock(&lock_);
        if (state_ == State_Stopped) {
            HRESULT hr = BeginFile();
            if (FAILED(hr)) return hr;
        }
        return CBaseFilter::Pause();
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        CAutoLock lock(&lock_);
        HRESULT finish = S_OK;
        if (state_ != State_Stopped) finish = FinishFile();
        HRESULT hr = CBaseFilter::Stop();
        return FAILED(finish) ? finish : hr;
    }

    HRESULT Write(AviMuxInput* input, IMediaSample* sample) {
        std::lock_guard write(writeMutex_);
        if (!writer_) return VFW_E_WRONG_STATE;
        size_t index = 0;
        while (index < streamPins_.size() && streamPins_[index] != input) ++index;
        if (index == streamPins_.size()) return VFW_E_WRONG_STATE;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) return E_POINTER;
        const long length = sample->GetActualDataLength();
        const bool key = !streamFormats_[index] || sample->IsSyncPoint() == S_OK;
        REFERENCE_TIME start = 0, stop = 0;
        const HRESULT timed = sample->GetTime(&start, &stop);
        const bool hasTime = timed == S_OK || timed == VFW_S_NO_STOP_TIME;
        // Where the sample belongs, in the stream's units (frames for video).
        const int64_t unit = hasTime ? std::llround(static_cast<double>(start) * unitsPerSecond_[index] / 1e7) : -1;
        if (!started_[index]) {
            started_[index] = true;
            // A stream that begins later than the file (delayed audio, say) says where it begins.
            if (unit > 0 && unit <= UINT32_MAX) {
                writer_->SetStreamStart(index, static_cast<uint32_t>(unit));
                firstUnit_[index] = unit;
            }
        }
        if (streamFormats_[index] && unit >= 0) {
            // Frames the source never delivered (it fell behind, and the caller skipped them) keep
            // their places as empty chunks, so the frames after them play at their own times.
            const int64_t missing = unit - firstUnit_[index] - static_cast<int64_t>(chunks_[index]);
            if (missing > 0 && missing <= kMaxGapFrames) {
                for (int64_t i = 0; i < missing; ++i) {
                    if (!writer_->WriteChunk(index, nullptr, 0, false)) return STG_E_MEDIUMFULL;
                    ++chunks_[index];
                }
            }
        }
        if (!writer_->WriteChunk(index, data, static_cast<size_t>(length), key)) return STG_E_MEDIUMFULL;
        ++chunks_[index];
        return S_OK;
    }

private:
    HRESULT BeginFile() {
        ComPtr<IStream> stream = ComPtr<IStream>::Attach(output_->Stream());
        if (!stream) return VFW_E_NOT_CONNECTED;
        std::vector<compat::AviStreamFormat> formats;
        std::lock_guard write(writeMutex_);
        streamPins_.clear();
        streamFormats_.clear();
        started_.clear();
        unitsPerSecond_.clear();
        firstUnit_.clear();
        chunks_.clear();
        for (auto* input : inputs_) {
            if (!input->IsConnected()) continue;
            const CMediaType& mt = input->CurrentMediaType();
            compat::AviStreamFormat format;
            format.video = *mt.Type() == MEDIATYPE_Video;
            if (format.video) {
                const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
                const auto* bitmap = reinterpret_cast<const uint8_t*>(&info->bmiHeader);
                format.format.assign(bitmap, bitmap + (mt.FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader)));
                format.frameDuration = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : 333333;
            } else {
                const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
                const size_t size = std::min<size_t>(mt.FormatLength(), sizeof(WAVEFORMATEX) + wave->cbSize);
                format.format.assign(mt.Format(), mt.Format() + size);
            }
            streamFormats_.push_back(format.video);
            started_.push_back(false);
            firstUnit_.push_back(0);
            chunks_.push_back(0);
            if (format.video) {
                unitsPerSecond_.push_back(1e7 / static_cast<double>(format.frameDuration));
            } else {
                const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format.format.data());
                unitsPerSecond_.push_back(compat::IsFramedAudio(*wave)
                                              ? wave->nSamplesPerSec / static_cast<double>(wave->nBlockAlign)
                                              : wave->nSamplesPerSec);
            }
            formats.push_back(std::move(format));
            streamPins_.push_back(input);
        }
        IStream* raw = stream.Get();
        stream_ = stream;
        writer_ = std::make_unique<compat::AviWriter>(
            std::move(formats), [raw](uint64_t offset, const void* data, size_t size) {
                LARGE_INTEGER at;
                at.QuadPart = static_cast<LONGLONG>(offset);
                if (FAILED(raw->Seek(at, STREAM_SEEK_SET, nullptr))) return false;
                ULONG written = 0;
                return SUCCEEDED(raw->Write(data, static_cast<ULONG>(size), &written)) && written == size;
            });
        if (!writer_->Begin()) {
            writer_.reset();
            stream_.Reset();
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT FinishFile() {
        std::lock_guard write(writeMutex_);
        if (!writer_) return S_OK;
        const bool finished = writer_->Finish();
        writer_.reset();
        stream_.Reset();
        return finished ? S_OK : STG_E_MEDIUMFULL;
    }

    CCritSec lock_;
    AviMuxOutput* output_ = nullptr;
    std::vector<AviMuxInput*> inputs_;
    std::mutex writeMutex_;
    std::unique_ptr<compat::AviWriter> writer_;
    ComPtr<IStream> stream_;
    std::vector<AviMuxInput*> streamPins_;
    std::vector<bool> streamFormats_;  // true: video
    std::vector<bool> started_;
    std::vector<double> unitsPerSecond_;  // frames or samples
    std::vector<int64_t> firstUnit_;      // where each stream starts
    std::vector<uint64_t> chunks_;        // chunks written to each stream
    // A gap longer than this (an hour at 30 frames per second) is a time stamp gone wrong, not frames.
    static constexpr int64_t kMaxGapFrames = 108000;
};

HRESULT AviMuxInput::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) mux_->InputConnected(this);
    return hr;
}

HRESULT STDMETHODCALLTYPE AviMuxInput::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if (CurrentMediaType().majortype == MEDIATYPE_Video) {
        hr = compat::WaitForVideoIntake(mux_->Graph());
        if (hr != S_OK) return hr;
    }
    return mux_->Write(this, pSample);
}

}  // namespace

namespace compat {

IUnknown* CreateAviMux() {
    auto* filter = new (std::nothrow) AviMuxFilter;
    if (filter == nullptr) return nullptr;
    filter->NonDelegatingAddRef();
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(filter));
}

}  // namespace compat
