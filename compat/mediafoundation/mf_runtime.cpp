#include "mediafoundation/mf_runtime.h"

#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "testing.h"

namespace {

struct RuntimeState {
    std::mutex mutex;
    int nesting = 0;
};

RuntimeState& Runtime() {
    static RuntimeState state;
    return state;
}

// Never destroyed: a worker retired after the last MFShutdown is still joinable when the process
// ends, and destroying it then would end the process with an error.
struct RetiredWorkers {
    std::mutex mutex;
    std::vector<std::thread> threads;
};

RetiredWorkers& Retired() {
    static auto* retired = new RetiredWorkers;
    return *retired;
}

void JoinRetiredWorkers() {
    std::vector<std::thread> threads;
    {
        auto& retired = Retired();
        std::lock_guard lock(retired.mutex);
        threads.swap(retired.threads);
    }
    for (auto& thread : threads) {
        // A worker that shuts the platform down itself cannot wait for its own end.
        if (thread.get_id() == std::this_thread::get_id()) compat::mf::RetireWorker(std::move(thread));
        else thread.join();
    }
}

std::atomic<int> startCount{0};
std::atomic<int> shutdownCount{0};
std::atomic<int> liveObjects{0};

}  // namespace

namespace compat::mf {

bool IsStarted() {
    auto& runtime = Runtime();
    std::lock_guard lock(runtime.mutex);
    return runtime.nesting > 0;
}

void RetireWorker(std::thread worker) {
    if (!worker.joinable()) return;
    auto& retired = Retired();
    std::lock_guard lock(retired.mutex);
    retired.threads.push_back(std::move(worker));
}

void ObjectCreated() { liveObjects.fetch_add(1, std::memory_order_relaxed); }
void ObjectDestroyed() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace compat::mf

namespace compat::testing {

int MediaFoundationStartCount() { return startCount.load(); }
int MediaFoundationShutdownCount() { return shutdownCount.load(); }
int MediaFoundationLiveObjectCount() { return liveObjects.load(); }

}  // namespace compat::testing

extern "C" {

HRESULT WINAPI MFStartup(ULONG Version, DWORD) {
    // Callers built against an older layout of the platform's structures are refused, as there.
    if (Version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
    auto& runtime = Runtime();
    std::lock_guard lock(runtime.mutex);
    // The platform's pipeline does not talk on the console; FFmpeg's encoders would.
    if (runtime.nesting == 0) av_log_set_level(AV_LOG_QUIET);
    ++runtime.nesting;
    startCount.fetch_add(1);
    return S_OK;
}

HRESULT WINAPI MFShutdown() {
    auto& runtime = Runtime();
    {
        std::lock_guard lock(runtime.mutex);
        if (runtime.nesting == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
        --runtime.nesting;
        shutdownCount.fetch_add(1);
    }
    // Outside the lock: a worker still tearing its object down may ask whether the platform runs.
    JoinRetiredWorkers();
    return S_OK;
}

}  // extern "C"
