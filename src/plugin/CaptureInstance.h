// One live recording as the boundary sees it: the recorder, its frame read-back, the engine
// texture to capture and the engine audio waiting for the next frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gpu/capture/GpuDevice.h"
#include "recording/VideoRecordBase.h"

namespace Kestrion::Tamsel {

class CaptureInstance {
public:
    // 8 s of stereo audio at 48 kHz: far more than one frame's worth.
    static constexpr uint32_t kAudioStagingBytes = 3'072'000;

    CaptureInstance(int32_t audioSourceKind, std::unique_ptr<VideoRecordBase> recorder,
                    std::unique_ptr<GpuFrameCaptureBase> frameCapture);
    virtual ~CaptureInstance();
    CaptureInstance(const CaptureInstance&) = delete;
    CaptureInstance& operator=(const CaptureInstance&) = delete;

    // Hands the frame and every value staged since the last frame to the recorder.
    void EncodeFrame(const uint8_t* frame);
    void AppendEngineAudio(const float* samples, uint32_t sampleCount);
    // Runs the GPU read-back of sourceTexture, which ends in EncodeFrame.
    void CaptureRenderFrame();

    int32_t AudioSourceKind() const { return audioSourceKind; }
    VideoRecordBase* Recorder() const { return recorder.get(); }
    GpuFrameCaptureBase* FrameCapture() const { return frameCapture.get(); }
    uint32_t StagedAudioBytes();

    std::atomic<void*> sourceTexture{nullptr};

private:
    int32_t audioSourceKind;
    std::mutex lock;
    std::unique_ptr<VideoRecordBase> recorder;
    std::unique_ptr<float[]> audioStaging;
    uint32_t audioStagedBytes = 0;
    std::unique_ptr<GpuFrameCaptureBase> frameCapture;
};

}  // namespace Kestrion::Tamsel
