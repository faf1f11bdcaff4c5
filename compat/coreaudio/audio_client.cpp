// The shared-mode audio client and its capture client. A capture stream from the server fills a
// queue of packets of one device period each, which the capture client hands out in order; in
// loopback mode the stream listens to the output's monitor, so it hears what the output plays.
//
// Locks: `control_` orders the client's own state changes; the queue's mutex guards the packets.
// The server's thread takes only the queue's mutex, and no stream call is made while holding
// it, so a stream call that waits for the server's thread cannot wait on ourselves.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "coreaudio/endpoints.h"
#include "pulseaudio/pulse_client.h"
#include "testing.h"

namespace compat::coreaudio {

namespace {

std::atomic<bool> silentPacketsUndefined{false};

constexpr REFERENCE_TIME kDevicePeriod = 100000;  // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;  // 3 ms
constexpr REFERENCE_TIME kTicksPerSecond = 10000000;
// The queue holds at least this much, whatever the client asked for, so a reader that is late
// on a loaded machine loses nothing; nor does a reader that is on time when the server's
// connection thread, held up itself, hands over a backlog at once.
constexpr REFERENCE_TIME kMinimumBuffer = 20000000;  // 2 s
constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = MAKE_HRESULT_VALUE(0x8889000Eu);
constexpr HRESULT AUDCLNT_E_BUFFER_OPERATION_PENDING = MAKE_HRESULT_VALUE(0x8889000Bu);
constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = MAKE_HRESULT_VALUE(0x88890011u);

struct Packet {
    std::vector<uint8_t> bytes;
    UINT64 position = 0;  // frames captured before its first frame
    UINT64 time = 0;      // when its first frame was captured, 100-ns units
    DWORD flags = 0;
};

// The accepted stream formats: 16-bit PCM or 32-bit float, plain or extensible.
bool StreamFormatOf(const WAVEFORMATEX* format, compat::pulse::SampleFormat* sampleFormat) {
    if (format->nChannels == 0 || format->nChannels > 8 || format->nSamplesPerSec < 8000 ||
        format->nSamplesPerSec > 384000)
        return false;
    GUID subtype{};
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
        subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
    } else if (format->wFormatTag == WAVE_FORMAT_PCM) {
        subtype = KSDATAFORMAT_SUBTYPE_PCM;
    } else if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        subtype = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    } else {
        return false;
    }
    if (subtype == KSDATAFORMAT_SUBTYPE_PCM && format->wBitsPerSample == 16) {
        *sampleFormat = compat::pulse::SampleFormat::Int16;
    } else if (subtype == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT && format->wBitsPerSample == 32) {
        *sampleFormat = compat::pulse::SampleFormat::Float32;
    } else {
        return false;
    }
    const uint32_t block = format->nChannels * format->wBitsPerSample / 8u;
    return format->nBlockAlign == block && format->nAvgBytesPerSec == format->nSamplesPerSec * block;
}

