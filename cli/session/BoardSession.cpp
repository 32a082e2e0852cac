#include "cli/session/BoardSession.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "flash/FlashQuery.h"
#include "flash/FlashStep.h"

#include "cli/session/ConsoleConfigurator.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardPort.h"

namespace vetra::cli {

namespace {

// The device path, and where a link leads ("/tmp/board (/dev/pts/3)").
std::string DescribeDevice(const std::string& device)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(device, ec);
    if (ec || real == std::filesystem::path(device))
        return device;
    return device + " (" + real.string() + ")";
}

// Said once when the identification waits for a busy chip.
std::string WaitingForBusyChip(std::uint32_t limitMs)
{
    return "The flash is busy (an erase or a write that a stopped run left going?); waiting up to " +
           std::to_string((limitMs + 999) / 1000) + " s for it to finish";
}

} // namespace

BoardSession::BoardSession(ConsoleConfigurator& config, std::string device, Ending ending)
    : config_(config), device_(std::move(device)), ending_(ending)
{
}

BoardSession::~BoardSession()
{
    End();
}

bool BoardSession::Fail(RunStep step, std::uint32_t status, std::string error)
{
    failedAt_ = step;
    status_ = status;
    error_ = std::move(error);
    return false;
}

bool BoardSession::ConnectHoldOnly()
{
    std::string error;
    const std::uint32_t opened = OpenBoardPort(config_, device_, error);
    if (opened != 0)
        return Fail(RunStep::Open, opened, error);
    open_ = true;
    if (config_.verbose())
        config_.Line("Opened " + DescribeDevice(device_));

    RunStep holdStep = RunStep::Done;
    if (const std::uint32_t status = HoldFpga(config_, holdStep))
        return Fail(holdStep, status, DescribeBoardFailure(config_, device_, holdStep, status));
    held_ = true;
    return true;
}

bool BoardSession::Connect()
{
    if (!ConnectHoldOnly())
        return false;
    if (const std::uint32_t status = config_.SPIOpen(kBoardPort))
        return Fail(RunStep::SpiOpen, status,
                    DescribeBoardFailure(config_, device_, RunStep::SpiOpen, status));
    if (const std::uint32_t status = ReadIdentification())
        return Fail(RunStep::CheckChip, status,
                    DescribeBoardFailure(config_, device_, RunStep::CheckChip, status));

    config_.m_flashId = PackFlashId(id_);
    chip_ = FindFlashChip(id_);
    if (chip_)
        config_.UseFlashChip(*chip_);
    return true;
}

// A chip still busy with an erase or a write that an interrupted run left
// behind answers only its status read, so its identification reads FF FF FF
// (or 00 00 00). Before such an identification is believed, the status reads
// of both command sets are asked until neither shows a busy chip, bounded by
// the longest operation that may still run (a whole-chip erase), and the
// wait is said; then the identification is read again. A status that reads
// all ones or all zeros is no chip at all and is not waited for.
std::uint32_t BoardSession::ReadIdentification()
{
    return WithFlashBus(config_, kBoardPort, [&](FlashBus& bus) -> Status {
        FLASH_TRY(ReadFlashId(bus, id_));
        const auto allBytes = [&](std::uint8_t value) {
            return id_[0] == value && id_[1] == value && id_[2] == value;
        };
        if (!allBytes(0xFF) && !allBytes(0x00))
            return kStatusOk;

        const std::uint32_t limitMs = std::max({config_.m_link.waitLimits.bulkEraseMs, config_.m_link.waitLimits.sectorEraseMs,
                                                config_.m_link.waitLimits.blockEraseMs});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        const auto shows = [](std::uint8_t status) { return status != 0x00 && status != 0xFF; };
        for (bool said = false;;) {
            std::uint8_t serial = 0xFF, buffer = 0xFF;
            FLASH_TRY(ReadFlashStatus(bus, CommandSet::Serial, serial));
            FLASH_TRY(ReadFlashStatus(bus, CommandSet::PageBuffer, buffer));
            const bool busy = (shows(serial) && !StatusSaysReady(CommandSet::Serial, serial)) ||
                              (shows(buffer) && !StatusSaysReady(CommandSet::PageBuffer, buffer));
            if (!busy || std::chrono::steady_clock::now() >= deadline)
                break;
            if (!said) {
                said = true;
                config_.Line(WaitingForBusyChip(limitMs));
            }
        }
        return ReadFlashId(bus, id_);
    });
}

bool BoardSession::ConnectKnownChip()
{
    if (!Connect())
        return false;
    if (!chip_)
        return Fail(RunStep::CheckChip, kStatusUnknownFlash, DescribeUnknownChip(id_));
    return true;
}

void BoardSession::End()
{
    if (!open_)
        return;
    open_ = false;
    // A run stopped by a signal still hands the board back.
    if (config_.m_link.stopFlag && *config_.m_link.stopFlag)
        ending_ = Ending::HandBack;
    config_.m_link.stopFlag = nullptr;
    if (held_ && ending_ == Ending::HandBack) {
        // The release's status is dropped on purpose: the command's outcome
        // is known already, and the flash has not been touched.
        (void)config_.ReleaseSpiLines(kBoardPort, true);
        restarted_ = config_.DriveRebootLine(kBoardPort, kLevelHigh) == kStatusOk;
    }
    config_.ClosePort();
}

} // namespace vetra::cli
