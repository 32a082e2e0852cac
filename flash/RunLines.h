// The log lines of a Program run, written as the user reads them in the
// dialog's log and in vetra-flash's output (spelling included).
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
// A page-buffer chip had to be switched to power-of-two pages.
constexpr const char* kLinePowerCycle = "Please power cycle the board and try reconfiguring";

} // namespace vetra
