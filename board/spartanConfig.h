// spartanConfig: the board configurator.
//
// Owns the serial link to the board's USB microcontroller, a 2 MiB buffer for
// the configuration image and a 2 MiB buffer for reading the flash back, and
// the identification and geometry of the flash chip found on the board. Every
// operation that talks to the board is a member:
//
//   board/spartanConfig.cpp    construction, OpenPort, OpenDevice, ClosePort, LoadFile
//   board/BoardProtocol.cpp    Transact and the seven board commands
//   flash/FlashAccess.cpp      chip select and the flash primitives
//   flash/FlashProgramming.cpp ConfigureBoard, VerifyFlash and the procedures
//
// All results are status codes: 0 success, otherwise a Windows error code or
// one of the codes below. The configurator reports to its user only through
// the five virtual callbacks, which do nothing here; a front end (dialog,
// command line) overrides them.
//
// Board lines (port 1): pin 2 flash chip select (active low), pin 4 FPGA
// reboot line (low while the flash is used, high to reboot), pins 0, 1, 3 the
// other SPI lines. Direction 0 = output, 1 = released; level 0 low, 1 high.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "Serial/Serial.h"

// Status codes produced by the configurator itself (besides the Windows codes
// passed through from the serial port and the file system).
namespace vetra {
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusPortNotOpen = 2;       // board command while the port is closed
constexpr std::uint32_t kStatusBadReply = 31;         // reply missing, malformed or reporting failure
constexpr std::uint32_t kStatusUnknownFlash = 13;     // identification not listed / page size switched / bad type
constexpr std::uint32_t kStatusInvalidParameter = 87; // SPIRead n > 32, SPIWrite n > 64
constexpr std::uint32_t kStatusFileTooLarge = 223;    // image file longer than the image buffer
constexpr std::uint32_t kStatusTimeout = 1460;        // the flash never reported ready
constexpr std::uint32_t kStatusPageOverflow = 0xEFFF0001; // page data longer than a page

// Board lines. Every command of this system addresses the microcontroller's port 1.
constexpr std::uint8_t kBoardPort = 1;
constexpr std::uint8_t kPinChipSelect = 2;  // flash chip select, active low
constexpr std::uint8_t kPinReboot = 4;      // FPGA reboot line: low holds the FPGA, a rise reboots it
constexpr std::uint8_t kDirOutput = 0;      // the microcontroller drives the line
constexpr std::uint8_t kDirReleased = 1;    // the line is released (input)
constexpr std::uint8_t kLevelLow = 0;
constexpr std::uint8_t kLevelHigh = 1;

constexpr std::uint32_t kImageBufferSize = 0x200000;  // 2 MiB: the largest image handled
constexpr int kRequestSize = 70;                      // every request packet
constexpr int kMaxReadPiece = 32;                     // data bytes per SPIRead
constexpr int kMaxWritePiece = 64;                    // data bytes per SPIWrite
} // namespace vetra

// Upper bounds, in milliseconds of wall-clock time, for the waits on the flash
// chip. Each is several times the slowest datasheet figure for the listed
// parts; when a bound is passed the waiting operation returns 1460.
struct FlashWaitLimits
{
    std::uint32_t pageProgramMs = 1000;  // page program 0x02 (max 5 ms)
    std::uint32_t sectorEraseMs = 30000; // 64 KiB sector erase 0xD8 (max 3-5 s)
    std::uint32_t blockEraseMs = 2000;   // page-buffer block erase 0x50 (max ~100 ms)
    std::uint32_t bufferProgramMs = 1000; // page-buffer page program 0x83 (max ~35 ms)
};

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

    // ---- Port and image ----
    std::uint32_t OpenPort(std::int32_t number);
    // OpenPort's steps once the device path is known: open the path, 19200
    // baud 8N1, no flow control, bounded reads. Every step's status goes to
    // m_lastError; after a failure the port is closed (also after 1247, a
    // port that was already open). m_serial.GetLastError() then tells which
    // part failed: the code of the failed Open when the device did not open,
    // 0 when a set-up step failed and the port was closed again.
    std::uint32_t OpenDevice(const char* path);
    void ClosePort();
    std::uint32_t LoadFile(const wchar_t* path);

    // ---- Board command protocol ----
    std::uint32_t Transact(const std::uint8_t* request, std::uint8_t requestLength,
                           std::uint8_t* reply, std::uint8_t replyLength);
    std::uint32_t SPIOpen(std::uint8_t port);
    std::uint32_t SPISetIODirection(std::uint8_t port, std::uint8_t pin, std::uint8_t direction);
    std::uint32_t SPISetIOValue(std::uint8_t port, std::uint8_t pin, std::uint8_t level);
    std::uint32_t SPIWriteByte(std::uint8_t port, std::uint8_t value);
    std::uint32_t SPIReadByte(std::uint8_t port, std::uint8_t* value);
    std::uint32_t SPIWrite(std::uint8_t port, const std::uint8_t* data, int n);
    std::uint32_t SPIRead(std::uint8_t port, std::uint8_t* destination, int n);

    // ---- Flash access: chip select ----
    std::uint32_t FlashSelect(std::uint8_t port);
    std::uint32_t FlashDeselect(std::uint8_t port);
    std::uint32_t FlashReselect(std::uint8_t port);

    // ---- Flash access: both command sets ----
    std::uint32_t ReadJedecId(std::uint8_t port, std::uint8_t* destination, std::uint8_t count);
    std::uint32_t ReadFlash(std::uint8_t port, std::uint8_t* destination, std::int32_t address,
                            std::int32_t length);
    std::uint32_t ReadFlashNoProgress(std::uint8_t port, std::uint8_t* destination,
                                      std::int32_t address, std::int32_t length);

    // ---- Flash access: serial flash (types 1 and 3) ----
    std::uint32_t WriteEnable(std::uint8_t port);
    std::uint32_t ReadStatusRegister(std::uint8_t port, std::uint8_t* destination);
    std::uint32_t PageProgram(std::uint8_t port, const std::uint8_t* source, std::int32_t address,
                              std::int32_t length);
    std::uint32_t SectorErase(std::uint8_t port, std::int32_t address);

    // ---- Flash access: page-buffer flash (type 2) ----
    std::uint32_t ReadBufferFlashStatus(std::uint8_t port, std::uint8_t* destination);
    std::uint32_t EnsurePowerOfTwoPages(std::uint8_t port);
    std::uint32_t EraseFlashBlock(std::uint8_t port, std::int32_t address);
    std::uint32_t WritePageBuffer(std::uint8_t port, const std::uint8_t* source,
                                  std::int32_t offset, std::int32_t length);
    std::uint32_t ProgramBufferToPage(std::uint8_t port, std::int32_t address);

    // ---- Programming and verification ----
    std::uint32_t ConfigureBoard(std::uint8_t port);
    std::uint32_t VerifyFlash(std::uint8_t port);  // 1 or 0xFFFFFFFF (-1) at the first difference
    std::uint32_t EraseTwoSectors(std::uint8_t port);
    std::uint32_t EraseSectors(std::uint8_t port, std::int32_t length);
    std::uint32_t ProgramSerialFlash(std::uint8_t port, const std::uint8_t* source,
                                     std::int32_t address, std::int32_t length);
    std::uint32_t EraseBufferFlash(std::uint8_t port);
    std::uint32_t ProgramBufferFlash(std::uint8_t port, const std::uint8_t* source,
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

    FlashWaitLimits m_waitLimits;     // bounds on waits for the flash chip
};
