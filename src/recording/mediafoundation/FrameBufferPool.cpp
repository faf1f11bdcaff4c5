#include "recording/mediafoundation/FrameBufferPool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace Kestrion::Tamsel {

namespace {
constexpr std::align_val_t kFrameAlignment{4096};
class PooledBuffer;
}  // namespace

struct FrameBufferPool::Shared {
    DWORD frameBytes = 0;
    uint32_t bound = 0;
    mutable std::mutex mutex;
    std::condition_variable returned;
    std::vector<PooledBuffer*> idle;
    uint32_t allocated = 0;
    uint32_t inFlight = 0;
    bool closed = false;

    void GiveBack(PooledBuffer* buffer);
};

namespace {

// A plain memory buffer whose last release returns it to its pool. It keeps the pool's shared
// state alive, so the sink writer may let go of it after the recorder is gone.
class PooledBuffer final : public IMFMediaBuffer {
public:
    static PooledBuffer* Create(std::shared_ptr<FrameBufferPool::Shared> pool) {
        auto* memory = static_cast<BYTE*>(::operator new(pool->frameBytes, kFrameAlignment, std::nothrow));
        if (memory == nullptr) return nullptr;
        auto* buffer = new (std::nothrow) PooledBuffer(std::move(pool), memory);
        if (buffer == nullptr) ::operator delete(memory, kFrameAlignment);
        return buffer;
    }

    // Ready to be handed out: one reference, nothing in it.
    void Reissue() {
        references.store(1);
        currentLength.store(0);
    }
    void Destroy() { delete this; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMFMediaBuffer)) {
            *object = static_cast<IMFMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG remaining = references.fetch_sub(1) - 1;
        if (remaining == 0) {
            // The pool may be going at this very moment: hold its state until the buffer is in.
            std::shared_ptr<FrameBufferPool::Shared> keep = pool;
            keep->GiveBack(this);
        }
        return remaining;
    }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* length) override {
        if (data == nullptr) return E_POINTER;
        *data = memory;
        if (maxLength) *maxLength = pool->frameBytes;
        if (length) *length = currentLength.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
        if (length == nullptr) return E_POINTER;
        *length = currentLength.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
        if (length > pool->frameBytes) return E_INVALIDARG;
        currentLength.store(length);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
        if (length == nullptr) return E_POINTER;
        *length = pool->frameBytes;
        return S_OK;
    }

private:
    PooledBuffer(std::shared_ptr<FrameBufferPool::Shared> owner, BYTE* data) : pool(std::move(owner)), memory(data) {}
    virtual ~PooledBuffer() { ::operator delete(memory, kFrameAlignment); }

    std::shared_ptr<FrameBufferPool::Shared> pool;
    BYTE* memory;
    std::atomic<ULONG> references{1};
    std::atomic<DWORD> currentLength{0};
};

}  // namespace

void FrameBufferPool::Shared::GiveBack(PooledBuffer* buffer) {
    {
        std::lock_guard guard(mutex);
        --inFlight;
        if (!closed) {
            idle.push_back(buffer);
            buffer = nullptr;
        } else {
            --allocated;
        }
    }
    returned.notify_one();
    if (buffer) buffer->Destroy();
}

FrameBufferPool::FrameBufferPool(DWORD frameBytes, uint32_t bound) : shared(std::make_shared<Shared>()) {
    shared->frameBytes = frameBytes == 0 ? 1 : frameBytes;
    shared->bound = bound == 0 ? 1 : bound;
}

FrameBufferPool::~FrameBufferPool() {
    std::vector<PooledBuffer*> idle;
    {
        std::lock_guard guard(shared->mutex);
        shared->closed = true;
        idle.swap(shared->idle);
        shared->allocated -= static_cast<uint32_t>(idle.size());
    }
    for (PooledBuffer* buffer : idle) buffer->Destroy();
}

FrameBufferPool::Outcome FrameBufferPool::Take(std::chrono::milliseconds wait, IMFMediaBuffer** buffer) {
    *buffer = nullptr;
    std::unique_lock guard(shared->mutex);
    auto available = [&] { return !shared->idle.empty() || shared->allocated < shared->bound; };
    if (!available() && wait.count() > 0) shared->returned.wait_for(guard, wait, available);
    if (!shared->idle.empty()) {
        PooledBuffer* reused = shared->idle.back();
        shared->idle.pop_back();
        ++shared->inFlight;
        reused->Reissue();
        *buffer = reused;
        return Outcome::Taken;
    }
    if (shared->allocated >= shared->bound) return Outcome::Full;
    // Counted before the allocation, so a racing Take cannot pass the bound meanwhile.
    ++shared->allocated;
    ++shared->inFlight;
    guard.unlock();
    PooledBuffer* made = PooledBuffer::Create(shared);
    if (made == nullptr) {
        guard.lock();
        --shared->allocated;
        --shared->inFlight;
        return Outcome::OutOfMemory;
    }
    *buffer = made;
    return Outcome::Taken;
}

uint32_t FrameBufferPool::Bound() const { return shared->bound; }

uint32_t FrameBufferPool::InFlight() const {
    std::lock_guard guard(shared->mutex);
    return shared->inFlight;
}

uint32_t FrameBufferPool::Allocated() const {
    std::lock_guard guard(shared->mutex);
    return shared->allocated;
}

}  // namespace Kestrion::Tamsel
