// A connection to the board for one vetra-flash command: the port opened, the
// FPGA held off the flash, the board's SPI master enabled and the flash
// identified, as the Program run does it (flash/ProgramRun.h).
//
// The session ends when it goes out of scope (or at End): the board is handed
// back - SPI lines released, FPGA rebooted from its flash, port closed - or,
// for a run that leaves the FPGA held as the dialog does, only the port is
// closed. Before the FPGA was held an ending only closes the port. A session
// whose run was stopped by a signal (cli/platform/Interrupt.h) always hands the board
// back.
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashChips.h"
#include "flash/ProgramRun.h"

namespace vetra::cli {

class ConsoleConfigurator;

class BoardSession
{
public:
    enum class Ending
    {
        HandBack,  // SPI lines released, FPGA rebooted, port closed
        KeepHeld,  // port closed, FPGA still held (the dialog's way after a run)
    };

    BoardSession(ConsoleConfigurator& config, std::string device, Ending ending);
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // Open, hold, SPI open, identification; stops at the first failure. A
    // listed chip's row is chosen and the configurator's chip fields are
    // filled from it.
    bool Connect();
    // Connect, and a listed chip: an unknown one is a failure too.
    bool ConnectKnownChip();
    // Open and hold the FPGA only: nothing on the SPI bus. With -v a line
    // names the device opened.
    bool ConnectHoldOnly();

    // The step that failed (RunStep::CheckChip for the identification and for
    // an unknown chip), RunStep::Done when none did.
    RunStep failedAt() const { return failedAt_; }
    std::uint32_t status() const { return status_; }
    const std::string& error() const { return error_; }  // the cause in words
    const std::uint8_t* id() const { return id_; }
    const FlashChip* chip() const { return chip_; }      // nullptr: not listed

    void SetEnding(Ending ending) { ending_ = ending; }
    // Ends the session now; later calls and the destructor do nothing.
    void End();
    // After End: the board was handed back and the FPGA's reboot line rose,
    // so the FPGA restarted from the flash.
    bool fpgaRestarted() const { return restarted_; }

private:
    bool Fail(RunStep step, std::uint32_t status, std::string error);
    std::uint32_t ReadIdentification();

    ConsoleConfigurator& config_;
    std::string device_;
    Ending ending_;
    bool open_ = false;
    bool held_ = false;
    bool restarted_ = false;
    RunStep failedAt_ = RunStep::Done;
    std::uint32_t status_ = 0;
    std::string error_;
    std::uint8_t id_[3] = {0, 0, 0};
    const FlashChip* chip_ = nullptr;
};

} // namespace vetra::cli
