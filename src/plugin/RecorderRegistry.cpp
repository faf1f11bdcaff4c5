#include "plugin/RecorderRegistry.h"

#include "platform/AtomicWait.h"

namespace Kestrion::Tamsel {

RecorderRegistry::Pinned::~Pinned() {
    if (slot && slot->pins.fetch_sub(1) == 1) NotifyChange(slot->pins);
}

RecorderRegistry::~RecorderRegistry() {
    for (auto& block : blocks) {
        Slot* slots = block.load();
        if (!slots) continue;
        for (int32_t i = 0; i < kBlockSize; ++i) delete slots[i].instance.load();
        delete[] slots;
    }
}

RecorderRegistry::Slot* RecorderRegistry::SlotAt(int32_t handle) const {
    Slot* block = blocks[static_cast<size_t>(handle / kBlockSize)].load(std::memory_order_acquire);
    return block ? &block[handle % kBlockSize] : nullptr;
}

RecorderRegistry::Pinned RecorderRegistry::Lookup(int32_t handle) {
    if (handle < 0 || handle >= size.load()) return {};
    Slot* slot = SlotAt(handle);
    if (!slot) return {};
    // Pin first, then read: Remove clears the pointer first, then waits for the pins, so either
    // this lookup sees null or Remove sees the pin.
    slot->pins.fetch_add(1);
    CaptureInstance* instance = slot->instance.load();
    if (!instance) {
        if (slot->pins.fetch_sub(1) == 1) NotifyChange(slot->pins);
        return {};
    }
    return Pinned(slot, instance);
}

int32_t RecorderRegistry::Append(std::unique_ptr<CaptureInstance> instance) {
    int32_t handle = size.load();
    if (handle >= kCapacity) return -1;
    auto& block = blocks[static_cast<size_t>(handle / kBlockSize)];
    if (!block.load()) block.store(new Slot[kBlockSize], std::memory_order_release);
    SlotAt(handle)->instance.store(instance.release());
    size.store(handle + 1);
    return handle;
}

std::unique_ptr<CaptureInstance> RecorderRegistry::Detach(int32_t handle) {
    if (handle < 0 || handle >= size.load()) return nullptr;
    Slot* slot = SlotAt(handle);
    if (!slot) return nullptr;
    std::unique_ptr<CaptureInstance> instance(slot->instance.exchange(nullptr));
    if (instance) ++releasesUnderWay;
    return instance;
}

void RecorderRegistry::WaitUnpinned(int32_t handle) {
    Slot* slot = SlotAt(handle);
    if (!slot) return;
    for (uint32_t pins = slot->pins.load(); pins != 0; pins = slot->pins.load()) WaitForChange(slot->pins, pins);
}

void RecorderRegistry::FinishRelease() {
    if (releasesUnderWay > 0) --releasesUnderWay;
    if (releasesUnderWay == 0 && !HoldsAny()) size.store(0);
}

bool RecorderRegistry::HoldsAny() const {
    int32_t slots = size.load();
    for (int32_t handle = 0; handle < slots; ++handle) {
        Slot* slot = SlotAt(handle);
        if (slot && slot->instance.load()) return true;
    }
    return false;
}

}  // namespace Kestrion::Tamsel
