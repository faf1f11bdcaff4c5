// The named-pipe recorder over a real Windows named pipe: this test is the reading process,
// serving the pipe with CreateNamedPipeW; the writing end that the plug-in gets is opened with
// CreateFileW, as a caller of TALVE_CreateRecorderPipe would. The pipe's buffer is far smaller
// than a frame, so every frame is written while the reader is taking it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "plugin/Exports.h"
#include "support/Eventually.h"
#include "support/PluginLoader.h"
#include "support/PluginSession.h"

namespace {

constexpr int32_t kWidth = 40, kHeight = 30;
constexpr DWORD kPipeBuffer = 1024;

// A 32-bit frame whose bytes differ from frame to frame and along the frame, so a lost, repeated
// or shifted byte shows.
std::vector<uint8_t> Frame(int index) {
    std::vector<uint8_t> frame(kWidth * kHeight * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(index * 31 + i * 7 + i / 251);
    return frame;
}

struct ReadResult {
    std::vector<uint8_t> bytes;
    DWORD endError = 0;  // why reading stopped
};

class WindowsNamedPipe : public talve_test::PluginSession {
protected:
    void TearDown() override {
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        talve_test::PluginSession::TearDown();
    }

    void OpenPipe() {
        name = L"\\\\.\\pipe\\talve-recorder-test-" + std::to_wstring(GetCurrentProcessId());
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                  kPipeBuffer, kPipeBuffer, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
        writer = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
        // The writer connected first: the server end reports that instead of waiting.
        ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    }

    // Reads until `limit` bytes arrived (then lets go of its end of the pipe) or the pipe ends.
    std::thread Reader(ReadResult& result, size_t limit = SIZE_MAX) {
        return std::thread([this, &result, limit] {
            std::vector<uint8_t> chunk(700);  // not a divisor of any frame size
            while (result.bytes.size() < limit) {
                DWORD n = 0;
                const DWORD want = static_cast<DWORD>(std::min(chunk.size(), limit - result.bytes.size()));
                if (!ReadFile(server, chunk.data(), want, &n, nullptr)) {
                    result.endError = GetLastError();
                    return;
                }
                result.bytes.insert(result.bytes.end(), chunk.begin(), chunk.begin() + n);
            }
            DisconnectNamedPipe(server);
            CloseHandle(server);
            server = INVALID_HANDLE_VALUE;
        });
    }

    std::wstring name;
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE writer = INVALID_HANDLE_VALUE;
};

TEST_F(WindowsNamedPipe, FramesArriveWholeInOrderAndFreeingEndsTheStream) {
    struct Case {
        int32_t pixelFormatCode;
        size_t frameBytes;
    };
    for (const Case& c : {Case{3, kWidth * kHeight * 4}, Case{5, kWidth * kHeight * 2}}) {
        SCOPED_TRACE("pixel format code " + std::to_string(c.pixelFormatCode));
        OpenPipe();
        const int32_t handle =
            TALVE_CALL(TALVE_CreateRecorderPipe)(writer, kWidth, kHeight, 30.0f, 0, c.pixelFormatCode, 0);
        ASSERT_GE(handle, 0);
        writer = INVALID_HANDLE_VALUE;  // the recorder owns it now
        ReadResult read;
        std::thread reader = Reader(read);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        std::vector<uint8_t> expected;
        for (int i = 0; i < 5; ++i) {
            const auto frame = Frame(i);
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
            expected.insert(expected.end(), frame.begin(), frame.begin() + c.frameBytes);
        }
        EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), 5u);  // every whole frame written
        TALVE_CALL(TALVE_Stop)(handle, false);
        EXPECT_TRUE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
        TALVE_CALL(TALVE_FreeRecorder)(handle);  // closes the writing end
        reader.join();
        EXPECT_EQ(read.endError, static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(read.bytes, expected);  // nothing between, before or after the frames
        CloseHandle(server);
        server = INVALID_HANDLE_VALUE;
    }
}

TEST_F(WindowsNamedPipe, AReaderThatGoesAwayLosesLaterFramesWithoutStallingTheRecorder) {
    OpenPipe();
    const int32_t handle = TALVE_CALL(TALVE_CreateRecorderPipe)(writer, kWidth, kHeight, 30.0f, 0, 3, 0);
    ASSERT_GE(handle, 0);
    writer = INVALID_HANDLE_VALUE;
    ReadResult read;
    std::thread reader = Reader(read, Frame(0).size());  // takes one frame, then closes its end
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    const auto first = Frame(0);
    TALVE_CALL(TALVE_EncodeFrame)(handle, first.data());
    reader.join();
    EXPECT_EQ(read.bytes, first);

    for (int i = 1; i < 4; ++i) {
        const auto frame = Frame(i);
        TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());  // returns: the write fails at once
    }
    EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), 1u);
    EXPECT_EQ(TALVE_CALL(TALVE_GetNumDroppedEncoderFrames)(handle), 3u);  // lost frames are counted
    EXPECT_FALSE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
    TALVE_CALL(TALVE_Stop)(handle, false);
    EXPECT_TRUE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
    TALVE_CALL(TALVE_FreeRecorder)(handle);
}

// A reader that never reads: the frame's write blocks once the pipe's buffer is full. Freeing
// the recorder from another thread cancels that write, so the engine's thread gets its call back
// and the writing end is closed; the frame is lost and counted.
TEST_F(WindowsNamedPipe, FreeingARecorderStuckOnAReaderThatNeverReadsEndsItsWrite) {
    OpenPipe();
    const int32_t handle = TALVE_CALL(TALVE_CreateRecorderPipe)(writer, kWidth, kHeight, 30.0f, 0, 3, 0);
    ASSERT_GE(handle, 0);
    writer = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    const auto frame = Frame(0);
    std::atomic<bool> returned{false};
    std::thread render([&] {
        TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        returned = true;
    });
    std::atomic<bool> freed{false};
    std::thread freer([&] {
        Sleep(100);  // the write is blocked by then
        TALVE_CALL(TALVE_FreeRecorder)(handle);
        freed = true;
    });
    const bool ended = talve_test::Eventually([&] { return returned.load() && freed.load(); });
    if (!ended) {
        // Unblock the writer so the test can end and report.
        std::vector<uint8_t> drain(frame.size());
        DWORD n = 0;
        while (!returned.load() && ReadFile(server, drain.data(), static_cast<DWORD>(drain.size()), &n, nullptr)) {
        }
    }
    render.join();
    freer.join();
    EXPECT_TRUE(ended) << "the free did not end the blocked write";
    // The recorder's end is closed: the server end sees the pipe broken once it drains.
    std::vector<uint8_t> drain(frame.size());
    DWORD n = 0;
    while (ReadFile(server, drain.data(), static_cast<DWORD>(drain.size()), &n, nullptr)) {
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace
