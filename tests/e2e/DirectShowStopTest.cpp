// A DirectShow recording's stop with frames still queued at the source, made with the platform
// layer's hold on the graph's multiplexer, so the queue is there whatever the compressor's speed.
#include "e2e/DirectShowSession.h"
#include "testing.h"

namespace {

using dshow_test::NumbersIn;
using dshow_test::RecorderArgs;
using DirectShowRecording = dshow_test::DirectShowSession;

// A stop that delivers what waits puts every queued frame into the file; one that skips it
// returns without waiting and still leaves a finished file of the frames delivered so far.
TEST_F(DirectShowRecording, AStopDeliversTheQueuedFramesOrSkipsThem) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "skipping" : "delivering");
        talve_test::ScratchDir dir(discard ? "dshow-stop-skip" : "dshow-stop-deliver");
        RecorderArgs a{.path = dir / "clip.avi",
                       .width = 320,
                       .height = 240,
                       .bottomUp = true,
                       .videoCodec = mp4_test::CodecIndex(dshow_test::kFfv1)};
        ASSERT_GE(a.videoCodec, 0);
        const int32_t handle = dshow_test::CreateRecorder(a, 0);
        ASSERT_GE(handle, 0);
        // The multiplexer takes no video in: the first frame waits in the graph and every later
        // one queues at the source, whatever the speed of the compressor.
        struct IntakeHold {
            IntakeHold() { compat::testing::HoldVideoIntake(true); }
            ~IntakeHold() { compat::testing::HoldVideoIntake(false); }
        } hold;
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        // Sixteen frames fill the source's buffers; once the graph has taken the first (and
        // waits with it), one more fills the buffer it left, and then no frame is due.
        auto handIn = [&, n = 0u]() mutable {
            auto frame = mp4_test::EngineFrame(a, n++);
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        };
        for (int k = 0; k < 16; ++k) {
            ASSERT_TRUE(TALVE_CALL(TALVE_IsNewFrameDue)(handle));
            handIn();
        }
        ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsNewFrameDue)(handle); }));
        handIn();
        EXPECT_FALSE(TALVE_CALL(TALVE_IsNewFrameDue)(handle));
        const uint32_t handedIn = 17;
        if (!discard) compat::testing::HoldVideoIntake(false);
        StopAndFree(handle, discard);
        const auto numbers = NumbersIn(a.path, a);
        if (!discard) {
            EXPECT_EQ(numbers, talve_test::Sequence(0, handedIn));
        } else {
            // The frames that made it, from the first on, in order: at most the one the graph
            // held when the stop came; the queued ones are skipped.
            EXPECT_LT(numbers.size(), handedIn);
            EXPECT_LE(numbers.size(), 1u);
            EXPECT_EQ(numbers, talve_test::Sequence(0, static_cast<uint32_t>(numbers.size())));
        }
    }
}

}  // namespace
