// The recorder registry, the capture instance's audio staging and the per-recorder exports,
// with a test back-end registered the way the creation exports register theirs.
#include <regex>

#include <gtest/gtest.h>

#include "TestRecorder.h"
#include "plugin/Exports.h"
#include "plugin/RecorderCreation.h"

using namespace Kestrion::Tamsel;
using talve_test::TestRecorder;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TALVE_Init()); }
    void TearDown() override { TALVE_Deinit(); }

    // Registers a started fixed-rate test recorder; `out` sees it while it lives.
    int32_t Create(int32_t audioSourceKind = 1, TestRecorder** out = nullptr) {
        auto recorder = std::make_unique<TestRecorder>();
        recorder->Initialise(8, 8, 30.0f, false);
        recorder->Start();
        if (out) *out = recorder.get();
        return RegisterRecorder(std::move(recorder), audioSourceKind, FrameCaptureOptions{});
    }

    std::vector<float> Ramp(size_t count, float start = 0.0f) {
        std::vector<float> values(count);
        for (size_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
        return values;
    }

    uint8_t frame[8 * 8 * 4] = {};
};

TEST_F(Registry, HandlesAreIndicesThatStayPutUntilTheTableEmpties) {
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(Create(), 2);
    TALVE_FreeRecorder(1);
    EXPECT_TRUE(TALVE_Start(0));
    EXPECT_TRUE(TALVE_Start(2));
    EXPECT_FALSE(TALVE_Start(1));
    EXPECT_EQ(Create(), 3) << "a freed handle is not reused while others live";
    for (int32_t h : {0, 2, 3}) TALVE_FreeRecorder(h);
    EXPECT_EQ(Create(), 0) << "an empty table starts again at 0";
}

TEST_F(Registry, InvalidHandlesGiveNeutralResults) {
    int32_t live = Create();
    TALVE_FreeRecorder(Create());
    for (int32_t handle : {-1, -1000, 1, 2, 99, 1 << 30}) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(TALVE_Start(handle));
        EXPECT_TRUE(TALVE_IsFileWritingComplete(handle));
        EXPECT_FALSE(TALVE_IsNewFrameDue(handle));
        EXPECT_EQ(TALVE_GetNumDroppedFrames(handle), 0u);
        EXPECT_EQ(TALVE_GetNumDroppedEncoderFrames(handle), 0u);
        EXPECT_EQ(TALVE_GetNumEncodedFrames(handle), 0u);
        EXPECT_EQ(TALVE_GetEncodedSeconds(handle), 0.0f);
        EXPECT_EQ(TALVE_GetBufferSize(handle), 0u);
        EXPECT_EQ(TALVE_GetBufferedFrames(handle), 0u);
        EXPECT_EQ(TALVE_GetActiveWorkers(handle), 0u);
        EXPECT_EQ(TALVE_GetMaxWorkers(handle), 0u);
        // None of these may touch anything.
        TALVE_Pause(handle);
        TALVE_Stop(handle, true);
        TALVE_SetEncodedFrameLimit(handle, 3);
        TALVE_PauseFrameTimer(handle);
        TALVE_ResumeFrameTimer(handle);
        TALVE_EncodeFrame(handle, frame);
        TALVE_EncodeFrameWithAudio(handle, frame, nullptr, 0);
        TALVE_EncodeAudio(handle, nullptr, 100);
        TALVE_SetTexturePointer(handle, frame);
        TALVE_FreeRecorder(handle);
    }
    EXPECT_TRUE(TALVE_Start(live));
}

TEST_F(Registry, StagedAudioTravelsWithTheNextFrameExactlyOnce) {
    TestRecorder* recorder = nullptr;
    int32_t h = Create(1, &recorder);
    auto first = Ramp(1024), second = Ramp(1024, 1024.0f);
    TALVE_EncodeAudio(h, first.data(), 1024);
    TALVE_EncodeAudio(h, second.data(), 1024);
    TALVE_EncodeAudio(h, second.data(), 0);
    TALVE_EncodeFrame(h, frame);
    TALVE_EncodeFrame(h, frame);
    ASSERT_EQ(recorder->audio.size(), 1u) << "the second frame carries no audio";
    EXPECT_EQ(recorder->audio[0].samples, Ramp(2048));
    EXPECT_EQ(recorder->audio[0].sampleTime, 0);
    EXPECT_EQ(recorder->frames.size(), 2u);
}

