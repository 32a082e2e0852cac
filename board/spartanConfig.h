// spartanConfig: the board configurator.
//
// Owns the serial link to the board's USB microcontroller, a 2 MiB buffer for
// the configuration image and a 2 MiB buffer for reading the flash back, and
// the identification and geometry of the flash chip found on the board. Every
// operation that talks to the board is a member:
//
//   board/spartanConfig.cpp    construction, OpenPort, OpenDevice, ClosePort, LoadFile
//   board/BoardProtocol.cpp    Transact and the seven board commands
//   board/BoardLines.cpp       the line sequences: reboot line, SPI lines released
//   flash/FlashAccess.cpp      chip select and the flash primitives
//   flash/FlashProgramming.cpp ConfigureBoard, VerifyFlash and the procedures,
//                              over the flash bus m_link.sequence names
//                              (flash/FlashBus.h, flash/FlashOps.h)
//
// The board/ half builds as vetra_board, the flash/ half as vetra_flash on top
// of it; the board half never calls into flash/ nor includes its headers (the
// build's include paths enforce it).
//
// All results are status codes (board/BoardTypes.h). The configurator reports
// to its user only through the five virtual callbacks, which do nothing here;
// a front end (dialog, command line) overrides them.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "Serial/Serial.h"
#include "board/BoardTypes.h"
#include "board/LastRun.h"
#include "board/LinkSettings.h"

namespace vetra {
struct FlashChip;
}

class spartanConfig
{
public:
    spartanConfig();
    ~spartanConfig();

    spartanConfig(const spartanConfig&) = delete;
    spartanConfig& operator=(const spartanConfig&) = delete;

    // ---- User-interface callbacks (empty here) ----
    virtual void ClearLog();
    virtual void Log(const wxString& text);
    virtual void SetProgress(std::int32_t value);
    virtual void SetProgressRange(std::int32_t range);
    virtual void YieldToUi();
    // After every exchange on the open port: the request, the reply bytes
    // that arrived (replyLength of them: fewer than the reply due when it came
    // short or not at all, 0 when a failed write left it unread) and the
    // exchange's status. Empty here; a front end may record the traffic.
    virtual void OnExchange(const std::uint8_t* request, std::uint8_t requestLength,
                            const std::uint8_t* reply, std::uint8_t replyLength,
                            std::uint32_t status);
    // A line of the dialog's own wording (flash/RunLines.h, the phase lines of
    // the chip rows): logged through Log here; a front end with a wording of
    // its own may show it otherwise.
    virtual void LogRunLine(const wxString& text);
    // A phase with progress begins; told before its line, its range may come
    // before or after. Empty here.
    virtual void PhaseStarts(vetra::FlashPhase phase);
    // A pass over erase units whose progress is an erase phase (the fast
    // sequence's in ConfigureBoard, an erase of a range unit by unit) ends,
    // having erased unitsErased of them. Empty here.
    virtual void ErasePassEnds(std::int32_t unitsErased);

    // ---- Port and image ----
    [[nodiscard]] std::uint32_t OpenPort(std::int32_t number);
    // OpenPort's steps once the device path is known: open the path, 19200
    // baud 8N1, no flow control, bounded reads. Every step's status goes to
    // m_lastError; after a failure the port is closed (also after 1247, a
    // port that was already open). m_serial.GetLastError() then tells which
    // part failed: the code of the failed Open when the device did not open,
    // 0 when a set-up step failed and the port was closed again.
    [[nodiscard]] std::uint32_t OpenDevice(const char* path);
    void ClosePort();
    // kStatusInterrupted: a signal ended a wait (a FIFO's writer, a pipe's
    // data) while m_link.stopFlag was set.
    [[nodiscard]] std::uint32_t LoadFile(const wchar_t* path);

    // ---- Board command protocol ----
    [[nodiscard]] std::uint32_t Transact(const std::uint8_t* request, std::uint8_t requestLength,
                           std::uint8_t* reply, std::uint8_t replyLength);
    // Transact's two halves without its purge, for requests sent ahead of
    // their replies (board/RequestWindow.h): the request written in chunks
    // (a failed write is reported to OnExchange and returned), and one reply
    // read within the read bound and reported to OnExchange.
    [[nodiscard]] std::uint32_t SendRequest(const std::uint8_t* request, std::uint8_t requestLength);
    [[nodiscard]] std::uint32_t TakeReply(const std::uint8_t* request, std::uint8_t requestLength,
                            std::uint8_t* reply, std::uint8_t replyLength);
    [[nodiscard]] std::uint32_t SPIOpen(std::uint8_t port);
    [[nodiscard]] std::uint32_t SPISetIODirection(std::uint8_t port, std::uint8_t pin, std::uint8_t direction);
    [[nodiscard]] std::uint32_t SPISetIOValue(std::uint8_t port, std::uint8_t pin, std::uint8_t level);
    [[nodiscard]] std::uint32_t SPIWriteByte(std::uint8_t port, std::uint8_t value);
    [[nodiscard]] std::uint32_t SPIReadByte(std::uint8_t port, std::uint8_t* value);
    [[nodiscard]] std::uint32_t SPIWrite(std::uint8_t port, const std::uint8_t* data, int n);
    [[nodiscard]] std::uint32_t SPIRead(std::uint8_t port, std::uint8_t* destination, int n);

