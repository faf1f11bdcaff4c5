#include "platform/ComApartment.h"

#include "platform/com.h"

namespace Kestrion::Tamsel {

bool MultithreadedApartment::Open() {
    std::unique_lock lock(mutex);
    if (keeper.joinable()) return true;
    closing = false;
    enum class Joined { Pending, Yes, No } joined = Joined::Pending;
    keeper = std::thread([this, &joined] {
        const bool in = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        std::unique_lock keeperLock(mutex);
        joined = in ? Joined::Yes : Joined::No;
        changed.notify_all();
        if (!in) return;
        changed.wait(keeperLock, [this] { return closing; });
        keeperLock.unlock();
        CoUninitialize();
    });
    changed.wait(lock, [&] { return joined != Joined::Pending; });
    if (joined == Joined::Yes) return true;
    lock.unlock();
    keeper.join();
    return false;
}

void MultithreadedApartment::Close() {
    std::thread leaving;
    {
        std::lock_guard lock(mutex);
        if (!keeper.joinable()) return;
        closing = true;
        leaving = std::move(keeper);
    }
    changed.notify_all();
    leaving.join();
}

}  // namespace Kestrion::Tamsel
