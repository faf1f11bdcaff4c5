// The sound server behind the platform's audio devices: what it offers (outputs and inputs with
// their friendly names) and a capture stream from one of its sources. Shared by the audio
// endpoints, the media layer's audio capture devices and the capture filter graph's audio input
// devices, so all three see the same devices under the same names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace compat::pulse {

struct Device {
    std::string name;         // the server's name for it ("vsink", "vmic")
    std::string description;  // what a user is shown: the platform's friendly name
    uint32_t rate = 0;        // its own sample rate and channel count
    uint32_t channels = 0;
    // For an output, the source that hears what it plays; empty for an input.
    std::string monitorSource;
};

struct Devices {
    std::vector<Device> outputs;  // sinks
    std::vector<Device> inputs;   // sources that are not an output's monitor (microphones, lines)
    std::string defaultOutput;
    std::string defaultInput;
};

// What the server offers now; false when no server answers (nothing is listed then). Never
// starts a server of its own.
bool ListDevices(Devices* devices);

enum class SampleFormat { Float32, Int16 };

inline uint32_t BytesPerSample(SampleFormat format) { return format == SampleFormat::Float32 ? 4 : 2; }

// Frames from one source, converted by the server to the format asked for. Data arrives on the
// stream's own thread, in the order captured; `captureTime` is the steady-clock time (100-ns
// units, see NowTicks) at which the chunk's first frame was captured (measured at the first chunk
// after a start or a discard, then advanced by the frames delivered), and `gap` marks a chunk
// that follows lost data (it then holds silence of the lost length).
class CaptureStream {
public:
    using Sink = std::function<void(const uint8_t* data, size_t bytes, int64_t captureTime, bool gap)>;

    // Connects corked (nothing flows until Start). Null when the source or the server is not
    // there. `latencyMicroseconds` is how much the server may gather before it hands data over.
    static std::unique_ptr<CaptureStream> Open(const std::string& source, SampleFormat format, uint32_t rate,
                                               uint32_t channels, uint32_t latencyMicroseconds, Sink sink);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Data flows between Start and Stop. False once the stream has ended.
    bool Start();
    bool Stop();
    // Drops what the server holds for the stream and has not handed over.
    void Discard();
    // False once the source went away or the server connection broke; no more data will come.
    bool Alive() const;

    struct State;

private:
    explicit CaptureStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Steady clock in 100-ns units: the time base of captureTime.
int64_t NowTicks();

}  // namespace compat::pulse
