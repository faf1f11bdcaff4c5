// The recorder that writes an MP4 file through a Media Foundation sink writer: one video stream
// (H.264 or HEVC, chosen by the subclass) and optionally one audio stream (AAC or FLAC).
//
// Video has no queue and no thread of its own: each frame is copied into a media buffer from the
// recorder's pool and handed to the sink writer on the calling thread. The sink writer runs
// without throttling; the pool bounds the frames in flight instead (FrameBufferPool.h): a
// real-time recording drops a frame that finds no buffer free and counts it among the encoder's
// dropped frames, a fixed-rate one waits for the encoder to take a frame in. Finishing is asynchronous: Stop asks for finalize, the
// sink writer's callback signals finalizeEvent, IsFileWritingComplete polls it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/ComPtr.h"
#include "platform/mediafoundation.h"
#include "recording/VideoRecordBase.h"
#include "recording/mediafoundation/AutoResetEvent.h"
#include "recording/mediafoundation/EncoderHints.h"
#include "recording/mediafoundation/FrameBufferPool.h"

// The loopback endpoint a recording may take its audio from; declared by the audio seam.
struct IMMDevice;

namespace Kestrion::Tamsel {

class VideoRecordMF : public VideoRecordBase {
public:
    static constexpr DWORD kNoStream = 0xFFFFFFFF;

    VideoRecordMF();
    ~VideoRecordMF() override;

    // How many frames of this size may wait for the encoder at once.
    static uint32_t FramesInFlightBound(uint32_t width, uint32_t height);

    // Opens the sink writer with all its streams; false when any of it cannot be set up (nothing
    // is then left at outputPath). The engine audio format describes the floats WriteAudio gets.
    // A microphone source or a loopback device replaces engine audio as the audio stream's source;
    // those capture paths are not part of this recorder yet, so asking for one fails.
    bool Initialise(const WCHAR* outputPath, uint32_t width, uint32_t height, float frameRate, bool bottomUp,
                    bool hasAudio, uint32_t audioCodecIndex, uint32_t audioSampleRate, uint32_t audioChannelCount,
                    bool isRealTime, IMFActivate* microphoneSource, IMMDevice* loopbackDevice,
                    const EncoderHints* hints);

    bool Start() override;
    void Pause() override;
    void Stop(bool discardPending, bool waitForCompletion) override;
    bool IsNewFrameDue() override;
    bool IsFileWritingComplete() override;
    uint32_t GetNumDroppedEncoderFrames() override;
    uint32_t GetNumEncodedFrames() override;
    void Close() override;
    bool IsOpen() override;
    void WriteVideoFrame(const uint8_t* pixels, int64_t sampleTime) override;
    void WriteAudio(const float* samples, int64_t sampleTime, uint32_t sampleCount) override;

    // The compressed video stream: the common part here, subtype, profile and bit rate in the
    // subclasses. The type is handed out as soon as it exists, so the caller releases it even when
    // a later attribute fails.
    virtual HRESULT CreateOutputMediaType(IMFMediaType** mediaType);
    // The encoder property store handed over with the video input type; none here.
    virtual HRESULT CreateEncodingParameters(IMFAttributes** parameters);

    // The uncompressed frames as they arrive: 32-bit RGB, rows top-down unless bottomUp.
    HRESULT CreateVideoInputType(IMFMediaType** mediaType);
    // The compressed audio stream: AAC, or FLAC for audio codec index 1.
    HRESULT CreateAudioOutputType(uint32_t audioCodecIndex, IMFMediaType** mediaType);
    // Engine audio as handed to WriteAudio: interleaved 32-bit floats.
    HRESULT CreateAudioInputType(IMFMediaType** mediaType);

    const EncoderHints& Hints() const { return hints; }
    int64_t AudioTime() const { return audioTime; }
    uint64_t AudioSamplesWritten() const { return audioSamplesWritten; }

protected:
    // Settings that follow from the operating system: Windows 8 and later.
    static bool IsWindows8OrLater();

private:
    bool OpenSinkWriter(bool hasAudio, uint32_t audioCodecIndex);
    // Releases the sink writer and removes the file it started, when nothing was ever written.
    void AbandonOutput();

    bool bottomUp = false;
    uint32_t engineAudioSampleRate = 48000;
    uint32_t engineAudioChannelCount = 2;
    EncoderHints hints;
    // A microphone source reader and callback, or a loopback capture, join here as further audio
    // sources; until then the audio stream always carries engine audio.
    ComPtr<IMFSinkWriter> sinkWriter;
    DWORD videoStreamIndex = kNoStream;
    DWORD audioStreamIndex = kNoStream;
    // Read by the statistics exports on other threads.
    std::atomic<uint32_t> videoFramesWritten{0};
    int64_t audioTime = 0;
    // 64 bits: 32 would wrap after about 12 hours of 48 kHz stereo.
    uint64_t audioSamplesWritten = 0;
    // The flags below are read by IsFileWritingComplete and Start on the scripting thread while
    // a stop runs under the global lock on another.
    // BeginWriting succeeded and the end of the file has not been observed yet.
    std::atomic<bool> writingStarted{false};
    // Finalize was accepted; its callback signals finalizeEvent. Asked for once per file.
    std::atomic<bool> finalizeRequested{false};
    // BeginWriting succeeded at least once: the file holds a recording, not a stub.
    std::atomic<bool> everBeganWriting{false};
    // Whether the sink writer made the file at outputPath (there was none before).
    bool createdOutputFile = false;
    std::shared_ptr<AutoResetEvent> finalizeEvent;
    // Made with the first frame, sized to it.
    std::unique_ptr<FrameBufferPool> framePool;
    // Real-time frames given up because the encoder still had every buffer.
    std::atomic<uint32_t> backPressureDrops{0};
};

}  // namespace Kestrion::Tamsel
