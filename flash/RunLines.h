// The log lines of a Program run, written as the user reads them in the
// dialog's log (spelling included); vetra-flash shows them word for word
// with --dialog-log and otherwise in its own words (cli/output/Messages.h).
#pragma once

namespace vetra {

constexpr const char* kLineSelectPort = "Please select a port...";
constexpr const char* kLineStarted = "Configuration download started...";
constexpr const char* kLineUnableToOpen = "Unable to open selected port...";
constexpr const char* kLineVerifying = "Verifying configuration...";
constexpr const char* kLineSucceeded = "Configuration succcessful...";
constexpr const char* kLineRebooting = "Rebooting FPGA...";
constexpr const char* kLineDone = "Done...";
constexpr const char* kLineFailed = "Configuration failed...";
constexpr const char* kLineVerifyFailed = "Configuration faild...";
// The first line of a failed board step, before kLineFailed.
constexpr const char* kLineHoldDirectionFailed = "SPISetIODirection faild...";
constexpr const char* kLineHoldLevelFailed = "SPISetIOValue faild...";
constexpr const char* kLineSpiOpenFailed = "SPIOpen faild...";
constexpr const char* kLineLoadFileFailed = "LoadFile faild...";
constexpr const char* kLineConfigureFailed = "ConfigureBoard faild...";
// A page-buffer chip had to be switched to power-of-two pages.
constexpr const char* kLinePowerCycle = "Please power cycle the board and try reconfiguring";

} // namespace vetra
