#ifndef _WIN32

#include "TestSoundServer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

namespace talve_test {

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

std::string SoundServerUnavailableReason() {
    const char* dir = std::getenv("TALVE_PULSE_DIR");
    if (dir == nullptr || *dir == '\0')
        return "no test sound server: TALVE_PULSE_DIR is not set (ctest's talve_pulse fixture sets it; "
               "or run tests/support/pulse/pulse-server start DIR and set TALVE_PULSE_DIR=DIR)";
    const std::string root = dir;
    std::string why = ReadText(root + "/unavailable");
    if (!why.empty()) return "the test sound server could not start: " + why;
    setenv("PULSE_RUNTIME_PATH", (root + "/runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (root + "/state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + root + "/native").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (root + "/client.conf").c_str(), 1);
    if (!SoundServerCommand("info")) return "the test sound server at " + root + "/native does not answer";
    return {};
}

bool SoundServerCommand(const std::string& arguments, std::string* output) {
    const std::string command = "pactl " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return status == 0;
}

int LoadSoundModule(const std::string& nameAndArguments) {
    std::string out;
    if (!SoundServerCommand("load-module " + nameAndArguments, &out)) return -1;
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

bool UnloadSoundModule(int index) { return index >= 0 && SoundServerCommand("unload-module " + std::to_string(index)); }

bool AwaitSoundDevice(const std::string& source) {
    const std::string command =
        "timeout 10 parec --device=" + source + " --latency-msec=20 --raw 2>/dev/null | head -c 7680 | wc -c";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char text[64] = {};
    const size_t got = fread(text, 1, sizeof text - 1, pipe);
    pclose(pipe);
    return got > 0 && std::atoi(text) == 7680;
}

PlayedTone::PlayedTone(const std::string& sink, double frequency, float amplitude)
    : thread_(&PlayedTone::Play, this, sink, frequency, amplitude) {}

PlayedTone::~PlayedTone() { Stop(); }

void PlayedTone::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void PlayedTone::Play(std::string sink, double frequency, float amplitude) {
    constexpr uint32_t kRate = 48000;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    // A quarter of a second ahead of the device: a tone with gaps would fail the recordings'
    // checks, and on a loaded machine this thread may wait that long for a processor.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "talve-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr, &attr, &error);
    if (stream == nullptr) {
        failed_ = true;
        return;
    }
    constexpr uint32_t kChunk = kRate / 200;  // 5 ms
    std::vector<float> block(kChunk * 2);
    uint64_t frame = 0;
    while (!stop_) {
        for (uint32_t i = 0; i < kChunk; ++i, ++frame) {
            const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / kRate;
            block[2 * i] = block[2 * i + 1] = amplitude * static_cast<float>(std::sin(phase));
        }
        // Blocks while the server's buffer is full: the device's clock paces us.
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
            failed_ = true;
            break;
        }
        framesPlayed_ = frame;
        playing_ = true;
    }
    pa_simple_free(stream);
    playing_ = false;
}

}  // namespace talve_test

#else

#include "TestSoundServer.h"

// The sound server is part of the Linux platform layer; Windows tests that reach for it skip.
namespace talve_test {

std::string SoundServerUnavailableReason() { return "the test sound server runs only with the Linux platform layer"; }
bool SoundServerCommand(const std::string&, std::string*) { return false; }
int LoadSoundModule(const std::string&) { return -1; }
bool UnloadSoundModule(int) { return false; }
bool AwaitSoundDevice(const std::string&) { return false; }
PlayedTone::PlayedTone(const std::string&, double, float) { failed_ = true; }
PlayedTone::~PlayedTone() = default;
void PlayedTone::Stop() {}
void PlayedTone::Play(std::string, double, float) {}

}  // namespace talve_test

#endif
