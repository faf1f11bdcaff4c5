// The table of live recordings, indexed by handle.
//
// Changes (append, detach, empty) happen under the global lock. Lookups happen without it, on
// any thread, while other threads may free recorders: a lookup pins its slot. A release detaches
// the instance under the global lock and then, outside it, waits until no pin is left before
// the instance is stopped and destroyed, so no thread holds the global lock while one recorder
// finishes its output. Slots live in blocks that never move, so the table can grow under a
// lookup, and pinning allocates nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "plugin/CaptureInstance.h"

namespace Kestrion::Tamsel {

class RecorderRegistry {
    struct Slot {
        std::atomic<CaptureInstance*> instance{nullptr};
        std::atomic<uint32_t> pins{0};
    };

public:
    static constexpr int32_t kBlockSize = 1024;
    static constexpr int32_t kMaxBlocks = 4096;
    static constexpr int32_t kCapacity = kBlockSize * kMaxBlocks;

    // A pinned instance: valid for the lifetime of the object.
    class Pinned {
    public:
        Pinned() = default;
        Pinned(Pinned&& other) noexcept : slot(other.slot), instance(other.instance) {
            other.slot = nullptr;
            other.instance = nullptr;
        }
        Pinned(const Pinned&) = delete;
        Pinned& operator=(const Pinned&) = delete;
        ~Pinned();
        CaptureInstance* operator->() const { return instance; }
        CaptureInstance* get() const { return instance; }
        explicit operator bool() const { return instance != nullptr; }
        // The instance's recorder, or null.
        VideoRecordBase* recorder() const { return instance ? instance->Recorder() : nullptr; }

    private:
        friend class RecorderRegistry;
        Pinned(Slot* pinnedSlot, CaptureInstance* pinnedInstance) : slot(pinnedSlot), instance(pinnedInstance) {}
        Slot* slot = nullptr;
        CaptureInstance* instance = nullptr;
    };

    RecorderRegistry() = default;
    ~RecorderRegistry();
    RecorderRegistry(const RecorderRegistry&) = delete;
    RecorderRegistry& operator=(const RecorderRegistry&) = delete;

    // Lock-free; empty for an invalid handle.
    Pinned Lookup(int32_t handle);

    int32_t Size() const { return size.load(); }

    // Under the global lock. Returns the new handle, or -1 when the table is full (the instance
    // is then destroyed).
    int32_t Append(std::unique_ptr<CaptureInstance> instance);
    // Under the global lock. Takes the instance out of its slot (lookups no longer find it) and
    // counts a release under way; null for an invalid handle. The caller then waits with
    // WaitUnpinned, destroys the instance and calls FinishRelease.
    std::unique_ptr<CaptureInstance> Detach(int32_t handle);
    // Without the global lock: returns once no lookup pins the detached handle's slot.
    void WaitUnpinned(int32_t handle);
    // Under the global lock, after a detached instance is destroyed: when no slot holds an
    // instance and no release is under way, the table empties and the next recorder gets
    // handle 0. (A slot is never reused while a release may still wait on its pins.)
    void FinishRelease();
    // Under the global lock: whether any slot holds an instance.
    bool HoldsAny() const;

private:
    Slot* SlotAt(int32_t handle) const;

    std::array<std::atomic<Slot*>, kMaxBlocks> blocks{};
    std::atomic<int32_t> size{0};
    int32_t releasesUnderWay = 0;  // under the global lock
};

}  // namespace Kestrion::Tamsel