// The staging holds a few seconds of the recording's own format (longer for slow frame rates),
// in whole sample frames: what does not fit is dropped and counted, and the channels of what is
// kept stay in place.
TEST(AudioStaging, KeepsWhatFitsInWholeSampleFramesAndCountsTheRest) {
    struct Case {
        uint32_t rate, channels;
        float frameRate;
        uint32_t capacity;  // values
    };
    const Case cases[] = {
        {48000, 2, 30.0f, 384'000},    // 4 s
        {48000, 7, 30.0f, 1'344'000},  // 4 s, a multiple of 7
        {44100, 3, 30.0f, 529'200},   {192000, 8, 60.0f, 6'144'000},
        {48000, 2, 0.25f, 768'000},    // two frames of 4 s each
        {48000, 2, 0.01f, 1'536'000},  // at most 16 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.frameRate << " fps");
        auto recorder = std::make_unique<TestRecorder>();
        recorder->Initialise(8, 8, c.frameRate, false);
        recorder->Start();
        TestRecorder* seen = recorder.get();
        CaptureInstance instance(1, std::move(recorder), nullptr, {c.rate, c.channels});
        ASSERT_EQ(instance.AudioStagingCapacity(), c.capacity);
        // Blocks of a length that is no multiple of the channel count, the last one overflowing.
        std::vector<float> block(1000 * c.channels + 1);
        uint64_t offered = 0;
        float next = 0.0f;
        while (offered <= c.capacity) {
            for (float& v : block) v = next++;
            instance.AppendEngineAudio(block.data(), static_cast<uint32_t>(block.size()));
            offered += block.size();
        }
        instance.AppendEngineAudio(block.data(), 10);
        offered += 10;
        uint8_t frame[8 * 8 * 4] = {};
        instance.EncodeFrame(frame);
        ASSERT_EQ(seen->audio.size(), 1u);
        const auto& staged = seen->audio[0].samples;
        ASSERT_EQ(staged.size(), c.capacity);
        EXPECT_EQ(staged.size() % c.channels, 0u);
        EXPECT_EQ(staged.back(), static_cast<float>(c.capacity - 1)) << "the oldest values are kept";
        EXPECT_EQ(instance.DroppedAudioValues(), offered - c.capacity);
    }
}

TEST_F(Registry, AudioFromAPauseIsNeverRecorded) {
    TestRecorder* recorder = nullptr;
    int32_t h = Create(1, &recorder);
    auto before = Ramp(16), during = Ramp(16, 100.0f), after = Ramp(16, 200.0f);
    TALVE_EncodeAudio(h, before.data(), 16);
    TALVE_Pause(h);
    TALVE_EncodeAudio(h, during.data(), 16);
    TALVE_Start(h);
    TALVE_EncodeAudio(h, after.data(), 16);
    TALVE_EncodeFrame(h, frame);
    ASSERT_EQ(recorder->audio.size(), 1u);
    EXPECT_EQ(recorder->audio[0].samples, after);
}

TEST_F(Registry, FrameWithAudioBypassesTheStaging) {
    TestRecorder* recorder = nullptr;
    int32_t h = Create(1, &recorder);
    auto staged = Ramp(8), direct = Ramp(4, 50.0f);
    TALVE_EncodeAudio(h, staged.data(), 8);
    TALVE_EncodeFrameWithAudio(h, frame, direct.data(), 6);  // 6 bytes: one value
    TALVE_EncodeFrame(h, frame);
    ASSERT_EQ(recorder->audio.size(), 2u);
    EXPECT_EQ(recorder->audio[0].samples, std::vector<float>{50.0f});
    EXPECT_EQ(recorder->audio[1].samples, staged);
}

TEST_F(Registry, MixerAudioReachesOnlyAFirstRecorderMadeForIt) {
    auto samples = Ramp(32);
    TestRecorder* zero = nullptr;
    TestRecorder* one = nullptr;
    int32_t h0 = Create(1, &zero);
    TALVE_EncodeAudioFromAudioMixer(samples.data(), 32);
    TALVE_EncodeFrame(h0, frame);
    EXPECT_TRUE(zero->audio.empty()) << "handle 0 was not made for mixer audio";
    TALVE_FreeRecorder(h0);

    EXPECT_EQ(Create(5, &zero), 0);
    EXPECT_EQ(Create(5, &one), 1);
    TALVE_EncodeAudioFromAudioMixer(samples.data(), 32);
    TALVE_EncodeFrame(0, frame);
    TALVE_EncodeFrame(1, frame);
    ASSERT_EQ(zero->audio.size(), 1u);
    EXPECT_EQ(zero->audio[0].samples, samples);
    EXPECT_TRUE(one->audio.empty());

    TALVE_FreeRecorder(0);
    TALVE_EncodeAudioFromAudioMixer(samples.data(), 32);  // slot 0 empty, handle 1 alive: ignored
    TALVE_EncodeFrame(1, frame);
    EXPECT_TRUE(one->audio.empty());
}

TEST_F(Registry, StopAndFreeStopTheRecorderTheWayTheyShould) {
    TestRecorder* recorder = nullptr;
    bool destroyed = false;
    int32_t h = Create(0, &recorder);
    recorder->destroyed = &destroyed;
    TALVE_Stop(h, true);
    EXPECT_EQ(recorder->stopCalls, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(recorder->stopWorkersCalls, 1);
    EXPECT_TRUE(recorder->stopRequested.load());
    EXPECT_TRUE(TALVE_IsFileWritingComplete(h));
    TALVE_FreeRecorder(h);
    EXPECT_TRUE(destroyed);
}

TEST_F(Registry, DeinitFinishesAndDestroysEveryLiveRecorder) {
    TestRecorder* a = nullptr;
    TestRecorder* b = nullptr;
    bool aGone = false, bGone = false;
    Create(0, &a);
    Create(0, &b);
    a->destroyed = &aGone;
    b->destroyed = &bGone;
    std::vector<std::pair<bool, bool>> aStops;
    a->stopLog = &aStops;
    TALVE_Deinit();
    EXPECT_EQ(aStops, (std::vector<std::pair<bool, bool>>{{false, true}})) << "finish the file and wait";
    EXPECT_TRUE(aGone);
    EXPECT_TRUE(bGone);
    EXPECT_FALSE(TALVE_Start(0));
    EXPECT_EQ(RegisterRecorder(std::make_unique<TestRecorder>(), 0, {}), -1) << "not initialised";
    ASSERT_TRUE(TALVE_Init());
    EXPECT_EQ(Create(), 0);
}

TEST_F(Registry, InitTwiceIsHarmlessAndTheVersionIsDottedWithATag) {
    EXPECT_TRUE(TALVE_Init());
    EXPECT_TRUE(TALVE_Init());
    std::string version = TALVE_GetPluginVersion();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+-[a-z0-9.]+)"))) << version;
}

}  // namespace
