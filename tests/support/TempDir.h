// Test support: a temporary folder, removed with its content when the object
// goes. Readable by all, so a child process running as another user can read
// the files a test puts there.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vetra::test {

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/vetra-test-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
        ::chmod(path_.c_str(), 0755);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes bytes to the file name in the folder; returns its path.
    template <typename Byte>
    std::string Write(const std::string& name, const std::vector<Byte>& bytes) const
    {
        static_assert(sizeof(Byte) == 1, "bytes");
        const std::string path = *this / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + path);
        return path;
    }

private:
    std::string path_;
};

} // namespace vetra::test
