// The MP4 multiplexer: one input pin per stream (a new free one appears whenever one connects)
// and an output that writes, through FFmpeg's MP4 muxer, into the stream interface of the pin it
// is connected to, normally the File Writer's. It takes the compressed streams an MP4 file holds
// (Motion JPEG video; AAC, MPEG layer 2 or layer 3 audio) and refuses uncompressed ones. The
// file is begun when the graph starts and finished (index written) when it stops. Samples keep
// their time stamps: a stream that starts later starts later in the file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "directshow/baseclasses/BaseFilter.h"
#include "directshow/dshow_filters.h"
#include "directshow/filter_graph.h"
#include "platform/ComPtr.h"

namespace {

class Mp4MuxFilter;

struct VideoCodecTag {
    DWORD compression;
    AVCodecID codec;
};
const VideoCodecTag kVideoCodecs[] = {
    {mmioFOURCC('M', 'J', 'P', 'G'), AV_CODEC_ID_MJPEG},
    {mmioFOURCC('m', 'j', 'p', 'g'), AV_CODEC_ID_MJPEG},
};

struct AudioCodecTag {
    WORD formatTag;
    AVCodecID codec;
};
const AudioCodecTag kAudioCodecs[] = {
    {0x00FF, AV_CODEC_ID_AAC},  // raw AAC with its configuration after the header
    {0x0050, AV_CODEC_ID_MP2},
    {0x0055, AV_CODEC_ID_MP3},
};

AVCodecID CodecOf(const CMediaType& mt) {
    if (*mt.Type() == MEDIATYPE_Video && *mt.FormatType() == FORMAT_VideoInfo &&
        mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        const auto& b = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
        if (b.biWidth <= 0 || b.biHeight == 0) return AV_CODEC_ID_NONE;
        for (const auto& tag : kVideoCodecs)
            if (tag.compression == b.biCompression) return tag.codec;
        return AV_CODEC_ID_NONE;
    }
    if (*mt.Type() == MEDIATYPE_Audio && *mt.FormatType() == FORMAT_WaveFormatEx &&
        mt.FormatLength() >= sizeof(WAVEFORMATEX)) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
        if (wave->nChannels == 0 || wave->nSamplesPerSec == 0 ||
            mt.FormatLength() < sizeof(WAVEFORMATEX) + wave->cbSize)
            return AV_CODEC_ID_NONE;
        for (const auto& tag : kAudioCodecs)
            if (tag.formatTag == wave->wFormatTag) return tag.codec;
    }
    return AV_CODEC_ID_NONE;
}

class Mp4MuxInput final : public CBaseInputPin {
public:
    Mp4MuxInput(CBaseFilter* filter, Mp4MuxFilter* mux, CCritSec* lock, HRESULT* phr, const WCHAR* name)
        : CBaseInputPin(u"MP4 Mux input", filter, lock, phr, name), mux_(mux) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        return CodecOf(*mt) != AV_CODEC_ID_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }

private:
    Mp4MuxFilter* mux_;
};

