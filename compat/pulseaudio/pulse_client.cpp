#include "pulseaudio/pulse_client.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace compat::pulse {

namespace {

// One private connection to the server with its own event thread. Every call into the client
// library other than from that thread holds the thread's lock.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
    }

    // Connects to the server the environment names (or the user's default one); never starts one.
    bool Open(const char* clientName) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
        if (context_ == nullptr) return false;
        pa_context_set_state_callback(context_, &Connection::Signal, loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        Lock lock(*this);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    class Lock {
    public:
        explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until the operation has run (or was cancelled).
    void Finish(pa_operation* operation) const {
        if (operation == nullptr) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(operation);
    }

    static void Signal(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

struct Listing {
    pa_threaded_mainloop* loop;
    Devices* devices;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (info != nullptr) {
        listing->devices->defaultOutput = info->default_sink_name ? info->default_sink_name : "";
        listing->devices->defaultInput = info->default_source_name ? info->default_source_name : "";
    }
    pa_threaded_mainloop_signal(listing->loop, 0);
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int last, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (last == 0 && info != nullptr) {
        Device device;
        device.name = info->name ? info->name : "";
        device.description = info->description ? info->description : device.name;
        device.rate = info->sample_spec.rate;
        device.channels = info->sample_spec.channels;
        device.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
        listing->devices->outputs.push_back(std::move(device));
    }
    pa_threaded_mainloop_signal(listing->loop, 0);
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int last, void* data) {
    auto* listing = static_cast<Listing*>(data);
    // An output's monitor is reached through the output (loopback), not listed as an input.
    if (last == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
        Device device;
        device.name = info->name ? info->name : "";
        device.description = info->description ? info->description : device.name;
        device.rate = info->sample_spec.rate;
        device.channels = info->sample_spec.channels;
        listing->devices->inputs.push_back(std::move(device));
    }
    pa_threaded_mainloop_signal(listing->loop, 0);
}

pa_sample_format_t ServerFormat(SampleFormat format) {
    return format == SampleFormat::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
}

}  // namespace

int64_t NowTicks() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ListDevices(Devices* devices) {
    if (devices == nullptr) return false;
    *devices = Devices{};
    Connection connection;
    if (!connection.Open("talve-devices")) return false;
    Devices found;
    Listing listing{connection.loop(), &found};
    Connection::Lock lock(connection);
    connection.Finish(pa_context_get_server_info(connection.context(), &OnServerInfo, &listing));
    connection.Finish(pa_context_get_sink_info_list(connection.context(), &OnSinkInfo, &listing));
    connection.Finish(pa_context_get_source_info_list(connection.context(), &OnSourceInfo, &listing));
    *devices = std::move(found);
    return true;
}

struct CaptureStream::State {
    Connection connection;
    pa_stream* stream = nullptr;
    pa_sample_spec sampleFormat{};
    Sink sink;
    std::atomic<bool> alive{false};
    std::vector<uint8_t> silence;
    // Chunk times follow the frames delivered, from a time measured once per run (the first
    // chunk after a start or a discard): the latency the server reports jitters by tens of
    // milliseconds, more on a loaded machine, and measured times would then run backwards.
    // Touched only with the connection's lock held.
    bool measureNext = true;
    bool timed = false;
    int64_t nextTime = 0;  // where the last chunk handed over ended
    uint64_t framesSinceMeasure = 0;
    int64_t measuredTime = 0;

    ~State() {
        if (stream != nullptr) {
            {
                Connection::Lock lock(connection);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            stream = nullptr;
        }
    }

    static void OnState(pa_stream* stream, void* data) {
        auto* state = static_cast<State*>(data);
        const pa_stream_state_t now = pa_stream_get_state(stream);
        if (now == PA_STREAM_READY) state->alive = true;
        if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED) state->alive = false;
        pa_threaded_mainloop_signal(state->connection.loop(), 0);
    }

    static void OnReadable(pa_stream* stream, size_t, void* data) {
        auto* state = static_cast<State*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            size_t count = 0;
            if (pa_stream_peek(stream, &bytes, &count) < 0 || count == 0) break;
            const int64_t captureTime = state->TimeOfNext(stream, count);
            if (bytes == nullptr) {
                // A hole: data the server lost. It keeps its length, as silence.
                state->silence.assign(count, 0);
                state->sink(state->silence.data(), count, captureTime, true);
            } else {
                state->sink(static_cast<const uint8_t*>(bytes), count, captureTime, false);
            }
            pa_stream_drop(stream);
        }
    }

    // The capture time of the next `bytes` to hand over, which then count as handed over.
    int64_t TimeOfNext(pa_stream* from, size_t bytes) {
        if (measureNext) {
            // The latency covers everything not yet read, so the oldest unread frame, the first
            // of this chunk, was captured that long ago; and at least as long ago as what is
            // readable lasts (all of it was captured before now), which holds too when the
            // server has not reported its timing yet, right after a start.
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(from, &latency, &negative) < 0 || negative) latency = 0;
            const size_t readable = pa_stream_readable_size(from);
            if (readable != static_cast<size_t>(-1))
                latency = std::max(latency, pa_bytes_to_usec(readable, &sampleFormat));
            int64_t measured = NowTicks() - static_cast<int64_t>(latency) * 10;
            // Never before what was already handed over ended.
            if (timed && measured < nextTime) measured = nextTime;
            measuredTime = measured;
            framesSinceMeasure = 0;
            measureNext = false;
            timed = true;
        }
        const int64_t time = measuredTime + Ticks(framesSinceMeasure);
        framesSinceMeasure += bytes / pa_frame_size(&sampleFormat);
        nextTime = measuredTime + Ticks(framesSinceMeasure);
        return time;
    }

    int64_t Ticks(uint64_t frames) const { return static_cast<int64_t>(frames * 10000000ull / sampleFormat.rate); }

    static void OnSuccess(pa_stream*, int, void* data) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
    }

    bool Cork(bool corked) {
        if (!alive) return false;
        Connection::Lock lock(connection);
        // Nothing is captured while corked: the first chunk after the start is timed afresh.
        if (!corked) measureNext = true;
        connection.Finish(pa_stream_cork(stream, corked ? 1 : 0, &State::OnSuccess, connection.loop()));
        return alive.load();
    }
};

