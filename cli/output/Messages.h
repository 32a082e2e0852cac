// Words for the user: what a status code or a system error means, and the
// small number formats the tool prints.
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashChips.h"
#include "flash/FlashRange.h"
#include "flash/ProgramRun.h"

class spartanConfig;

namespace vetra::cli {

// What stands between a failure and its likely cause: " \u2014 " (an em
// dash), or " - " where the user's text is not UTF-8.
const std::string& CauseDash();

// Why opening the serial device failed, from the status the serial class gave
// ("cannot open /dev/ttyACM0: permission denied — is the user in the dialout group?").
std::string DescribeOpenFailure(const std::string& device, std::uint32_t status);

// Why a board exchange failed; `step` names what was being done ("holding the FPGA").
std::string DescribeBoardFailure(const std::string& device, const std::string& step,
                                 std::uint32_t status);
// The same for a step of the Program run, named by StepWords.
std::string DescribeBoardFailure(const std::string& device, RunStep step, std::uint32_t status);
// The same with what the configurator knows about the failure: whether the
// board did not answer, answered with something malformed or reported a
// failure, and how long a flash wait lasted. A missing or malformed reply in
// a run with the fast sequence or requests in flight names --compat.
std::string DescribeBoardFailure(const spartanConfig& config, const std::string& device,
                                 const std::string& step, std::uint32_t status);
// For a step of the Program run: the flash step it was at is named ("erasing
// sector at 0x010000", "writing page at 0x000100", "verifying at 0x000040").
// A board that did not answer the first request (holding the FPGA) is not
// told to try --compat.
std::string DescribeBoardFailure(const spartanConfig& config, const std::string& device,
                                 RunStep step, std::uint32_t status);

// The flash step the configurator was at, to fit "while ...", or "" when it
// had not begun one: "erasing sector at 0x010000", ...; a read is "verifying
// at 0x..." or, with readWords, "<readWords> at 0x...".
std::string FlashStepWords(const spartanConfig& config, const char* readWords = "verifying");
// FlashStepWords with a read as "reading the flash at 0x...", or `otherwise`
// when no flash step had begun.
std::string FlashStepWordsOr(const spartanConfig& config, const std::string& otherwise);

// What a run step does, to fit "while ...": "holding the FPGA in reset", ...
const char* StepWords(RunStep step);

// "unknown flash chip: identification FF FF FF — no flash chip answers ..."
std::string DescribeUnknownChip(const std::uint8_t id[3]);

// "serial flash, 16 Mbit (20 20 15), 2097152 bytes (2.0 MiB)"
std::string DescribeChip(const FlashChip& chip);

// Why VerifyFlash failed: the first differing byte it found, or the
// read-back's failure. address: where the image starts in the flash.
std::string DescribeVerifyFailure(const spartanConfig& config, const std::string& device,
                                  std::uint32_t status, std::uint32_t address = 0);

// The block protection a serial part's status byte sets, for a refusal:
// "the flash's block protection (status register 0x1C, BP2..BP0 = 7) covers
// 0x000000-0x1FFFFF, which this <what> needs; nothing was erased; 'vetra-flash
// unprotect' clears it".
std::string DescribeProtectionRefusal(std::uint8_t status, const FlashRange& guarded,
                                      const std::string& what);
// "0x1C (block protection BP2..BP0 = 7: 0x000000-0x1FFFFF protected)" or "0x00 (no block protection)".
std::string DescribeStatusRegister(std::uint8_t status, const FlashRange& guarded);
// "0x010000-0x01FFFF"
std::string DescribeRange(const FlashRange& range);

// "20 20 15"
std::string HexId(const std::uint8_t id[3]);

// "340604 bytes (332.6 KiB)"; sizes below 1 KiB as plain bytes.
std::string ByteCount(std::uint64_t bytes);

// One wording, whichever command, for a place that lies outside the flash
// (`what`: "--offset 0x300000", ImageAt(...), ...):
// "<what> is past the end of the flash, which holds 2097152 bytes (2.0 MiB)".
// Its exit status is kExitUsage. Before the chip is known, capacity is the
// largest supported part's and the message says so.
std::string PastTheEnd(const std::string& what, std::uint32_t capacity, bool chipKnown = true);
// "the image of 340604 bytes (332.6 KiB)", with " at 0x1F0000" where address is not 0.
std::string ImageAt(std::uint64_t size, std::uint32_t address);

// "332.6 KiB", "2.0 MiB", "512 B"
std::string ShortSize(double bytes);

// "0.42 s", "10.2 s"
std::string Seconds(double seconds);
// "12,345": a count with its thousands set apart.
std::string GroupedCount(std::uint64_t count);
// "340,604 bytes"
std::string GroupedBytes(std::uint64_t bytes);

// What the board does after a run that programmed and verified the flash.
enum class AfterProgram
{
    Restarted,  // the FPGA was rebooted from the new configuration
    Held,       // --no-reboot: the FPGA stays held in reset
};
// The last line of a program that succeeded, image at `address`:
// "programmed and verified 340,604 bytes in 10.2 s; FPGA restarted",
// "programmed and verified 4,096 bytes at 0x100000 in 0.31 s; the FPGA stays
// held in reset ('vetra-flash reboot' starts it)".
std::string DescribeProgrammed(std::uint64_t bytes, std::uint32_t address, double seconds, AfterProgram after);
// The last line of a verify that found the flash equal to the image:
// "verified 340,604 bytes in 1.21 s; the flash matches knightrider.bit".
std::string DescribeVerified(std::uint64_t bytes, std::uint32_t address, double seconds,
                             const std::string& imageName);
// What a command that left the flash as it was (verify, dump, detect) adds
// once it has handed the board back: "FPGA restarted" when the FPGA's reboot
// line rose, so that it started again from the flash; else that the board
// did not confirm it.
std::string AfterHandBack(bool restarted);
// The line of --no-reboot (and of program --offset without --reboot) in the
// dialog-identical output.
constexpr const char* kFpgaStaysHeld = "The FPGA stays held in reset ('vetra-flash reboot' starts it)";

} // namespace vetra::cli