    // ---- Board line sequences ----
    // The FPGA reboot line made an output and driven to `level`: low holds the
    // FPGA off the flash, high reboots it. The direction goes first; when it
    // fails the level is not sent and *directionFailed (if given) is set.
    [[nodiscard]] std::uint32_t DriveRebootLine(std::uint8_t port, std::uint8_t level,
                                  bool* directionFailed = nullptr);
    // Chip select and the other SPI lines (2, 0, 1, 3) released to the FPGA.
    // Stops at the first failure, unless everyLine: then every line is tried
    // and the first failure is returned.
    [[nodiscard]] std::uint32_t ReleaseSpiLines(std::uint8_t port, bool everyLine = false);

    // ---- Flash access: chip select ----
    [[nodiscard]] std::uint32_t FlashSelect(std::uint8_t port);
    [[nodiscard]] std::uint32_t FlashDeselect(std::uint8_t port);
    [[nodiscard]] std::uint32_t FlashReselect(std::uint8_t port);

    // ---- Flash access: both command sets ----
    [[nodiscard]] std::uint32_t ReadJedecId(std::uint8_t port, std::uint8_t* destination, std::uint8_t count);
    [[nodiscard]] std::uint32_t ReadFlash(std::uint8_t port, std::uint8_t* destination, std::int32_t address,
                            std::int32_t length);
    [[nodiscard]] std::uint32_t ReadFlashNoProgress(std::uint8_t port, std::uint8_t* destination,
                                      std::int32_t address, std::int32_t length);

    // ---- Flash access: serial flash (types 1 and 3) ----
    [[nodiscard]] std::uint32_t WriteEnable(std::uint8_t port);
    [[nodiscard]] std::uint32_t ReadStatusRegister(std::uint8_t port, std::uint8_t* destination);
    [[nodiscard]] std::uint32_t PageProgram(std::uint8_t port, const std::uint8_t* source, std::int32_t address,
                              std::int32_t length);
    [[nodiscard]] std::uint32_t SectorErase(std::uint8_t port, std::int32_t address);

    // ---- Flash access: page-buffer flash (type 2) ----
    [[nodiscard]] std::uint32_t ReadBufferFlashStatus(std::uint8_t port, std::uint8_t* destination);
    [[nodiscard]] std::uint32_t EnsurePowerOfTwoPages(std::uint8_t port);
    [[nodiscard]] std::uint32_t EraseFlashBlock(std::uint8_t port, std::int32_t address);
    [[nodiscard]] std::uint32_t WritePageBuffer(std::uint8_t port, const std::uint8_t* source,
                                  std::int32_t offset, std::int32_t length);
    [[nodiscard]] std::uint32_t ProgramBufferToPage(std::uint8_t port, std::int32_t address);

    // ---- Programming and verification ----
    // Fills m_flashType and, for a page-buffer part, the geometry fields from
    // the chip's row, as ConfigureBoard does for a listed identification.
    void UseFlashChip(const vetra::FlashChip& chip);
    [[nodiscard]] std::uint32_t ConfigureBoard(std::uint8_t port);
    [[nodiscard]] std::uint32_t VerifyFlash(std::uint8_t port);  // 1 or 0xFFFFFFFF (-1) at the first difference
    [[nodiscard]] std::uint32_t EraseTwoSectors(std::uint8_t port);
    [[nodiscard]] std::uint32_t EraseSectors(std::uint8_t port, std::int32_t length);
    [[nodiscard]] std::uint32_t ProgramSerialFlash(std::uint8_t port, const std::uint8_t* source,
                                     std::int32_t address, std::int32_t length);
    [[nodiscard]] std::uint32_t EraseBufferFlash(std::uint8_t port);
    [[nodiscard]] std::uint32_t ProgramBufferFlash(std::uint8_t port, const std::uint8_t* source,
                                     std::int32_t address, std::int32_t length);

    // ---- State ----
    CSerial m_serial;                 // link to the board
    std::uint32_t m_lastError;        // last port set-up or exchange status
    std::uint32_t m_flashId;          // identification, first byte lowest
    std::int32_t m_flashType;         // 1, 2 or 3; 2 after construction
    std::int32_t m_eraseBlockCount;   // blocks in the page-buffer erase pass
    std::int32_t m_pageSize;          // page size of a page-buffer part
    std::int32_t m_eraseBlockSize;    // bytes per page-buffer erase block
    std::uint8_t* m_imageBuffer;      // kImageBufferSize bytes
    std::uint8_t* m_readBuffer;       // kImageBufferSize bytes
    std::uint32_t m_imageSize;        // valid bytes at the start of m_imageBuffer

    // Added to the configurator's own state, each group in its own header:
    // how it talks to the board and waits for the flash (board/LinkSettings.h),
    // and what its latest exchanges and procedures found (board/LastRun.h).
    vetra::LinkSettings m_link;
    vetra::LastRun m_lastRun;
};
