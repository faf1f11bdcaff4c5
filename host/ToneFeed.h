// The engine's audio thread: a 440 Hz test tone in engine-sized blocks (1024 stereo frames at
// 48 kHz), handed to the recording with TALVE_EncodeAudio at the pace it would be played.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "PluginApi.h"

namespace standin {

class ToneFeed {
public:
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kBlockFrames = 1024;

    ToneFeed(PluginApi& api, int32_t handle);
    ~ToneFeed();  // stops the thread
    ToneFeed(const ToneFeed&) = delete;
    ToneFeed& operator=(const ToneFeed&) = delete;

    uint64_t FramesHandedIn() const { return framesHandedIn.load(); }

private:
    void Run();

    PluginApi& api;
    int32_t handle;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> framesHandedIn{0};
    std::thread thread;
};

}  // namespace standin