class Mp4MuxOutput final : public CBaseOutputPin {
public:
    Mp4MuxOutput(CBaseFilter* mux, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(u"MP4 Mux output", mux, lock, phr, u"Output") {}

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_NULL);
        mt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBaseOutputPin::CheckConnect(pin);
        if (FAILED(hr)) return hr;
        // The index is written back over the file's beginning: the peer must be a stream.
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

class Mp4MuxFilter final : public CBaseFilter {
public:
    Mp4MuxFilter() : CBaseFilter(u"MP4 Mux", nullptr, &lock_, compat::kMp4MuxClass) {
        HRESULT hr = S_OK;
        output_ = new Mp4MuxOutput(this, &lock_, &hr);
        AddInput();
    }
    ~Mp4MuxFilter() override {
        CloseFile();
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
        const size_t n = inputs_.size() + 1;
        const char16_t name[] = {
            u'I', u'n', u'p', u'u', u't', u' ', char16_t(u'0' + n / 10 % 10), char16_t(u'0' + n % 10), 0};
        inputs_.push_back(new Mp4MuxInput(this, this, &lock_, &hr, name));
    }
    void InputConnected(Mp4MuxInput* input) {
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

    HRESULT Write(Mp4MuxInput* input, IMediaSample* sample) {
        std::lock_guard write(writeMutex_);
        if (context_ == nullptr || failed_) return VFW_E_WRONG_STATE;
        size_t index = 0;
        while (index < tracks_.size() && tracks_[index].pin != input) ++index;
        if (index == tracks_.size()) return VFW_E_WRONG_STATE;
        Track& track = tracks_[index];
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) return E_POINTER;
        const long length = sample->GetActualDataLength();
        if (length <= 0) return S_OK;

        AVStream* stream = context_->streams[index];
        const AVRational units = {1, 10'000'000};
        REFERENCE_TIME start = 0, stop = 0;
        const HRESULT timed = sample->GetTime(&start, &stop);
        int64_t pts = track.next;
        int64_t duration = 0;
        if (timed == S_OK || timed == VFW_S_NO_STOP_TIME) pts = av_rescale_q(start, units, stream->time_base);
        if (timed == S_OK && stop > start) duration = av_rescale_q(stop, units, stream->time_base) - pts;
        // Decoding order must move forward; a sample stamped no later than the last goes right after it.
        if (track.written && pts <= track.last) pts = track.last + 1;
        track.written = true;
        track.last = pts;
        track.next = pts + duration;

        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr || av_new_packet(packet, static_cast<int>(length)) < 0) {
            av_packet_free(&packet);
            return E_OUTOFMEMORY;
        }
        std::memcpy(packet->data, data, static_cast<size_t>(length));
        packet->stream_index = static_cast<int>(index);
        packet->pts = packet->dts = pts;
        packet->duration = duration;
        if (!track.video || sample->IsSyncPoint() == S_OK) packet->flags |= AV_PKT_FLAG_KEY;
        const int error = av_interleaved_write_frame(context_, packet);
        av_packet_free(&packet);
        if (error < 0) {
            failed_ = true;
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

private:
    struct Track {
        Mp4MuxInput* pin = nullptr;
        bool video = false;
        bool written = false;
        int64_t last = 0;  // the last packet's time, in the stream's time base
        int64_t next = 0;  // where a sample without a time goes
    };

    static int WritePacket(void* opaque, uint8_t* data, int size) {
        auto* stream = static_cast<IStream*>(opaque);
        ULONG written = 0;
        if (FAILED(stream->Write(data, static_cast<ULONG>(size), &written)) || written != static_cast<ULONG>(size))
            return AVERROR(EIO);
        return size;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* stream = static_cast<IStream*>(opaque);
        if (whence & AVSEEK_SIZE) {
            STATSTG stat{};
            return SUCCEEDED(stream->Stat(&stat, 1 /* no name */)) ? static_cast<int64_t>(stat.cbSize.QuadPart) : -1;
        }
        DWORD origin = STREAM_SEEK_SET;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET: origin = STREAM_SEEK_SET; break;
            case SEEK_CUR: origin = STREAM_SEEK_CUR; break;
            case SEEK_END: origin = STREAM_SEEK_END; break;
            default: return AVERROR(EINVAL);
        }
        LARGE_INTEGER move;
        move.QuadPart = offset;
        ULARGE_INTEGER position{};
        if (FAILED(stream->Seek(move, origin, &position))) return AVERROR(EIO);
        return static_cast<int64_t>(position.QuadPart);
    }

