// Test support for the Windows tests: where the board is, and raw packets.
//
// The Windows test programs run under Wine. The simulated board is the Linux
// program vetra-boardsim, started by scripts/windows-check, whose pty is made
// a Wine COM port (dosdevices/com<n>). The environment variable
// VETRA_TEST_COM names that COM number; each test group gets a fresh
// simulator. VETRA_TEST_FREE_COM names a COM number with no device behind it
// (default 77).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Requests.h"

namespace vetra::wintest {

inline int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    return std::atoi(text);
}

// COM number of the simulated board, 0 when none was given.
inline int BoardCom() { return EnvNumber("VETRA_TEST_COM", 0); }
inline int FreeCom() { return EnvNumber("VETRA_TEST_FREE_COM", 77); }

inline std::string ComDevice(int number) { return "\\\\.\\COM" + std::to_string(number); }

// For fixtures that need the board: the tests fail, not skip, without one,
// so a check that forgot to start the simulator cannot pass quietly.
#define VETRA_REQUIRE_BOARD()                                                                \
    do {                                                                                    \
        if (::vetra::wintest::BoardCom() == 0)                                              \
            FAIL() << "no board: set VETRA_TEST_COM to the COM number of a vetra-boardsim"; \
    } while (0)

using vetra::test::Request;  // 70-byte request: 7E cmd port arg1 arg2 0, payload

// SPISetIOValue(1, 4, 1): answered with a 5-byte status reply 7E 00 .. 00 ..
inline std::vector<std::uint8_t> SetRebootHigh() { return Request(0x09, 1, 4, 1); }

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace vetra::wintest
