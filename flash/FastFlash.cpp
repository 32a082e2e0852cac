// The fast command sequence (see FastFlash.h).
#include "flash/FastFlash.h"

#include <algorithm>

#include "flash/FlashBus.h"
#include "flash/FlashStep.h"
#include "flash/FlashWait.h"
#include "flash/RunPhases.h"

namespace vetra {

namespace {

// Opcode and address bytes of one command, as they start its first SPIWrite.
struct Header
{
    std::uint8_t bytes[4];
    int length;
};

Header Opcode(std::uint8_t opcode)
{
    return {{opcode, 0, 0, 0}, 1};
}

Header OpcodeAndAddress(std::uint8_t opcode, std::int32_t address)
{
    const auto a = AddressBytes(address);
    return {{opcode, a[0], a[1], a[2]}, 4};
}

std::uint8_t StatusOpcode(CommandSet set)
{
    return set == CommandSet::Serial ? kOpReadStatus : kOpBufferStatus;
}

} // namespace

// ---- Chip select and transfers ----

std::uint32_t FastFlash::Select()
{
    if (!chipSelectTaken_) {
        // Raised first, so the select below is an edge whatever the line was left at.
        FLASH_TRY(window_.SetIODirection(kPinChipSelect, kDirOutput));
        FLASH_TRY(window_.SetIOValue(kPinChipSelect, kLevelHigh));
        chipSelectTaken_ = true;
    }
    return window_.SetIOValue(kPinChipSelect, kLevelLow);
}

std::uint32_t FastFlash::Deselect()
{
    return window_.SetIOValue(kPinChipSelect, kLevelHigh);
}

std::uint32_t FastFlash::Send(const std::uint8_t* header, int headerLength,
                              const std::uint8_t* data, std::int32_t length)
{
    std::uint8_t piece[kMaxWritePiece];
    std::copy_n(header, headerLength, piece);
    int used = headerLength;
    std::int32_t offset = 0;
    do {
        const int take = std::min<std::int32_t>(kMaxWritePiece - used, length - offset);
        if (take > 0)
            std::copy_n(data + offset, take, piece + used);
        used += take;
        offset += take;
        FLASH_TRY(window_.Write(piece, used));
        used = 0;
    } while (offset < length);
    return kStatusOk;
}

std::uint32_t FastFlash::Command(const std::uint8_t* header, int headerLength,
                                 const std::uint8_t* data, std::int32_t length)
{
    FLASH_TRY(Select());
    FLASH_TRY(Send(header, headerLength, data, length));
    return Deselect();
}

std::uint32_t FastFlash::ReadStatus(CommandSet set, std::uint8_t& status)
{
    const std::uint8_t opcode = StatusOpcode(set);
    FLASH_TRY(Select());
    FLASH_TRY(Send(&opcode, 1, nullptr, 0));
    FLASH_TRY(window_.ReadNow(&status, 1));
    return Deselect();
}

template <typename Report>
std::uint32_t FastFlash::WaitReady(CommandSet set, std::uint32_t limitMs, Report reportPoll)
{
    const std::uint8_t opcode = StatusOpcode(set);
    FLASH_TRY(Select());
    FLASH_TRY(Send(&opcode, 1, nullptr, 0));
    const std::uint32_t waited = WaitUntilReady(limitMs, [&](bool& ready) {
        reportPoll();
        std::uint8_t status = 0;
        const std::uint32_t read = window_.ReadNow(&status, 1);
        ready = StatusSaysReady(set, status);
        return read;
    }, &config_.m_activity.waitedMs);
    if (waited != kStatusOk && waited != kStatusTimeout)
        return waited;
    FLASH_TRY(Deselect());
    return waited;
}

// ---- Operations ----

std::uint32_t FastFlash::ReadId(std::uint8_t id[3])
{
    FLASH_TRY(window_.Probe());
    FLASH_TRY(Select());
    FLASH_TRY(Send(&kOpReadId, 1, nullptr, 0));
    FLASH_TRY(window_.ReadNow(id, 3));
    FLASH_TRY(Deselect());
    return window_.Drain();
}

std::uint32_t FastFlash::Read(std::uint8_t* destination, std::int32_t address,
                              std::int32_t length, bool progress)
{
    FLASH_TRY(TakeBusForReading(config_, port_, address));
    FLASH_TRY(window_.Probe());
    FLASH_TRY(window_.SetIOValue(kPinChipSelect, kLevelHigh));
    chipSelectTaken_ = true;
    FLASH_TRY(Select());
    const Header read = OpcodeAndAddress(kOpRead, address);
    FLASH_TRY(Send(read.bytes, read.length, nullptr, 0));
    const auto readPiece = [&](std::uint8_t* piece, int n) { return window_.Read(piece, n); };
    FLASH_TRY(ReadInPieces(config_, readPiece, destination, address, length, progress));
    FLASH_TRY(Deselect());
    return window_.Drain();
}

std::uint32_t FastFlash::WriteImage(const FlashChip& chip, std::int32_t imageLength)
{
    FLASH_TRY(chip.type().commandSet == CommandSet::Serial ? WriteSerial(chip, imageLength)
                                                           : WritePageBuffer(chip, imageLength));
    return window_.Drain();
}

// The sectors under the image, then its pages: write enable and page program
// (opcode, address and data in five SPIWrites), then the wait. The erase
// phase shows progress where the part's row names it with a line.
std::uint32_t FastFlash::WriteSerial(const FlashChip& chip, std::int32_t imageLength)
{
    const Header writeEnable = Opcode(kOpWriteEnable);
    const std::int32_t sectors = (imageLength + kSerialSectorSize - 1) / kSerialSectorSize;
    const bool showErase = chip.type().eraseLine != nullptr;
    LogPhase(config_, &FlashType::eraseLine);
    if (showErase)
        config_.SetProgressRange(sectors * kSerialSectorSize);
    for (std::int32_t sector = 0; sector < sectors; ++sector) {
        const Header erase = OpcodeAndAddress(kOpSectorErase, sector * kSerialSectorSize);
        config_.m_activity.Set(FlashActivity::Step::EraseSector, sector * kSerialSectorSize);
        FLASH_TRY(Command(writeEnable.bytes, writeEnable.length));
        FLASH_TRY(Command(erase.bytes, erase.length));
        FLASH_TRY(WaitReady(CommandSet::Serial, config_.m_waitLimits.sectorEraseMs, [] {}));
        if (showErase) {
            config_.SetProgress((sector + 1) * kSerialSectorSize);
            config_.YieldToUi();
        }
    }

    LogPhase(config_, &FlashType::programLine);
    config_.SetProgressRange(imageLength);
    const std::int32_t pageSize = chip.pageSize;
    for (std::int32_t address = 0; address < imageLength;) {
        const Header program = OpcodeAndAddress(kOpPageProgram, address);
        config_.m_activity.Set(FlashActivity::Step::WritePage, address);
        FLASH_TRY(Command(writeEnable.bytes, writeEnable.length));
        FLASH_TRY(Command(program.bytes, program.length, config_.m_imageBuffer + address, pageSize));
        address += pageSize;
        FLASH_TRY(WaitReady(CommandSet::Serial, config_.m_waitLimits.pageProgramMs, [&] {
            config_.SetProgress(address);
            config_.YieldToUi();
        }));
    }
    return kStatusOk;
}

// The page-size check, then each page of the image into the chip's buffer
// and from there into its page, which the chip erases first.
std::uint32_t FastFlash::WritePageBuffer(const FlashChip& chip, std::int32_t imageLength)
{
    std::uint8_t status = 0;
    std::uint32_t layout = ReadStatus(CommandSet::PageBuffer, status);
    if (layout == kStatusOk && (status & kBufferStatusPowerOfTwo) == 0) {
        layout = Command(kOpPowerOfTwoPages, sizeof kOpPowerOfTwoPages);
        if (layout == kStatusOk)
            layout = kStatusUnknownFlash;  // switched: takes effect after a power cycle
    }
    if (layout != kStatusOk) {
        AskForPowerCycle(config_);
        return kStatusOk;
    }

    LogPhase(config_, &FlashType::programLine);
    config_.SetProgressRange(imageLength);
    config_.SetProgress(0);
    const std::int32_t pageSize = chip.pageSize;
    const Header toBuffer = OpcodeAndAddress(kOpBufferWrite, 0);
    for (std::int32_t address = 0; address < imageLength;) {
        const Header toPage = OpcodeAndAddress(kOpBufferToPage, address);
        // The buffer-to-page program erases its page first: from here on
        // the flash no longer holds what it held.
        config_.m_activity.Set(FlashActivity::Step::WritePage, address);
        config_.m_activity.eraseStarted = true;
        FLASH_TRY(Command(toBuffer.bytes, toBuffer.length, config_.m_imageBuffer + address, pageSize));
        FLASH_TRY(Command(toPage.bytes, toPage.length));
        address += pageSize;
        FLASH_TRY(WaitReady(CommandSet::PageBuffer, config_.m_waitLimits.bufferProgramMs, [&] {
            config_.SetProgress(address);
            config_.YieldToUi();
        }));
    }
    return kStatusOk;
}

std::uint32_t ReadBack(spartanConfig& config, std::uint8_t port, std::uint8_t* destination,
                       std::int32_t address, std::int32_t length, bool progress)
{
    if (config.m_flashSequence == FlashSequence::Fast)
        return FastFlash(config, port).Read(destination, address, length, progress);
    return progress ? config.ReadFlash(port, destination, address, length)
                    : config.ReadFlashNoProgress(port, destination, address, length);
}

} // namespace vetra
