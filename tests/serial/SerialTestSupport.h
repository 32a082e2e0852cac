// Shared pieces of the serial port tests: a CSerial whose protected state
// the tests may look at, a stopwatch, and a port opened on a fresh pty peer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Serial/Serial.h"
#include "support/PtyPeer.h"

namespace vetra::test {

class TestSerial : public CSerial
{
public:
    using CSerial::m_dwEvents;
    using CSerial::m_hevtOverlapped;
    using CSerial::m_hPort;
};

inline std::int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

using Bytes = std::vector<std::uint8_t>;

// A CSerial opened on a pty whose far end behaves as the test asks.
class SerialOnPty : public ::testing::Test
{
protected:
    void OpenOn(PtyPeer::Mode mode, bool overlapped = false)
    {
        peer_ = std::make_unique<PtyPeer>(mode);
        ASSERT_EQ(serial_.Open(peer_->Path().c_str(), 0, 0, overlapped), 0u);
    }

    std::unique_ptr<PtyPeer> peer_;
    TestSerial serial_;
};

} // namespace vetra::test
