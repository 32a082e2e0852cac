#include "cli/BoardSession.h"

#include <utility>

#include "cli/ConsoleConfigurator.h"
#include "cli/Messages.h"
#include "cli/Port.h"

namespace vetra::cli {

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

bool BoardSession::Connect()
{
    std::string error;
    const std::uint32_t opened = OpenBoardPort(config_, device_, error);
    if (opened != 0)
        return Fail(RunStep::Open, opened, error);
    open_ = true;

    RunStep holdStep = RunStep::Done;
    if (const std::uint32_t status = HoldFpga(config_, holdStep))
        return Fail(holdStep, status, DescribeBoardFailure(config_, device_, holdStep, status));
    held_ = true;
    if (const std::uint32_t status = config_.SPIOpen(kBoardPort))
        return Fail(RunStep::SpiOpen, status,
                    DescribeBoardFailure(config_, device_, RunStep::SpiOpen, status));
    if (const std::uint32_t status = config_.ReadJedecId(kBoardPort, id_, 3))
        return Fail(RunStep::CheckChip, status,
                    DescribeBoardFailure(config_, device_, RunStep::CheckChip, status));

    config_.m_flashId = PackFlashId(id_);
    chip_ = FindFlashChip(id_);
    if (chip_)
        config_.UseFlashChip(*chip_);
    return true;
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
    if (held_ && ending_ == Ending::HandBack) {
        // The flash has not been touched: failures change nothing worth telling.
        config_.ReleaseSpiLines(kBoardPort, true);
        config_.DriveRebootLine(kBoardPort, kLevelHigh);
    }
    config_.ClosePort();
}

} // namespace vetra::cli