DWORD ChannelMask(uint32_t channels) {
    switch (channels) {
        case 1: return SPEAKER_FRONT_CENTER;
        case 2: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        case 6:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
                   SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
        default: return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
}

// The device's own format, as the platform reports a shared-mode mix format: float, extensible.
WAVEFORMATEX* NewMixFormat(const Endpoint& endpoint) {
    auto* format = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    if (format == nullptr) return nullptr;
    std::memset(format, 0, sizeof *format);
    format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format->Format.nChannels = static_cast<WORD>(endpoint.channels);
    format->Format.nSamplesPerSec = endpoint.rate;
    format->Format.wBitsPerSample = 32;
    format->Format.nBlockAlign = static_cast<WORD>(endpoint.channels * 4);
    format->Format.nAvgBytesPerSec = endpoint.rate * endpoint.channels * 4;
    format->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format->Samples.wValidBitsPerSample = 32;
    format->dwChannelMask = ChannelMask(endpoint.channels);
    format->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return &format->Format;
}

// Captured audio cut into packets of one device period.
class PacketQueue {
public:
    void Configure(uint32_t blockAlign, uint32_t rate, uint32_t periodFrames, uint32_t capacityFrames, HANDLE event) {
        std::lock_guard lock(mutex_);
        blockAlign_ = blockAlign;
        rate_ = rate;
        periodFrames_ = periodFrames;
        capacityFrames_ = capacityFrames;
        event_ = event;
    }

    void SetEvent(HANDLE event) {
        std::lock_guard lock(mutex_);
        event_ = event;
    }

    // From the server's thread.
    void Append(const uint8_t* data, size_t bytes, int64_t captureTime, bool gap) {
        std::lock_guard lock(mutex_);
        if (gap) discontinuity_ = true;
        const size_t frames = bytes / blockAlign_;
        size_t done = 0;
        while (done < frames) {
            if (!originSet_) {
                origin_ = captureTime;
                originSet_ = true;
            }
            if (building_.bytes.empty()) {
                // Times follow the device's frames from the first one on, as a device clock does;
                // the server's latency reports jitter by tens of milliseconds.
                building_.position = position_;
                building_.time =
                    static_cast<UINT64>(origin_ + static_cast<int64_t>(position_ * kTicksPerSecond / rate_));
                building_.flags = 0;
            }
            const size_t have = building_.bytes.size() / blockAlign_;
            const size_t take = std::min(frames - done, periodFrames_ - have);
            building_.bytes.insert(building_.bytes.end(), data + done * blockAlign_,
                                   data + (done + take) * blockAlign_);
            done += take;
            position_ += take;
            if (building_.bytes.size() / blockAlign_ == periodFrames_) Complete();
        }
    }

    UINT32 NextPacketFrames() {
        std::lock_guard lock(mutex_);
        return packets_.empty() ? 0 : static_cast<UINT32>(packets_.front().bytes.size() / blockAlign_);
    }

    UINT32 QueuedFrames() {
        std::lock_guard lock(mutex_);
        return static_cast<UINT32>(queuedFrames_);
    }

    // S_OK with the packet, AUDCLNT_S_BUFFER_EMPTY without one.
    HRESULT Take(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position, UINT64* time) {
        std::lock_guard lock(mutex_);
        if (held_) return AUDCLNT_E_OUT_OF_ORDER;
        if (packets_.empty()) {
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        heldPacket_ = std::move(packets_.front());
        packets_.pop_front();
        held_ = true;
        *data = heldPacket_.bytes.data();
        *frames = static_cast<UINT32>(heldPacket_.bytes.size() / blockAlign_);
        *flags = heldPacket_.flags;
        if (position) *position = heldPacket_.position;
        if (time) *time = heldPacket_.time;
        return S_OK;
    }

    HRESULT Give(UINT32 frames) {
        std::lock_guard lock(mutex_);
        if (!held_) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        const size_t heldFrames = heldPacket_.bytes.size() / blockAlign_;
        if (frames != 0 && frames != heldFrames) return AUDCLNT_E_INVALID_SIZE;
        held_ = false;
        if (frames == 0) {
            // Not read after all: it stays the next packet.
            packets_.push_front(std::move(heldPacket_));
        } else {
            queuedFrames_ -= heldFrames;
        }
        heldPacket_ = Packet{};
        return S_OK;
    }

    bool Holding() {
        std::lock_guard lock(mutex_);
        return held_;
    }

    // Drops everything captured so far; the next packet starts a new run.
    void Clear() {
        std::lock_guard lock(mutex_);
        packets_.clear();
        building_ = Packet{};
        queuedFrames_ = 0;
        discontinuity_ = false;
    }

private:
    void Complete() {
        if (discontinuity_) building_.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        discontinuity_ = false;
        // Nothing played: the platform marks such packets silent.
        if (std::all_of(building_.bytes.begin(), building_.bytes.end(), [](uint8_t b) { return b == 0; })) {
            building_.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
            if (silentPacketsUndefined) std::fill(building_.bytes.begin(), building_.bytes.end(), uint8_t{0x5A});
        }
        queuedFrames_ += periodFrames_;
        packets_.push_back(std::move(building_));
        building_ = Packet{};
        // A reader that fell behind loses the oldest audio, and learns of the gap.
        while (queuedFrames_ > capacityFrames_ && packets_.size() > 1) {
            queuedFrames_ -= packets_.front().bytes.size() / blockAlign_;
            packets_.pop_front();
            packets_.front().flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        }
        if (event_ != nullptr) ::SetEvent(event_);
    }

    std::mutex mutex_;
    uint32_t blockAlign_ = 4;
    uint32_t rate_ = 48000;
    size_t periodFrames_ = 480;
    size_t capacityFrames_ = 24000;
    HANDLE event_ = nullptr;
    std::deque<Packet> packets_;
    Packet building_;
    size_t queuedFrames_ = 0;  // in packets_ and the held packet
    UINT64 position_ = 0;
    bool originSet_ = false;
    int64_t origin_ = 0;  // capture time of frame 0
    bool discontinuity_ = false;
    bool held_ = false;
    Packet heldPacket_;
};

class AudioClient;

class CaptureClient final : public IAudioCaptureClient {
public:
    explicit CaptureClient(AudioClient* client);
    CaptureClient(const CaptureClient&) = delete;
    CaptureClient& operator=(const CaptureClient&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IAudioCaptureClient) return E_NOINTERFACE;
        *object = static_cast<IAudioCaptureClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                        UINT64* time) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override;
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override;

private:
    ~CaptureClient();
    AudioClient* client_;
    std::atomic<ULONG> references_{1};
};

class AudioClient final : public IAudioClient {
public:
    explicit AudioClient(const Endpoint& endpoint) : endpoint_(endpoint) {}
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IAudioClient) return E_NOINTERFACE;
        *object = static_cast<IAudioClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) override {
        if (format == nullptr) return E_POINTER;
        std::lock_guard lock(control_);
        if (initialised_) return AUDCLNT_E_ALREADY_INITIALIZED;
        // Exclusive use of a device is not offered: the server mixes every stream.
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        if (mode != AUDCLNT_SHAREMODE_SHARED || bufferDuration < 0 || periodicity != 0) return E_INVALIDARG;
        const bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        if (loopback && endpoint_.flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        // Only capture is offered: recording an input, or what an output plays.
        if (!loopback && endpoint_.flow == eRender) return E_NOTIMPL;
        compat::pulse::SampleFormat sampleFormat{};
        if (!StreamFormatOf(format, &sampleFormat)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // Shared mode converts sample types and channel counts, but not the rate, unless asked.
        if (format->nSamplesPerSec != endpoint_.rate && (flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) == 0)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if ((flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0) eventDriven_ = true;

        const uint32_t rate = format->nSamplesPerSec;
        const auto periodFrames = static_cast<uint32_t>(rate * kDevicePeriod / kTicksPerSecond);
        const REFERENCE_TIME held = std::max(bufferDuration, kMinimumBuffer);
        bufferFrames_ =
            static_cast<uint32_t>(static_cast<uint64_t>(rate) * static_cast<uint64_t>(held) / kTicksPerSecond);
        queue_.Configure(format->nBlockAlign, rate, std::max(periodFrames, 1u), bufferFrames_, nullptr);
        const std::string source = loopback ? endpoint_.monitorSource : endpoint_.deviceName;
        stream_ = compat::pulse::CaptureStream::Open(
            source, sampleFormat, rate, format->nChannels, static_cast<uint32_t>(kDevicePeriod / 10),
            [this](const uint8_t* data, size_t bytes, int64_t captureTime, bool gap) {
                queue_.Append(data, bytes, captureTime, gap);
            });
        if (!stream_) return AUDCLNT_E_DEVICE_INVALIDATED;
        initialised_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        if (frames == nullptr) return E_POINTER;
        std::lock_guard lock(control_);
        if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = bufferFrames_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
        if (latency == nullptr) return E_POINTER;
        std::lock_guard lock(control_);
        if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
        *latency = kDevicePeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
        if (frames == nullptr) return E_POINTER;
        if (!IsInitialised()) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = queue_.QueuedFrames();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override {
        if (format == nullptr) return E_POINTER;
        if (closest != nullptr) *closest = nullptr;
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        compat::pulse::SampleFormat sampleFormat{};
        if (StreamFormatOf(format, &sampleFormat) && format->nSamplesPerSec == endpoint_.rate) return S_OK;
        if (closest == nullptr) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        *closest = NewMixFormat(endpoint_);
        return *closest ? S_FALSE : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        if (format == nullptr) return E_POINTER;
        *format = NewMixFormat(endpoint_);
        return *format ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        if (defaultPeriod == nullptr && minimumPeriod == nullptr) return E_POINTER;
        if (defaultPeriod) *defaultPeriod = kDevicePeriod;
        if (minimumPeriod) *minimumPeriod = kMinimumPeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        std::lock_guard lock(control_);
        if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
        if (running_) return AUDCLNT_E_NOT_STOPPED;
        if (!stream_->Start()) return AUDCLNT_E_DEVICE_INVALIDATED;
        running_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard lock(control_);
        if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
        if (!running_) return S_FALSE;
        running_ = false;
        // What was captured before the stop stays readable.
        if (!stream_->Stop()) return AUDCLNT_E_DEVICE_INVALIDATED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        std::lock_guard lock(control_);
        if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
        if (running_) return AUDCLNT_E_NOT_STOPPED;
        if (queue_.Holding()) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
        stream_->Discard();
        queue_.Clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        if (event == nullptr) return E_INVALIDARG;
        std::lock_guard lock(control_);
        if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
        if (!eventDriven_) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        queue_.SetEvent(event);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsInitialised()) return AUDCLNT_E_NOT_INITIALIZED;
        if (riid != IID_IAudioCaptureClient) return E_NOINTERFACE;
        *object = static_cast<IAudioCaptureClient*>(new (std::nothrow) CaptureClient(this));
        return *object ? S_OK : E_OUTOFMEMORY;
    }

    PacketQueue& queue() { return queue_; }
    // Once the device is gone and its last packet read, reading reports the loss.
    bool DeviceGone() const { return !stream_->Alive(); }

private:
    ~AudioClient() {
        // Ends the stream's deliveries before the queue they go to.
        stream_.reset();
    }
    bool IsInitialised() {
        std::lock_guard lock(control_);
        return initialised_;
    }

    const Endpoint endpoint_;
    std::atomic<ULONG> references_{1};
    std::mutex control_;
    bool initialised_ = false;
    bool running_ = false;
    bool eventDriven_ = false;
    uint32_t bufferFrames_ = 0;
    PacketQueue queue_;
    std::unique_ptr<compat::pulse::CaptureStream> stream_;
};

CaptureClient::CaptureClient(AudioClient* client) : client_(client) { client_->AddRef(); }

CaptureClient::~CaptureClient() { client_->Release(); }

ULONG STDMETHODCALLTYPE CaptureClient::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE CaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                                   UINT64* time) {
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    HRESULT hr = client_->queue().Take(data, frames, flags, position, time);
    if (hr == AUDCLNT_S_BUFFER_EMPTY && client_->DeviceGone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    return hr;
}

HRESULT STDMETHODCALLTYPE CaptureClient::ReleaseBuffer(UINT32 frames) { return client_->queue().Give(frames); }

HRESULT STDMETHODCALLTYPE CaptureClient::GetNextPacketSize(UINT32* frames) {
    if (frames == nullptr) return E_POINTER;
    *frames = client_->queue().NextPacketFrames();
    if (*frames == 0 && client_->DeviceGone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

}  // namespace

IAudioClient* NewAudioClient(const Endpoint& endpoint) { return new (std::nothrow) AudioClient(endpoint); }

}  // namespace compat::coreaudio

namespace compat::testing {

void SetSilentPacketsUndefined(bool undefined) { compat::coreaudio::silentPacketsUndefined = undefined; }

}  // namespace compat::testing
