// Exports that look handles up without the global lock, hammered while another thread creates,
// stops, frees, shuts down and restarts: no export may touch a freed instance. Run under
// ThreadSanitizer by the test script.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "TestRecorder.h"
#include "plugin/Exports.h"
#include "plugin/RecorderCreation.h"

using namespace Kestrion::Tamsel;
using talve_test::TestRecorder;

namespace {

constexpr int32_t kHandles = 6;

int32_t CreateTestRecorder(int32_t audioSourceKind) {
    auto recorder = std::make_unique<TestRecorder>();
    recorder->Initialise(8, 8, 30.0f, false);
    recorder->Start();
    return RegisterRecorder(std::move(recorder), audioSourceKind, FrameCaptureOptions{});
}

// What the engine's scripting, render and audio threads do every frame, on any handle.
void PerFrameTraffic(std::atomic<bool>& running, unsigned seed, std::atomic<uint64_t>& calls) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> pickHandle(-1, kHandles);
    uint8_t frame[8 * 8 * 4] = {};
    float audio[64] = {};
    while (running.load()) {
        int32_t h = pickHandle(random);
        switch (random() % 8) {
            case 0: TALVE_EncodeFrame(h, frame); break;
            case 1: TALVE_EncodeAudio(h, audio, 64); break;
            case 2: TALVE_EncodeAudioFromAudioMixer(audio, 64); break;
            case 3: TALVE_SetTexturePointer(h, frame); break;
            case 4: (void)TALVE_GetNumEncodedFrames(h); break;
            case 5: (void)TALVE_GetNumDroppedFrames(h); break;
            case 6: (void)TALVE_GetEncodedSeconds(h); break;
            default: (void)TALVE_IsFileWritingComplete(h); break;
        }
        calls.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST(RegistryConcurrency, LookupsNeverSeeAFreedInstance) {
    ASSERT_TRUE(TALVE_Init());
    std::atomic<bool> running{true};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> traffic;
    for (unsigned t = 0; t < 3; ++t) traffic.emplace_back(PerFrameTraffic, std::ref(running), 17 + t, std::ref(calls));
    // The churn is only a test while the traffic runs beside it: on a loaded machine the threads
    // may not have started before the rounds are done.
    while (calls.load() == 0) std::this_thread::yield();

    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < 3; ++i) CreateTestRecorder(random() % 2 ? 5 : 1);
        TALVE_Stop(static_cast<int32_t>(random() % kHandles), random() % 2 == 0);
        TALVE_FreeRecorder(static_cast<int32_t>(random() % kHandles));
        if (round % 50 == 49) {
            TALVE_Deinit();
            ASSERT_TRUE(TALVE_Init());
        }
        for (int32_t h = 0; h < kHandles; ++h)
            if (random() % 3 == 0) TALVE_FreeRecorder(h);
    }
    running.store(false);
    for (auto& t : traffic) t.join();
    TALVE_Deinit();
    EXPECT_GT(calls.load(), 0u);
}

TEST(RegistryConcurrency, FreeWaitsForAnExportStillInsideTheRecorder) {
    ASSERT_TRUE(TALVE_Init());

    // A back-end whose frame hand-off blocks until released, like a pipe nobody reads.
    struct BlockingRecorder : TestRecorder {
        std::atomic<bool> entered{false}, release{false};
        std::atomic<bool>* destroyedWhileInside = nullptr;
        std::atomic<bool> inside{false};
        void WriteVideoFrame(const uint8_t* pixels, int64_t time) override {
            inside = true;
            entered = true;
            while (!release.load()) std::this_thread::yield();
            TestRecorder::WriteVideoFrame(pixels, time);
            inside = false;
        }
        ~BlockingRecorder() override {
            if (inside.load() && destroyedWhileInside) destroyedWhileInside->store(true);
        }
    };
    auto owned = std::make_unique<BlockingRecorder>();
    BlockingRecorder* recorder = owned.get();
    std::atomic<bool> destroyedWhileInside{false};
    recorder->destroyedWhileInside = &destroyedWhileInside;
    recorder->Initialise(8, 8, 30.0f, false);
    recorder->Start();
    int32_t h = RegisterRecorder(std::move(owned), 0, FrameCaptureOptions{});
    ASSERT_EQ(h, 0);

    uint8_t frame[8 * 8 * 4] = {};
    std::thread encoder([&] { TALVE_EncodeFrame(h, frame); });
    while (!recorder->entered.load()) std::this_thread::yield();
    std::atomic<bool> freed{false};
    std::thread freer([&] {
        TALVE_FreeRecorder(h);
        freed = true;
    });
    // The free has unpublished the handle: new lookups already see nothing.
    while (TALVE_IsFileWritingComplete(h) == false) std::this_thread::yield();
    EXPECT_FALSE(freed.load());
    recorder->release = true;
    encoder.join();
    freer.join();
    EXPECT_TRUE(freed.load());
    EXPECT_FALSE(destroyedWhileInside.load());
    TALVE_Deinit();
}

