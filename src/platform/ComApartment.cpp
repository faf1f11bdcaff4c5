#include "platform/ComApartment.h"

#include "platform/com.h"

namespace Kestrion::Tamsel {

bool MultithreadedApartment::Open() {
    std::unique_lock lock(mutex_);
    if (keeper_.joinable()) return true;
    closing_ = false;
    enum class Joined { Pending, Yes, No } joined = Joined::Pending;
    keeper_ = std::thread([this, &joined] {
        const bool in = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        std::unique_lock keeperLock(mutex_);
        joined = in ? Joined::Yes : Joined::No;
        changed_.notify_all();
        if (!in) return;
        changed_.wait(keeperLock, [this] { return closing_; });
        keeperLock.unlock();
        CoUninitialize();
    });
    changed_.wait(lock, [&] { return joined != Joined::Pending; });
    if (joined == Joined::Yes) return true;
    lock.unlock();
    keeper_.join();
    return false;
}

void MultithreadedApartment::Close() {
    std::thread keeper;
    {
        std::lock_guard lock(mutex_);
        if (!keeper_.joinable()) return;
        closing_ = true;
        keeper = std::move(keeper_);
    }
    changed_.notify_all();
    keeper.join();
}

}  // namespace Kestrion::Tamsel
