// Test support: waiting, bounded, for something another thread or process
// does (a request served, a line raised), checked every few milliseconds.
#pragma once

#include <chrono>
#include <thread>

namespace vetra::test {

// True as soon as done() is; false if it still is not after `limit`.
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

} // namespace vetra::test
