// The named-pipe recorder's frame writes: a frame goes out whole however the platform splits
// the write, and its size is right for every pixel format and frame size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recording/pipe/VideoRecordNamedPipe.h"

using Kestrion::Tamsel::VideoRecordNamedPipe;
using Kestrion::Tamsel::WriteWhole;

namespace {

// A write function that takes at most `limit` bytes per call and can be told to fail at a call.
struct ScriptedWrites {
    static inline std::vector<uint8_t> received;
    static inline DWORD limit = 0;
    static inline int failAtCall = -1;
    static inline int calls = 0;

    static BOOL WINAPI Write(HANDLE, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED) {
        *written = 0;
        if (calls++ == failAtCall) return FALSE;
        DWORD taken = std::min(size, limit);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        received.insert(received.end(), bytes, bytes + taken);
        *written = taken;
        return TRUE;
    }
};

TEST(NamedPipeWrite, AFrameIsWrittenWholeThroughShortWritesAndStopsAtAFailure) {
    struct Case {
        DWORD limit;
        int failAtCall;
        bool whole;
        size_t delivered;
    };
    std::vector<uint8_t> frame(10000);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
    const Case cases[] = {
        {100000, -1, true, 10000},                          // one write takes it all
        {4096, -1, true, 10000},                            // short writes are continued
        {1, -1, true, 10000},      {4096, 1, false, 4096},  // a failing write ends the frame
        {0, -1, false, 0},                                  // no progress is a failure, not a spin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        ScriptedWrites::received.clear();
        ScriptedWrites::limit = c.limit;
        ScriptedWrites::failAtCall = c.failAtCall;
        ScriptedWrites::calls = 0;
        EXPECT_EQ(WriteWhole(reinterpret_cast<HANDLE>(intptr_t{7}), frame.data(), frame.size(), &ScriptedWrites::Write),
                  c.whole);
        ASSERT_EQ(ScriptedWrites::received.size(), c.delivered);
        EXPECT_TRUE(std::equal(ScriptedWrites::received.begin(), ScriptedWrites::received.end(), frame.begin()));
    }
}

TEST(NamedPipeWrite, FrameSizeFollowsThePixelFormat) {
    struct Case {
        uint32_t width, height;
        int32_t code;
        uint64_t bytes;
    };
    const Case cases[] = {
        {1920, 1080, 3, 8'294'400}, {1920, 1080, 5, 4'147'200},       {1920, 1080, 7, 4'147'200},
        {1920, 1080, 8, 4'147'200}, {32768, 32768, 3, 4'294'967'296},  // would wrap to 0 in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        VideoRecordNamedPipe recorder;
        // A handle the recorder closes without harm: a descriptor number nothing uses.
        ASSERT_TRUE(
            recorder.Initialise(reinterpret_cast<HANDLE>(intptr_t{1 << 20}), c.width, c.height, 30.0f, 0, c.code, 0));
        EXPECT_EQ(recorder.FrameByteSize(), c.bytes);
        EXPECT_TRUE(recorder.IsOpen());
    }
}

}  // namespace
