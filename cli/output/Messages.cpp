/*
 * Turns status codes, the record of the last run and plain numbers into the texts the user reads;
 * it returns strings and prints nothing. A board failure with a configuration first gets its step
 * named, by the flash activity or by StepWords, and then goes through DescribeExchangeFailure,
 * which words timeouts and bad replies from config.m_lastRun. Other statuses fall through to the
 * overload that knows just the device, the step and the status. The config must therefore still
 * hold the record of the run being described. The number formats at the end serve the messages
 * above them and the success lines.
 */
#include "cli/output/Messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "board/spartanConfig.h"
#include "cli/output/ByteArgument.h"
#include "cli/platform/Console.h"
#include "cli/platform/Interrupt.h"
#include "cli/output/NetPortMessages.h"

namespace vetra::cli {

namespace {

// The device exists but this user may not read and write it.
bool LacksPermission(const std::string& device)
{
#ifdef _WIN32
    (void)device;
    // With no check here, a denied open reads as a port in use by another program.
    return false;
#else
    // errno means something only after access() has failed, so the order of the tests matters. A
    // device that is missing or fails in another way does not count as lacking permission.
    return access(device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
#endif
}

// A reply that went missing or arrived spoiled may come from a board firmware
// that loses requests sent ahead of their replies or mishandles the fast
// sequence: the message names --compat, unless the run already was one.
std::string CompatHint(const spartanConfig& config)
{
    // Requests in flight are looked at first, so a run that has both traits gets this hint alone.
    // With one request at a time and another sequence than the fast one there is nothing to
    // suggest, and the result is empty.
    if (config.m_link.requests.inFlight > 1)
        return "; if this board's firmware misbehaves with requests in flight, try --compat";
    if (config.m_link.sequence == vetra::FlashSequence::Fast)
        return "; if this board's firmware misbehaves with the fast command sequence, try --compat";
    return "";
}

} // namespace

const std::string& CauseDash()
{
    // Chosen once, at the first call, and kept for the life of the program, so the returned
    // reference stays valid and a later change of the text encoding has no effect.
    static const std::string dash = TextIsUtf8() ? " \u2014 " : " - ";
    return dash;
}

std::string DescribeOpenFailure(const std::string& device, std::uint32_t status)
{
    const std::string head = "cannot open " + device + ": ";
    // The network wording goes first because some codes mean something else there:
    // ERROR_DEVICE_NOT_CONNECTED is a server that closed the connection, not a missing device.
    // Without a result, the serial wording below applies.
    if (const std::optional<std::string> net = DescribeNetOpenFailure(device, status))
        return head + *net;
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return head + "no such device";
    case ERROR_ACCESS_DENIED:
        // One status covers two causes with different remedies, so the device's access rights
        // decide: if the user may read and write it, someone else must be holding the port.
        if (LacksPermission(device))
            return head + "permission denied" + CauseDash() + "is the user in the dialout group?";
        return head + "the port is in use by another program";
    case ERROR_DEVICE_NOT_CONNECTED:
        return head + "the device is not connected";
    case ERROR_INVALID_FUNCTION:
        return head + "it is not a serial device";
    default:
        return head + "error " + std::to_string(status);
    }
}

std::string DescribeBoardFailure(const std::string& device, const std::string& step,
                                 std::uint32_t status)
{
    // Taken before the switch, as an interruption says nothing about the board or the port. The
    // signal is copied once so that the test and the name use the same value; 0 leaves out the "by
    // ..." part.
    if (status == vetra::kStatusInterrupted) {
        const int signal = g_interruptSignal;
        return "interrupted" + (signal ? " by " + SignalName(signal) : std::string()) + " while " +
               step;
    }
    switch (status) {
    case vetra::kStatusBadReply:
        return "no valid reply from the board on " + device + " while " + step +
               CauseDash() + "is a board connected to this port and powered?";
    case ERROR_DEVICE_NOT_CONNECTED:
        // On a network port the server or the network may be what went away, so unplugging the
        // local board is suggested just for other devices.
        if (const std::optional<std::string> net = DescribeNetConnectionLost(device, step))
            return *net;
        return device + " went away while " + step + " (board unplugged?)";
    case vetra::kStatusTimeout:
        return "the flash did not report ready in time while " + step;
    case vetra::kStatusPortNotOpen:
        return "the port was not open while " + step;
    case vetra::kStatusUnknownFlash:
        return "the flash chip did not answer as a supported part while " + step;
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
        return "the serial port " + device + " failed while " + step + " (system error " +
               std::to_string(status) + ")";
    default:
        return "an unexpected failure while " + step + " (status " + std::to_string(status) + ")";
    }
}

std::string DescribeBoardFailure(const std::string& device, RunStep step, std::uint32_t status)
{
    return DescribeBoardFailure(device, StepWords(step), status);
}

std::string FlashStepWords(const spartanConfig& config, const char* readWords)
{
    // The cases without an address, None and EraseChip, return at once; the others set the words
    // that the format below joins with the address. A page write at address 0x100 gives "writing
    // page at 0x000100". An empty result tells the caller to choose words of its own.
    const vetra::FlashActivity& activity = config.m_lastRun.activity;
    const char* what = nullptr;
    switch (activity.step) {
    case vetra::FlashActivity::Step::None:
        return "";
    case vetra::FlashActivity::Step::EraseSector:
        what = "erasing sector";
        break;
    case vetra::FlashActivity::Step::EraseBlock:
        what = "erasing block";
        break;
    case vetra::FlashActivity::Step::EraseChip:
        return "erasing the whole chip";
    case vetra::FlashActivity::Step::WritePage:
        what = "writing page";
        break;
    case vetra::FlashActivity::Step::Read:
        what = readWords;
        break;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s at 0x%06X", what,
                  static_cast<unsigned>(activity.address));
    return text;
}

std::string FlashStepWordsOr(const spartanConfig& config, const std::string& otherwise)
{
    // The read is named explicitly here, since the default words, "verifying", would be wrong for
    // a command that just reads.
    const std::string words = FlashStepWords(config, "reading the flash");
    return words.empty() ? otherwise : words;
}

namespace {

// hint: a missing or malformed reply may name --compat.
std::string DescribeExchangeFailure(const spartanConfig& config, const std::string& device,
                                    const std::string& step, std::uint32_t status, bool hint)
{
    // Handled here and not in the plain overload because the length of the wait is known from the
    // run's record. A wait of 950 gives "950 ms", one of 2500 gives "2.5 s".
    if (status == vetra::kStatusTimeout) {
        const std::uint32_t ms = config.m_lastRun.activity.waitedMs;
        char waited[32];
        if (ms < 1000)
            std::snprintf(waited, sizeof waited, "%u ms", static_cast<unsigned>(ms));
        else
            std::snprintf(waited, sizeof waited, "%.1f s", ms / 1000.0);
        return "the flash did not report ready within " + std::string(waited) + " while " + step +
               CauseDash() + "the chip stayed busy";
    }
    // The reply fault refines a bad reply and nothing else; for another status it is not
    // consulted.
    if (status != vetra::kStatusBadReply)
        return DescribeBoardFailure(device, step, status);
    const std::string compat = hint ? CompatHint(config) : "";
    switch (config.m_lastRun.replyFault) {
    case vetra::ReplyFault::NoReply:
        return "no reply from the board on " + device + " while " + step +
               CauseDash() + "is a board connected to this port and powered?" + compat;
    case vetra::ReplyFault::Malformed:
        return "a malformed reply from the board on " + device + " while " + step +
               CauseDash() + "a disturbed link, or no Vetra board on this port?" + compat;
    // No --compat hint even when hint is set: the board did answer, and its answer was that the
    // step failed.
    case vetra::ReplyFault::Refused:
        return "the board on " + device + " reported a failure while " + step +
               CauseDash() + "was it reset or power cycled during the run?";
    // A bad reply without a recorded fault gets the general wording for that status.
    case vetra::ReplyFault::None:
        break;
    }
    return DescribeBoardFailure(device, step, status);
}

} // namespace

std::string DescribeBoardFailure(const spartanConfig& config, const std::string& device,
                                 const std::string& step, std::uint32_t status)
{
    return DescribeExchangeFailure(config, device, step, status, true);
}

std::string DescribeBoardFailure(const spartanConfig& config, const std::string& device,
                                 RunStep step, std::uint32_t status)
{
    std::string words;
    // Flash activity is consulted for these two steps alone. For the others the message names the
    // run step, whatever activity the record holds.
    if (step == RunStep::Configure || step == RunStep::Verify)
        words = FlashStepWords(config);
    if (step == RunStep::Verify && words.empty())
        words = StepWords(step);
    // Every command's first request on the port holds the FPGA: a board
    // that fails it has answered nothing at all, with no request in flight
    // and no fast sequence yet, so --compat would not help.
    return DescribeExchangeFailure(config, device, words.empty() ? StepWords(step) : words, status,
                                   step != RunStep::HoldDirection);
}

// Both hold steps share one text, as do loading and checking the image, because the user sees them
// as one action. Done, which is no action, gets the general words at the end. The results are
// literals, so callers may keep the pointer.
const char* StepWords(RunStep step)
{
    switch (step) {
    case RunStep::Open:
        return "opening the port";
    case RunStep::HoldDirection:
    case RunStep::HoldLevel:
        return "holding the FPGA in reset";
    case RunStep::SpiOpen:
        return "enabling the board's SPI master";
    case RunStep::LoadFile:
    case RunStep::CheckImage:
        return "loading the image";
    case RunStep::CheckChip:
        return "reading the flash identification";
    case RunStep::Configure:
        return "programming the flash";
    case RunStep::Verify:
        return "reading the flash back";
    case RunStep::Reboot:
        return "rebooting the FPGA";
    case RunStep::Done:
        break;
    }
    return "talking to the board";
}

std::string DescribeUnknownChip(const std::uint8_t id[3])
{
    std::string text = "unknown flash chip: identification " + HexId(id);
    // A data line that no chip drives reads as all ones or all zeros, so these two patterns point
    // to a silent bus rather than to an unfamiliar part.
    const bool allOnes = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
    const bool allZero = id[0] == 0 && id[1] == 0 && id[2] == 0;
    if (allOnes || allZero)
        return text + CauseDash() + "no flash chip answers on the board's SPI bus";
    text += " is not one of the supported parts (";
    // Empty before the first part and a comma after it, so the list has no comma at either end.
    const char* separator = "";
    for (const FlashChip& chip : ListedFlashChips()) {
        text += separator + HexId(chip.id);
        separator = ", ";
    }
    return text + ")";
}

std::string DescribeChip(const FlashChip& chip)
{
    return std::string(chip.name) + " (" + HexId(chip.id) + "), " + ByteCount(chip.capacity);
}

std::string DescribeVerifyFailure(const spartanConfig& config, const std::string& device,
                                  std::uint32_t status, std::uint32_t address)
{
    // A negative firstMismatch means that no differing byte was recorded, so the verification
    // failed for another reason and the status tells which. From here on the value is known to fit
    // an unsigned index.
    if (config.m_lastRun.firstMismatch < 0)
        return DescribeBoardFailure(config, device, RunStep::Verify, status);
    const auto at = static_cast<std::uint32_t>(config.m_lastRun.firstMismatch);
    char first[64];
    // at counts from the start of the image and indexes both buffers; address is added for display
    // alone. With the image at 0x010000 and at = 0x40, the text names 0x010040.
    std::snprintf(first, sizeof first, "0x%06X (image 0x%02X, flash 0x%02X)", at + address,
                  config.m_imageBuffer[at], config.m_readBuffer[at]);
    if (config.m_lastRun.mismatchCount <= 1)
        return std::string("verification failed: the flash differs from the image at ") + first;
    // The whole range was compared: how many differ, and where the next few are.
    constexpr std::uint64_t kShown = 4;
    std::string message = "verification failed: " + std::to_string(config.m_lastRun.mismatchCount) +
                          " bytes differ from the image, the first at " + first + ", then ";
    std::uint64_t listed = 1;
    // i has no bound of its own: the loop ends because mismatchCount counts differences between
    // these same two buffers, so enough of them must lie after at. With 6 mismatches the limit is
    // 4: the first is already in the message, three more are listed, and "and 2 more" follows.
    // With 2, one is listed and nothing follows.
    for (std::uint32_t i = at + 1; listed < std::min(config.m_lastRun.mismatchCount, kShown); ++i) {
        if (config.m_imageBuffer[i] != config.m_readBuffer[i]) {
            message += (listed > 1 ? ", " : "") + HexAddress(i + address);
            ++listed;
        }
    }
    if (config.m_lastRun.mismatchCount > listed)
        message += " and " + std::to_string(config.m_lastRun.mismatchCount - listed) + " more";
    return message;
}

std::string DescribeRange(const FlashRange& range)
{
    // end is the first address after the range, while the text shows the last one inside: first
    // 0x10000 and end 0x20000 give "0x010000-0x01FFFF". An empty range has no last byte, so it
    // must be ruled out beforehand, as DescribeStatusRegister does.
    char text[40];
    std::snprintf(text, sizeof text, "0x%06X-0x%06X", range.first, range.end - 1);
    return text;
}

namespace {

std::string StatusAndBits(std::uint8_t status)
{
    // The shift brings BP0 down to bit 0, so the three bits read as a number from 0 to 7; a status
    // of 0x1C gives 7.
    char text[64];
    std::snprintf(text, sizeof text, "status register 0x%02X, BP2..BP0 = %u", status,
                  (status & kSerialStatusBlockProtect) >> 2);
    return text;
}

} // namespace

// The text promises that nothing was erased, so it fits only a refusal made before the first erase
// or write. what is a noun that follows "which this".
std::string DescribeProtectionRefusal(std::uint8_t status, const FlashRange& guarded,
                                      const std::string& what)
{
    return "the flash's block protection (" + StatusAndBits(status) + ") covers " +
           DescribeRange(guarded) + ", which this " + what +
           " needs; nothing was erased, the flash is unchanged. 'vetra-flash unprotect' clears "
           "the protection bits";
}

std::string DescribeStatusRegister(std::uint8_t status, const FlashRange& guarded)
{
    char head[16];
    std::snprintf(head, sizeof head, "0x%02X", status);
    // The range decides, not the bits: with an empty range the text says that there is no
    // protection, whatever the status byte holds.
    if (guarded.empty())
        return std::string(head) + " (no block protection)";
    return std::string(head) + " (block protection BP2..BP0 = " +
           std::to_string((status & kSerialStatusBlockProtect) >> 2) + ": " + DescribeRange(guarded) +
           " protected; 'vetra-flash unprotect' clears it)";
}

// Reads exactly three bytes; the array size in the parameter is not enforced by the language.
std::string HexId(const std::uint8_t id[3])
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", id[0], id[1], id[2]);
    return text;
}

