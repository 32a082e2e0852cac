// A minimal host for the simulator tests: opens the slave device like a
// serial port, writes each 70-byte request as 32 + 32 + 6 bytes and reads the
// reply with poll. Flash helpers on top frame commands with chip select
// (pin 2) exactly as the configurator does.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "support/Requests.h"

namespace vetra::simtest {

using Bytes = std::vector<std::uint8_t>;

using vetra::test::Request;

class SimClient
{
public:
    explicit SimClient(const std::string& device)
    {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error("open " + device);
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~SimClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    int Fd() const { return fd_; }

    void Send(const Bytes& bytes)
    {
        for (std::size_t off = 0; off < bytes.size(); off += 32) {
            const std::size_t n = std::min<std::size_t>(32, bytes.size() - off);
            if (::write(fd_, bytes.data() + off, n) != static_cast<ssize_t>(n))
                throw std::runtime_error("write");
        }
    }
    // Reads until n bytes are in or `wait` passes without them.
    Bytes Receive(std::size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(5000))
    {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            std::uint8_t buf[256];
            const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    Bytes Exchange(const Bytes& req, std::size_t replySize)
    {
        Send(req);
        return Receive(replySize);
    }

    // The board commands; each checks that the board accepted it.
    void Ok(const Bytes& req)
    {
        const Bytes r = Exchange(req, 5);
        if (r.size() != 5 || r[0] != 0x7E || r[1] != 0x00 || r[3] != 0x00)
            throw std::runtime_error("board refused command " + std::to_string(req[1]));
    }
    void SpiOpen() { Ok(Request(0x00, 0x01, 0x02)); }
    void Direction(int pin, int dir) { Ok(Request(0x08, 1, std::uint8_t(pin), std::uint8_t(dir))); }
    void Level(int pin, int lvl) { Ok(Request(0x09, 1, std::uint8_t(pin), std::uint8_t(lvl))); }
    void WriteByte(std::uint8_t b) { Ok(Request(0x07, 1, b)); }
    void Write(const Bytes& data)
    {
        for (std::size_t off = 0; off < data.size(); off += 64) {
            const Bytes piece(data.begin() + off, data.begin() + std::min(data.size(), off + 64));
            Ok(Request(0x03, 1, std::uint8_t(piece.size()), 0, piece));
        }
    }
    Bytes Read(std::size_t n)
    {
        Bytes out;
        while (out.size() < n) {
            const std::size_t k = std::min<std::size_t>(32, n - out.size());
            const Bytes r = Exchange(Request(0x02, 1, std::uint8_t(k)), 6 + k);
            if (r.size() != 6 + k || r[0] != 0x7E || r[1] != 0x01)
                throw std::runtime_error("bad data reply");
            out.insert(out.end(), r.begin() + 6, r.end());
        }
        return out;
    }

    // Flash access as the host does it: reboot line low, SPI master on.
    void Begin()
    {
        Direction(4, 0);
        Level(4, 0);
        SpiOpen();
    }
    void Select()
    {
        Direction(2, 0);
        Level(2, 0);
    }
    void Deselect()
    {
        Direction(2, 0);
        Level(2, 1);
    }
    // One flash command: select, `out` on the bus, `in` bytes read back, deselect.
    Bytes Command(const Bytes& out, std::size_t in = 0)
    {
        Deselect();
        Select();
        Write(out);
        Bytes r = Read(in);
        Deselect();
        return r;
    }
    static Bytes Addr(std::uint32_t a) { return {std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)}; }
    static Bytes Cat(Bytes a, const Bytes& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

private:
    int fd_ = -1;
};

} // namespace vetra::simtest
