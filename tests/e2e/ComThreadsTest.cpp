// The plug-in and COM on the engine's threads: recordings that need COM objects work on any
// thread the exports are called on, and the plug-in leaves the apartments the engine's threads
// joined as it found them.
#include <thread>

#include "e2e/DirectShowSession.h"
#include "platform/com.h"
#include "support/MediaProbe.h"

namespace {

using dshow_test::RecorderArgs;

// Runs `work` on a thread of its own that first joins COM in `mode`, or joins nothing.
template <typename Work>
void OnThread(int mode, Work work) {
    std::thread([&] {
        const bool joined = mode >= 0 && SUCCEEDED(CoInitializeEx(nullptr, static_cast<DWORD>(mode)));
        work();
        if (joined) CoUninitialize();
    }).join();
}

constexpr int kNoApartment = -1;

class ComThreads : public dshow_test::DirectShowSession {};

}  // namespace

// A DirectShow recording made, fed and freed on a thread that never joined COM: every frame is
// in the file.
TEST_F(ComThreads, ADirectShowRecordingWorksOnAThreadThatJoinedNoApartment) {
    talve_test::ScratchDir dir("com-threads-dshow");
    RecorderArgs a{
        .path = dir / "clip.avi", .width = 160, .height = 120, .videoCodec = mp4_test::CodecIndex(dshow_test::kFfv1)};
    constexpr uint32_t kFrames = 6;
    OnThread(kNoApartment, [&] {
        int32_t handle = dshow_test::CreateRecorder(a, 0);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        for (uint32_t i = 0; i < kFrames; ++i)
            TALVE_CALL(TALVE_EncodeFrame)(handle, dshow_test::FrameFor(a, 0, i).data());
        StopAndFree(handle);
    });
    EXPECT_EQ(talve_test::DecodedPictures(a.path, 160, 120).size(), kFrames);
}

// The engine may have joined its threads to either kind of apartment before it starts the
// plug-in, and may start and stop it on different threads: starting works on each, and after the
// stop every thread is still in the apartment it joined (joining it again says "already").
TEST(ComApartmentsOfTheEngine, StartAndStopLeaveTheEnginesApartmentsAsTheyWere) {
    struct Case {
        const char* name;
        int initThread;    // the apartment of the thread that starts the plug-in
        int deinitThread;  // and of the one that stops it
    };
    const Case cases[] = {
        {"multithreaded", COINIT_MULTITHREADED, COINIT_MULTITHREADED},
        {"single-threaded", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED},
        {"started on a thread without COM, stopped on a single-threaded one", kNoApartment, COINIT_APARTMENTTHREADED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnThread(c.initThread, [&] {
            EXPECT_TRUE(TALVE_CALL(TALVE_Init)());
            if (c.initThread < 0) return;
            EXPECT_EQ(CoInitializeEx(nullptr, static_cast<DWORD>(c.initThread)), S_FALSE);
            CoUninitialize();
        });
        OnThread(c.deinitThread, [&] {
            TALVE_CALL(TALVE_Deinit)();
            if (c.deinitThread < 0) return;
            EXPECT_EQ(CoInitializeEx(nullptr, static_cast<DWORD>(c.deinitThread)), S_FALSE);
            CoUninitialize();
        });
    }
}
