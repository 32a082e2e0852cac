// Loading an image with the Windows file API and programming it into the
// simulated board's flash through the Win32 serial backend. The check runs
// this group once per flash command set (serial flash and page-buffer flash),
// each against a fresh simulator.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/spartanConfig.h"
#include "windows/WinTestBoard.h"

using namespace vetra::wintest;

namespace {

const std::string kImagePath = VETRA_TESTDATA_DIR "/knightrider.bit";

std::vector<std::uint8_t> ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// A scratch file in the Windows temporary folder, removed afterwards.
class TempFile
{
public:
    TempFile(const char* name, std::size_t size, std::uint8_t fill)
    {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        path_ = std::string(dir) + name;
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        const std::vector<char> bytes(size, static_cast<char>(fill));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    std::wstring wide() const { return Wide(path_); }

private:
    std::string path_;
};

} // namespace

TEST(FlashWin32LoadFile, ReadsTheFileAsItIsStored)
{
    spartanConfig config;
    const TempFile big("vetra-load-1000.bin", 1000, 0x5A);
    const TempFile small("vetra-load-100.bin", 100, 0xC3);
    const TempFile empty("vetra-load-0.bin", 0, 0);

    ASSERT_EQ(0u, config.LoadFile(big.wide().c_str()));
    EXPECT_EQ(1000u, config.m_imageSize);

    // A shorter file replaces the leading bytes only.
    ASSERT_EQ(0u, config.LoadFile(small.wide().c_str()));
    EXPECT_EQ(100u, config.m_imageSize);
    EXPECT_EQ(0xC3, config.m_imageBuffer[99]);
    EXPECT_EQ(0x5A, config.m_imageBuffer[100]);
    EXPECT_EQ(0x5A, config.m_imageBuffer[999]);

    // A missing file reports the system's code and keeps the size.
    EXPECT_EQ(2u, config.LoadFile(L"C:\\windows\\temp\\vetra-no-such-image.bit"));
    EXPECT_EQ(100u, config.m_imageSize);

    ASSERT_EQ(0u, config.LoadFile(empty.wide().c_str()));
    EXPECT_EQ(0u, config.m_imageSize);

    const std::vector<std::uint8_t> image = ReadWhole(kImagePath);
    ASSERT_EQ(340700u, image.size());
    ASSERT_EQ(0u, config.LoadFile(Wide(kImagePath).c_str()));
    EXPECT_EQ(340700u, config.m_imageSize);
    EXPECT_EQ(0, std::memcmp(image.data(), config.m_imageBuffer, image.size()));
}

TEST(FlashWin32LoadFile, ImageBufferSizeIsTheLimit)
{
    spartanConfig config;
    const TempFile exact("vetra-load-2m.bin", vetra::kImageBufferSize, 0x11);
    const TempFile over("vetra-load-3m.bin", 3 * 1024 * 1024, 0x22);

    ASSERT_EQ(0u, config.LoadFile(exact.wide().c_str()));
    EXPECT_EQ(vetra::kImageBufferSize, config.m_imageSize);

    // A file longer than the buffer is refused before it is read: the image
    // and its size stay.
    EXPECT_EQ(vetra::kStatusFileTooLarge, config.LoadFile(over.wide().c_str()));
    EXPECT_EQ(vetra::kImageBufferSize, config.m_imageSize);
    const std::uint8_t* image = config.m_imageBuffer;
    EXPECT_TRUE(std::all_of(image, image + vetra::kImageBufferSize,
                            [](std::uint8_t b) { return b == 0x11; }));
}

TEST(FlashWin32Program, ImageIsProgrammedAndReadsBack)
{
    VETRA_REQUIRE_BOARD();
    const std::vector<std::uint8_t> image = ReadWhole(kImagePath);
    ASSERT_EQ(340700u, image.size());

    {
        spartanConfig config;
        ASSERT_EQ(0u, config.OpenPort(BoardCom()));
        ASSERT_EQ(0u, config.SPISetIODirection(1, 4, 0));
        ASSERT_EQ(0u, config.SPISetIOValue(1, 4, 0));
        ASSERT_EQ(0u, config.SPIOpen(1));
        ASSERT_EQ(0u, config.LoadFile(Wide(kImagePath).c_str()));
        ASSERT_EQ(0u, config.ConfigureBoard(1));
        EXPECT_EQ(0u, config.VerifyFlash(1));
        EXPECT_EQ(0u, config.SPISetIODirection(1, 4, 0));
        EXPECT_EQ(0u, config.SPISetIOValue(1, 4, 1));
        config.ClosePort();
    }

    // A later session, with nothing loaded, finds the image in the flash.
    spartanConfig later;
    ASSERT_EQ(0u, later.OpenPort(BoardCom()));
    ASSERT_EQ(0u, later.SPISetIOValue(1, 4, 0));
    ASSERT_EQ(0u, later.SPIOpen(1));
    ASSERT_EQ(0u, later.ReadFlashNoProgress(1, later.m_readBuffer, 0,
                                            static_cast<std::int32_t>(image.size())));
    EXPECT_EQ(0, std::memcmp(image.data(), later.m_readBuffer, image.size()));
}