CaptureStream::CaptureStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

CaptureStream::~CaptureStream() = default;

std::unique_ptr<CaptureStream> CaptureStream::Open(const std::string& source, SampleFormat format, uint32_t rate,
                                                   uint32_t channels, uint32_t latencyMicroseconds, Sink sink) {
    if (source.empty() || rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX || !sink) return nullptr;
    auto state = std::make_unique<State>();
    state->sink = std::move(sink);
    state->sampleFormat = pa_sample_spec{ServerFormat(format), rate, static_cast<uint8_t>(channels)};
    if (!pa_sample_spec_valid(&state->sampleFormat)) return nullptr;
    if (!state->connection.Open("talve-capture")) return nullptr;

    Connection::Lock lock(state->connection);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    state->stream = pa_stream_new(state->connection.context(), "capture", &state->sampleFormat, &map);
    if (state->stream == nullptr) return nullptr;
    pa_stream_set_state_callback(state->stream, &State::OnState, state.get());
    pa_stream_set_read_callback(state->stream, &State::OnReadable, state.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // A small fragment: the server otherwise gathers up to two seconds before it hands data over.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(latencyMicroseconds, &state->sampleFormat));
    // A device that goes away ends the stream; it is never moved to another device behind the
    // caller's back.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(state->stream, source.c_str(), &attributes, flags) < 0) return nullptr;
    for (;;) {
        const pa_stream_state_t now = pa_stream_get_state(state->stream);
        if (now == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(now)) return nullptr;
        pa_threaded_mainloop_wait(state->connection.loop());
    }
    state->alive = true;
    return std::unique_ptr<CaptureStream>(new CaptureStream(std::move(state)));
}

bool CaptureStream::Start() { return state_->Cork(false); }

bool CaptureStream::Stop() { return state_->Cork(true); }

void CaptureStream::Discard() {
    if (!state_->alive) return;
    Connection::Lock lock(state_->connection);
    state_->measureNext = true;
    state_->connection.Finish(pa_stream_flush(state_->stream, &State::OnSuccess, state_->connection.loop()));
}

bool CaptureStream::Alive() const { return state_->alive.load(); }

}  // namespace compat::pulse
