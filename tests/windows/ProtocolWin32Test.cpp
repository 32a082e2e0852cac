// The configurator's port handling and board commands on Windows: OpenPort
// opens \\.\COM<n> through the Win32 serial backend, and every command is a
// 70-byte request and one reply over that port. The simulated board runs
// with its default flash chip (JEDEC 20 20 15).

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "board/spartanConfig.h"
#include "windows/WinTestBoard.h"

using namespace vetra::wintest;

TEST(ProtocolWin32, MissingPortFailsAndLeavesThePortClosed)
{
    spartanConfig config;
    for (const int number : {FreeCom(), 0}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(2u, config.OpenPort(number));
        EXPECT_EQ(2u, config.m_lastError);
        EXPECT_FALSE(config.m_serial.IsOpen());
        EXPECT_EQ(vetra::kStatusPortNotOpen, config.SPIOpen(1));
    }
    config.ClosePort();  // nothing to close
    EXPECT_FALSE(config.m_serial.IsOpen());
}

class ProtocolWin32Board : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VETRA_REQUIRE_BOARD();
        ASSERT_EQ(0u, config_.OpenPort(BoardCom()));
    }

    spartanConfig config_;
};

TEST_F(ProtocolWin32Board, CommandsReachTheBoardAndItsFlash)
{
    // Hold the FPGA, open the SPI master, read the flash identification.
    EXPECT_EQ(0u, config_.SPISetIODirection(1, 4, 0));
    EXPECT_EQ(0u, config_.SPISetIOValue(1, 4, 0));
    EXPECT_EQ(0u, config_.SPIOpen(1));

    std::uint8_t id[3] = {};
    ASSERT_EQ(0u, config_.ReadJedecId(1, id, 3));
    EXPECT_EQ(0x20, id[0]);
    EXPECT_EQ(0x20, id[1]);
    EXPECT_EQ(0x15, id[2]);

    // The same bytes, clocked by hand: select, opcode 9F, read three, deselect.
    std::uint8_t again[3] = {};
    ASSERT_EQ(0u, config_.FlashSelect(1));
    ASSERT_EQ(0u, config_.SPIWriteByte(1, 0x9F));
    ASSERT_EQ(0u, config_.SPIRead(1, again, 3));
    ASSERT_EQ(0u, config_.FlashDeselect(1));
    EXPECT_EQ(0, std::memcmp(id, again, 3));

    // A blank flash reads back as FF through the single-byte and block reads.
    std::uint8_t block[32] = {};
    ASSERT_EQ(0u, config_.ReadFlashNoProgress(1, block, 0x1F0000, sizeof block));
    for (std::uint8_t b : block)
        EXPECT_EQ(0xFF, b);

    EXPECT_EQ(0u, config_.SPISetIOValue(1, 4, 1));
    config_.ClosePort();
    EXPECT_FALSE(config_.m_serial.IsOpen());
}

TEST_F(ProtocolWin32Board, SecondOpenPortFailsAndClosesThePort)
{
    // Whatever the second number names: the board, no device, no number at all.
    for (const int number : {BoardCom(), FreeCom(), 0}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(1247u, config_.OpenPort(number));
        EXPECT_EQ(1247u, config_.m_lastError);
        EXPECT_FALSE(config_.m_serial.IsOpen());
        EXPECT_EQ(vetra::kStatusPortNotOpen, config_.SPIOpen(1));

        // The port is free again for the next opening.
        ASSERT_EQ(0u, config_.OpenPort(BoardCom()));
        EXPECT_EQ(0u, config_.SPIOpen(1));
    }
}

TEST_F(ProtocolWin32Board, RepeatedRunsReopenThePort)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) {
            ASSERT_EQ(0u, config_.OpenPort(BoardCom()));
        }
        EXPECT_EQ(0u, config_.SPISetIODirection(1, 4, 0));
        EXPECT_EQ(0u, config_.SPIOpen(1));
        std::uint8_t value = 0;
        EXPECT_EQ(0u, config_.SPIReadByte(1, &value));
        config_.ClosePort();
    }
}
