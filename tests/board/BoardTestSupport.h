// Shared pieces of the configurator tests: COM numbers pointed at test
// devices through VETRA_PORTS, and the board's requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/spartanConfig.h"
#include "support/PtyPeer.h"
#include "support/Requests.h"
#include "support/TempDir.h"

namespace vetra::test {

using Bytes = std::vector<std::uint8_t>;

// A temporary directory named by VETRA_PORTS for the object's life.
class PortsDir
{
public:
    PortsDir() { setenv("VETRA_PORTS", dir_.Path().c_str(), 1); }
    ~PortsDir() { unsetenv("VETRA_PORTS"); }
    PortsDir(const PortsDir&) = delete;
    PortsDir& operator=(const PortsDir&) = delete;

    // COM<number> becomes a link to target (which need not exist).
    std::string Link(int number, const std::string& target)
    {
        const std::string link = Path(number);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
        return link;
    }
    std::string Path(int number) const { return dir_ / ("COM" + std::to_string(number)); }
    const std::string& Path() const { return dir_.Path(); }

private:
    TempDir dir_;
};

} // namespace vetra::test
