// The board steps the commands share: open the port, hold the FPGA, enable
// SPI, identify the flash chip; and, for the commands that leave the flash as
// it was, hand the board back afterwards (SPI lines released, FPGA rebooted
// from the unchanged flash, port closed).
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashChips.h"

namespace vetra::cli {

class ConsoleConfigurator;

enum class SessionStep { Open, HoldDirection, HoldLevel, SpiOpen, Identify, Done };

struct SessionResult
{
    SessionStep failedAt = SessionStep::Done;  // Done: every step succeeded
    std::uint32_t status = 0;
    std::string error;                         // the cause in words when a step failed
    std::uint8_t id[3] = {0, 0, 0};            // identification, when read
    const FlashChip* chip = nullptr;           // nullptr for a part not listed
};

// What ConnectBoard leaves behind when a step fails after the FPGA is held.
enum class AfterFailure
{
    ClosePort,  // close the port, the FPGA still held in reset (the dialog's way)
    HandBack,   // HandBackBoard: for the commands that leave the flash as it was
};

// Runs the steps up to and including identification; stops at the first
// failure. A failure before the hold has succeeded only closes the port.
SessionResult ConnectBoard(ConsoleConfigurator& config, const std::string& device,
                           AfterFailure afterFailure);

// Releases the SPI lines, drives the FPGA reboot line high and closes the
// port. Failures are ignored: the flash has not been touched either way.
void HandBackBoard(ConsoleConfigurator& config);

// "unknown flash chip: identification FF FF FF — no flash chip answers"
std::string DescribeUnknownChip(const std::uint8_t id[3]);

// "serial flash, 16 Mbit (20 20 15), 2097152 bytes (2.0 MiB)"
std::string DescribeChip(const FlashChip& chip);

// Why VerifyFlash failed: the first differing byte, or the read-back's failure.
std::string DescribeVerifyFailure(const ConsoleConfigurator& config, const std::string& device,
                                  std::uint32_t status);

// Copies the chip's flash type and geometry into the configurator, as
// ConfigureBoard does, so that VerifyFlash reads the right way.
void AdoptChip(ConsoleConfigurator& config, const std::uint8_t id[3], const FlashChip& chip);

} // namespace vetra::cli
