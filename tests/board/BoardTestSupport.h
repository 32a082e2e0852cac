// Shared pieces of the configurator tests: COM numbers pointed at test
// devices through VETRA_PORTS, and a configurator opened on a bare pty peer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "board/spartanConfig.h"
#include "support/PtyPeer.h"

namespace vetra::test {

using Bytes = std::vector<std::uint8_t>;

// A temporary directory named by VETRA_PORTS for the object's life.
class PortsDir
{
public:
    PortsDir()
    {
        char pattern[] = "/tmp/vetra-test-ports-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        dir_ = pattern;
        setenv("VETRA_PORTS", dir_.c_str(), 1);
    }
    ~PortsDir()
    {
        unsetenv("VETRA_PORTS");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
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
    std::string Path(int number) const { return dir_ + "/COM" + std::to_string(number); }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// A 70-byte request: the given leading bytes, zeros after.
inline Bytes Request(std::initializer_list<std::uint8_t> head)
{
    Bytes r(kRequestSize, 0);
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

// A configurator whose COM4 is a pty peer answering every 70-byte request
// with a fixed reply.
class ConfigOnPeer : public ::testing::Test
{
protected:
    static constexpr int kCom = 4;

    void OpenWithReply(const Bytes& reply)
    {
        peer = std::make_unique<PtyPeer>(PtyPeer::Mode::Packets, kRequestSize, reply);
        ports.Link(kCom, peer->path());
        ASSERT_EQ(config.OpenPort(kCom), 0u);
    }

    PortsDir ports;
    std::unique_ptr<PtyPeer> peer;
    spartanConfig config;
};

} // namespace vetra::test