// Units step at 1024 and at 1024 * 1024, with the lower bound belonging to the larger unit: 1023
// gives "1023 B", 1024 gives "1.0 KiB" and 340604 gives "332.6 KiB".
std::string ShortSize(double bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    return text;
}

std::string ByteCount(std::uint64_t bytes)
{
    std::string text = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Below 1024 the short form would merely repeat the exact count.
    if (bytes >= 1024)
        text += " (" + ShortSize(static_cast<double>(bytes)) + ")";
    return text;
}

std::string PastTheEnd(const std::string& what, std::uint32_t capacity, bool chipKnown)
{
    // The two wordings differ because an unknown chip's size cannot be stated; capacity is then a
    // limit for the supported parts.
    return what + " is past the end of the flash" +
           (chipKnown ? ", which holds " : ": no supported part holds more than ") + ByteCount(capacity);
}

std::string ImageAt(std::uint64_t size, std::uint32_t address)
{
    return "the image of " + ByteCount(size) + (address ? " at " + HexAddress(address) : std::string());
}

std::string Seconds(double seconds)
{
    char text[32];
    // The format is chosen before rounding, so 9.999 still takes two decimals and prints as "10.00
    // s".
    std::snprintf(text, sizeof text, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
    return text;
}

std::string GroupedCount(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    // Works from the right, so a comma already inserted lies behind the next position and does not
    // shift it. For 1234567, at = 7 inserts at 4 and at = 4 inserts at 1, giving "1,234,567"; at =
    // 1 ends the loop. Three digits or fewer stay as they are.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string GroupedBytes(std::uint64_t bytes)
{
    return GroupedCount(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Address 0 is left unsaid, as in ImageAt and DescribeVerified, so an image at the start of the
// flash gets the shorter line.
std::string DescribeProgrammed(std::uint64_t bytes, std::uint32_t address, double seconds, AfterProgram after)
{
    return "programmed and verified " + GroupedBytes(bytes) + (address ? " at " + HexAddress(address) : "") +
           " in " + Seconds(seconds) +
           (after == AfterProgram::Restarted
                ? "; FPGA restarted"
                : "; the FPGA stays held in reset ('vetra-flash reboot' starts it)");
}

// False means that no restart was confirmed, not that the FPGA is known to be stopped, and the
// text keeps to that.
std::string AfterHandBack(bool restarted)
{
    return restarted ? "FPGA restarted"
                     : "the board did not confirm that the FPGA restarted ('vetra-flash reboot' restarts it)";
}

std::string DescribeVerified(std::uint64_t bytes, std::uint32_t address, double seconds,
                             const std::string& imageName)
{
    return "verified " + GroupedBytes(bytes) + (address ? " at " + HexAddress(address) : "") + " in " +
           Seconds(seconds) + "; the flash matches " + imageName;
}

} // namespace vetra::cli