// Init and Deinit on two threads while two others create recorders (which read the catalogue
// entry they name) and read the catalogue: nothing reads a freed entry, and the catalogue is
// never built twice.
TEST(RegistryConcurrency, CreationAndCatalogueReadsRaceInitAndDeinit) {
    ASSERT_TRUE(TALVE_Init());
    const int32_t videoCodecs = TALVE_GetVideoCodecCount();
    TALVE_Deinit();

    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                if (TALVE_Init()) TALVE_Deinit();
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            WCHAR name[32];
            while (running.load()) {
                // Codec entry 0 is read, and the odd width refused before any file is made.
                (void)TALVE_CreateRecorderVideo(TALVE_WIDE("never-written.mp4"), 321, 240, 30.0f, 0, false, false, 0, 0,
                                                0, 0, 0, 0, false);
                (void)TALVE_GetVideoCodecName(t, name, 32);
                (void)TALVE_GetContainerFileExtensions(0, 0, name, 32);
                TALVE_FreeRecorder(CreateTestRecorder(1));
            }
        });
    }
    threads[0].join();
    threads[1].join();
    running.store(false);
    threads[2].join();
    threads[3].join();
    ASSERT_TRUE(TALVE_Init());
    EXPECT_EQ(TALVE_GetVideoCodecCount(), videoCodecs) << "the catalogue was built more than once";
    TALVE_Deinit();
}

// One recorder whose stop takes as long as its output needs (here: until the test lets it go)
// holds up nobody else, whether TALVE_Stop or a free stops it: meanwhile other recorders are
// created, stopped and freed, and render events come and go.
TEST(RegistryConcurrency, ARecorderWaitingForItsOutputToStopHoldsUpNoOtherRecorder) {
    struct SlowStop : TestRecorder {
        std::atomic<bool> stopping{false}, release{false};
        void Stop(bool discard, bool wait) override {
            stopping = true;
            while (!release.load()) std::this_thread::yield();
            TestRecorder::Stop(discard, wait);
        }
    };
    for (bool byFree : {false, true}) {
        SCOPED_TRACE(byFree ? "TALVE_FreeRecorder" : "TALVE_Stop");
        ASSERT_TRUE(TALVE_Init());
        auto owned = std::make_unique<SlowStop>();
        SlowStop* slow = owned.get();
        slow->Initialise(8, 8, 30.0f, false);
        slow->Start();
        int32_t h = RegisterRecorder(std::move(owned), 0, FrameCaptureOptions{});
        ASSERT_GE(h, 0);
        std::thread stopper([&] {
            if (byFree) TALVE_FreeRecorder(h);
            else TALVE_Stop(h, 0);
        });
        while (!slow->stopping.load()) std::this_thread::yield();

        std::atomic<bool> othersDone{false};
        std::thread others([&] {
            int32_t other = CreateTestRecorder(0);
            TALVE_Stop(other, 0);
            TALVE_GetRenderEventFunc()(0x0FA30000 + other);
            TALVE_FreeRecorder(other);
            othersDone = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!othersDone.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_TRUE(othersDone.load()) << "another recorder waited for this one's stop";
        slow->release = true;
        stopper.join();
        others.join();
        if (!byFree) TALVE_FreeRecorder(h);
        EXPECT_EQ(CreateTestRecorder(0), 0) << "the registry empties once every release is over";
        TALVE_Deinit();
    }
}

}  // namespace
