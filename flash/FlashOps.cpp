/*
 * Turns flash work (erase a unit, write a page, read back, switch the page size) into single flash
 * commands on a FlashBus. Command frames one header and its data with select and deselect, and the
 * named commands build on it; EraseUnit and WritePage choose among them by the part's command set.
 * On a bus with requests in flight, a command may return before its replies are in, so a failure
 * can surface in a later call. The first failing step ends its method with that status.
 */
#include "flash/FlashOps.h"

#include <algorithm>

namespace vetra {

using Form = FlashHeader::Form;

// The chip's flashType must have a row in the type table, since type() dereferences the lookup
// unchecked.
FlashPart PartOf(const FlashChip& chip)
{
    const CommandSet set = chip.type().commandSet;
    return {set, chip.pageSize, set == CommandSet::Serial ? kSerialSectorSize : chip.eraseBlockSize};
}

FlashPart ConfiguredPart(const spartanConfig& config, CommandSet set)
{
    // Serial sizes are fixed constants, while the page-buffer sizes come from configurator fields
    // that must be filled from the chip's row beforehand.
    if (set == CommandSet::Serial)
        return {set, kSerialPageSize, kSerialSectorSize};
    return {set, config.m_pageSize, config.m_eraseBlockSize};
}

// The wait bounds are picked here once by command set, so a later change to waitLimits does not
// reach an existing object.
FlashOps::FlashOps(spartanConfig& config, FlashBus& bus, const FlashPart& part)
    : config_(config),
      bus_(bus),
      part_(part),
      pageLimitMs_(part.set == CommandSet::Serial ? config.m_link.waitLimits.pageProgramMs
                                                  : config.m_link.waitLimits.bufferProgramMs),
      unitLimitMs_(part.set == CommandSet::Serial ? config.m_link.waitLimits.sectorEraseMs
                                                  : config.m_link.waitLimits.blockEraseMs)
{
}

// ---- Commands ----

Status FlashOps::Command(const FlashHeader& header, const std::uint8_t* data,
                         FlashSize length)
{
    FLASH_TRY(bus_.Select());
    FLASH_TRY(bus_.Write(header, data, length));
    return bus_.Deselect();
}

FlashHeader::Form FlashOps::AddressForm(bool eraseCommand) const
{
    // An unknown flash type is treated like OneWrite. With type 3, a sector erase sends all its
    // bytes singly, while a page program sends the opcode and then one-byte writes.
    const FlashType* type = FindFlashType(config_.m_flashType);
    if (!type || type->addressOut == AddressOut::OneWrite)
        return Form::OpcodeThenAddress;
    return eraseCommand ? Form::SingleBytes : Form::OpcodeThenWrites;
}

Status FlashOps::ReadStatus(std::uint8_t& status)
{
    return ReadFlashStatus(bus_, part_.set, status);
}

Status FlashOps::WriteEnable()
{
    return Command(FlashHeader::Opcode(kOpWriteEnable));
}

Status FlashOps::PageProgram(FlashSize address, const std::uint8_t* data,
                             FlashSize length)
{
    // The chip drops its write enable after each program or erase, so it is sent anew every time,
    // as a command of its own with its own deselect.
    FLASH_TRY(WriteEnable());
    return Command(FlashHeader::WithAddress(kOpPageProgram, address, AddressForm(false)), data,
                   length);
}

Status FlashOps::SectorErase(FlashSize address)
{
    FLASH_TRY(WriteEnable());
    return Command(FlashHeader::WithAddress(kOpSectorErase, address, AddressForm(true)));
}

Status FlashOps::ChipErase()
{
    FLASH_TRY(WriteEnable());
    return Command(FlashHeader::Opcode(kOpChipErase));
}

Status FlashOps::WriteStatusRegister(std::uint8_t value)
{
    FLASH_TRY(WriteEnable());
    FlashHeader header = FlashHeader::Opcode(kOpWriteStatus);
    // The value lands in bytes[1] and the length becomes 2, so it follows the opcode within the
    // same selection.
    header.bytes[header.length++] = value;
    return Command(header);
}

Status FlashOps::BlockErase(FlashSize address)
{
    return Command(FlashHeader::WithAddress(kOpBlockErase, address, Form::SingleBytes));
}

Status FlashOps::BufferWrite(FlashSize offset, const std::uint8_t* data,
                             FlashSize length)
{
    return Command(FlashHeader::WithAddress(kOpBufferWrite, offset, Form::OpcodeThenAddress), data,
                   length);
}

Status FlashOps::BufferToPage(FlashSize address)
{
    return Command(FlashHeader::WithAddress(kOpBufferToPage, address, Form::SingleBytes));
}

Status FlashOps::EnsurePowerOfTwoPages()
{
    std::uint8_t status = 0;
    FLASH_TRY(ReadStatus(status));
    if (status & kBufferStatusPowerOfTwo)
        return kStatusOk;
    FlashHeader header;
    std::copy(std::begin(kOpPowerOfTwoPages), std::end(kOpPowerOfTwoPages), header.bytes);
    header.length = sizeof kOpPowerOfTwoPages;
    FLASH_TRY(Command(header));
    // Takes in the replies to the switch command first, so that a failed request is reported
    // instead of the power-cycle status.
    FLASH_TRY(bus_.Drain());
    return kStatusUnknownFlash;  // switched: takes effect after a power cycle
}

// ---- Reading ----

Status FlashOps::Read(std::uint8_t* destination, FlashSize address, FlashSize length,
                      bool progress)
{
    Record(FlashActivity::Step::Read, address);
    // With a limit of 0x10000, a length of 0x18000 takes commands of 0x10000 and 0x8000 bytes. A
    // length of 0 still sends one command, with opcode and address but no data.
    FLASH_TRY(bus_.TakeForReading());
    // A bus that may fall back reads in commands of at most one sector, so
    // that what is read again after a fall-back stays short.
    const FlashSize command = length == 0 ? 0 : bus_.MaxReadCommand() ? bus_.MaxReadCommand() : length;
    FlashSize offset = 0;
    do {
        const FlashSize n = std::min(command, length - offset);
        FLASH_TRY(Redoable([&] {
            return ReadCommand(destination, address, offset, n, progress ? length : -1);
        }));
        // Advances only after the command has succeeded, so a repeat covers the same bytes of
        // flash and destination.
        offset += n;
    } while (offset < length);
    return kStatusOk;
}

// One read command: bytes offset .. offset + length of the read-back. The
// progress range (the whole read-back's length, or -1 for no progress) is set
// once the first command is under way.
Status FlashOps::ReadCommand(std::uint8_t* destination, FlashSize address,
                             FlashSize offset, FlashSize length,
                             FlashSize progressRange)
{
    const bool progress = progressRange >= 0;
    FLASH_TRY(bus_.Select());
    FLASH_TRY(bus_.Write(FlashHeader::WithAddress(kOpRead, address + offset, Form::OpcodeThenAddress),
                         nullptr, 0));
    if (progress && offset == 0)
        config_.SetProgressRange(ToInt32(progressRange));
    // Pieces of 32 bytes split a 70-byte read into 32, 32 and 6. Progress counts whole pieces as
    // they are requested, so it reports 32, 64 and 96.
    for (FlashSize done = offset; done < offset + length; done += kMaxReadPiece) {
        const auto piece = static_cast<int>(std::min<FlashSize>(kMaxReadPiece, offset + length - done));
        Record(FlashActivity::Step::Read, address + done);
        FLASH_TRY(bus_.Read(destination + done, piece));
        if (progress) {
            config_.SetProgress(ToInt32(done / kMaxReadPiece * kMaxReadPiece + kMaxReadPiece));
            config_.YieldToUi();
        }
    }
    FLASH_TRY(bus_.Deselect());
    // The destination bytes are valid only after this drain; a bad reply also shows up here, while
    // the command can still be repeated.
    return bus_.Drain();
}

// ---- Units ----

Status FlashOps::EraseUnit(FlashSize address)
{
    if (part_.set == CommandSet::Serial) {
        Record(FlashActivity::Step::EraseSector, address);
        FLASH_TRY(SectorErase(address));
    } else {
        Record(FlashActivity::Step::EraseBlock, address);
        FLASH_TRY(BlockErase(address));
    }
    // The erase is waited for here, whereas WritePage returns with the program possibly still
    // running and leaves the wait to its caller.
    return WaitReady(unitLimitMs_);
}

Status FlashOps::WritePage(FlashSize address, const std::uint8_t* data)
{
    const FlashSize pageSize = part_.pageSize;
    Record(FlashActivity::Step::WritePage, address);
    if (part_.set == CommandSet::Serial)
        return PageProgram(address, data, pageSize);
    // The buffer-to-page program erases its page first: from here on the
    // flash no longer holds what it held.
    config_.m_lastRun.activity.Erasing();
    // Fills the buffer from offset 0 with a whole page, so data must hold pageSize bytes even when
    // the image ends earlier.
    FLASH_TRY(BufferWrite(0, data, pageSize));
    return BufferToPage(address);
}

} // namespace vetra
