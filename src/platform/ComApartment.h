// The process's multithreaded COM apartment, kept open while the plug-in runs.
//
// COM makes objects only for a thread in an apartment. The plug-in's exports may be called from
// any thread of the engine, and the plug-in must not join the caller's thread to an apartment of
// its choosing: a thread the engine already joined to the other kind of apartment would refuse
// (RPC_E_CHANGED_MODE), and leaving it again from another thread would undo the engine's own
// join. So a thread of the plug-in's own joins the multithreaded apartment and waits there: while
// it does, every thread that joined no apartment itself is in that apartment implicitly, and
// threads that did join one keep theirs.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Kestrion::Tamsel {

class MultithreadedApartment {
public:
    MultithreadedApartment() = default;
    ~MultithreadedApartment() { Close(); }
    MultithreadedApartment(const MultithreadedApartment&) = delete;
    MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;

    // Starts the keeping thread; false if it could not join the apartment. Open twice is once.
    bool Open();
    // Lets the apartment go (once nothing else holds it) and waits for the keeping thread.
    void Close();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::thread keeper;
    bool closing = false;
};

}  // namespace Kestrion::Tamsel
