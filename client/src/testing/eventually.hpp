// Waiting in tests for something another thread or process does: the condition is checked every
// few milliseconds until it holds or the time is up.
#pragma once

#include <chrono>
#include <thread>

namespace brenmoor::testing_support {

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace brenmoor::testing_support
