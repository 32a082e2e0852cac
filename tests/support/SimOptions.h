// Test support: the simulated board's options as the tests want them on a
// machine busy with other tests. A request received only in part waits 5 s
// for its rest, not the board's 50 ms, so that a host held up between the
// pieces of one request loses nothing (a board that has lost bytes still
// starts afresh after 50 ms of silence). A test that chose a bound keeps it.
#pragma once

#include <chrono>

namespace vetra::test {

inline constexpr std::chrono::milliseconds kTestPartialTimeout{5000};  // vetra-boardsim --partial-ms

// Options: sim::Options (sim/BoardSim.h).
template <typename Options>
Options ForTests(Options options)
{
    if (options.partialTimeout == Options{}.partialTimeout)
        options.partialTimeout = kTestPartialTimeout;
    return options;
}

} // namespace vetra::test
