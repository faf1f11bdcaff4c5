// Waiting for what other threads or processes do, and the frame numbers a recording should hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace talve_test {

// Polls `condition` until it holds; false after a minute. The deadline only turns a hang into a
// failure: it never decides a test that works.
template <typename Condition>
bool Eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// first, first + 1, ..., first + count - 1
inline std::vector<uint32_t> Sequence(uint32_t first, uint32_t count) {
    std::vector<uint32_t> numbers(count);
    for (uint32_t k = 0; k < count; ++k) numbers[k] = first + k;
    return numbers;
}

}  // namespace talve_test