    HRESULT BeginFile() {
        ComPtr<IStream> stream = ComPtr<IStream>::Attach(output_->Stream());
        if (!stream) return VFW_E_NOT_CONNECTED;
        std::lock_guard write(writeMutex_);
        CloseFile();
        if (avformat_alloc_output_context2(&context_, nullptr, "mp4", nullptr) < 0 || context_ == nullptr)
            return E_OUTOFMEMORY;
        constexpr int kBufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, stream.Get(), nullptr, &WritePacket, &Seek) : nullptr;
        if (io_ == nullptr) {
            av_free(buffer);
            CloseFile();
            return E_OUTOFMEMORY;
        }
        io_->seekable = AVIO_SEEKABLE_NORMAL;
        context_->pb = io_;
        stream_ = stream;
        for (auto* input : inputs_) {
            if (!input->IsConnected()) continue;
            const CMediaType& mt = input->CurrentMediaType();
            AVStream* st = avformat_new_stream(context_, nullptr);
            if (st == nullptr) {
                CloseFile();
                return E_OUTOFMEMORY;
            }
            Track track;
            track.pin = input;
            AVCodecParameters* p = st->codecpar;
            p->codec_id = CodecOf(mt);
            if (*mt.Type() == MEDIATYPE_Video) {
                const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
                track.video = true;
                p->codec_type = AVMEDIA_TYPE_VIDEO;
                p->width = info->bmiHeader.biWidth;
                p->height = std::abs(info->bmiHeader.biHeight);
                st->time_base = {1, 90000};
                if (info->AvgTimePerFrame > 0)
                    st->avg_frame_rate = av_d2q(1e7 / static_cast<double>(info->AvgTimePerFrame), 1 << 20);
            } else {
                const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
                p->codec_type = AVMEDIA_TYPE_AUDIO;
                p->sample_rate = static_cast<int>(wave->nSamplesPerSec);
                av_channel_layout_default(&p->ch_layout, wave->nChannels);
                p->bit_rate = static_cast<int64_t>(wave->nAvgBytesPerSec) * 8;
                if (p->codec_id == AV_CODEC_ID_AAC) p->frame_size = 1024;
                if (wave->cbSize > 0) {
                    p->extradata = static_cast<uint8_t*>(av_mallocz(wave->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
                    if (p->extradata == nullptr) {
                        CloseFile();
                        return E_OUTOFMEMORY;
                    }
                    std::memcpy(p->extradata, mt.Format() + sizeof(WAVEFORMATEX), wave->cbSize);
                    p->extradata_size = wave->cbSize;
                }
                st->time_base = {1, p->sample_rate};
            }
            tracks_.push_back(track);
        }
        if (tracks_.empty() || avformat_write_header(context_, nullptr) < 0) {
            CloseFile();
            return STG_E_MEDIUMFULL;
        }
        failed_ = false;
        return S_OK;
    }

    HRESULT FinishFile() {
        std::lock_guard write(writeMutex_);
        if (context_ == nullptr) return S_OK;
        const bool finished = !failed_ && av_write_trailer(context_) >= 0;
        if (io_) avio_flush(io_);
        const bool flushed = io_ && io_->error >= 0;
        CloseFile();
        return finished && flushed ? S_OK : STG_E_MEDIUMFULL;
    }

    void CloseFile() {
        if (context_) {
            context_->pb = nullptr;
            avformat_free_context(context_);
            context_ = nullptr;
        }
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        tracks_.clear();
        stream_.Reset();
    }

    CCritSec lock_;
    Mp4MuxOutput* output_ = nullptr;
    std::vector<Mp4MuxInput*> inputs_;
    std::mutex writeMutex_;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    ComPtr<IStream> stream_;
    std::vector<Track> tracks_;
    bool failed_ = false;
};

HRESULT Mp4MuxInput::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) mux_->InputConnected(this);
    return hr;
}

HRESULT STDMETHODCALLTYPE Mp4MuxInput::Receive(IMediaSample* pSample) {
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

IUnknown* CreateMp4Mux() {
    auto* filter = new (std::nothrow) Mp4MuxFilter;
    if (filter == nullptr) return nullptr;
    filter->NonDelegatingAddRef();
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(filter));
}

}  // namespace compat
