#include "plugin/CaptureInstance.h"

#include <algorithm>
#include <cstring>

namespace Kestrion::Tamsel {

CaptureInstance::CaptureInstance(int32_t kind, std::unique_ptr<VideoRecordBase> rec,
                                 std::unique_ptr<GpuFrameCaptureBase> capture)
    : audioSourceKind(kind),
      recorder(std::move(rec)),
      audioStaging(new float[kAudioStagingBytes / sizeof(float)]),
      frameCapture(std::move(capture)) {}

CaptureInstance::~CaptureInstance() {
    // The read-back may still point into the recorder's world; it goes first.
    frameCapture.reset();
    recorder.reset();
    audioStaging.reset();
    audioStagedBytes = 0;
    sourceTexture.store(nullptr);
}

void CaptureInstance::EncodeFrame(const uint8_t* frame) {
    std::lock_guard guard(lock);
    if (recorder) recorder->EncodeFrame(frame, audioStaging.get(), audioStagedBytes / 4);
    audioStagedBytes = 0;
}

void CaptureInstance::AppendEngineAudio(const float* samples, uint32_t sampleCount) {
    std::lock_guard guard(lock);
    if (!recorder || recorder->IsPaused()) {
        // Audio from a pause is never recorded, and nothing staged before it leaks past it.
        audioStagedBytes = 0;
        return;
    }
    if (samples == nullptr) return;
    uint64_t bytes = static_cast<uint64_t>(sampleCount) * 4;
    uint32_t room = kAudioStagingBytes - audioStagedBytes;
    auto take = static_cast<uint32_t>(std::min<uint64_t>(room, bytes));
    std::memcpy(reinterpret_cast<uint8_t*>(audioStaging.get()) + audioStagedBytes, samples, take);
    audioStagedBytes += take;
}

void CaptureInstance::CaptureRenderFrame() {
    if (frameCapture) frameCapture->CaptureFrame(sourceTexture.load());
}

uint32_t CaptureInstance::StagedAudioBytes() {
    std::lock_guard guard(lock);
    return audioStagedBytes;
}

}  // namespace Kestrion::Tamsel
