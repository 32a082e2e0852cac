// Opening the board's serial device the way the configurator does, with the
// cause of a failure in words.
#pragma once

#include <cstdint>
#include <string>

class spartanConfig;

namespace vetra::cli {

// Opens device on config.m_serial with the line settings of
// spartanConfig::OpenPort: 19200 baud, 8N1, no flow control, bounded reads.
// Returns the status (0 success, also in m_lastError); on failure the port is
// closed and error names the cause in words.
std::uint32_t OpenBoardPort(spartanConfig& config, const std::string& device, std::string& error);

} // namespace vetra::cli
