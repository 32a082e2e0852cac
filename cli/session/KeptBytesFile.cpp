/*
 * Writes a unit's new content to a file of its own, flushes it to disk and removes it again once
 * the unit is released. Keep sets path_, unit_ and the line for an abrupt end only after the copy
 * is complete, and a non-empty path_ is what marks a copy as pending. Release and Unfinished then
 * act only on that one unit, matched by its first address. DescribePending and the abrupt line
 * both take their closing words from WayBack, which reads path_ and unit_.
 */
#include "cli/session/KeptBytesFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/platform/ErrnoWords.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/platform/Interrupt.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Binary mode matters: in text mode each 0x0A byte of the content would be written as 0x0D 0x0A.
int OpenNew(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600); }
int WriteSome(int fd, const std::uint8_t* data, std::uint32_t n) { return _write(fd, data, n); }
int SyncFile(int fd) { return _commit(fd); }
int CloseFile(int fd) { return _close(fd); }
// Windows makes a file's name durable with the file.
bool SyncFolder(const std::string&) { return true; }
#else
// O_EXCL makes an existing name fail with EEXIST, which Keep's search for a free name relies on.
int OpenNew(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
int WriteSome(int fd, const std::uint8_t* data, std::uint32_t n) { return static_cast<int>(write(fd, data, n)); }
int SyncFile(int fd) { return fsync(fd); }
int CloseFile(int fd) { return close(fd); }
// On POSIX, syncing a file does not promise that its directory entry is durable, so the folder is
// synced as well.
bool SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}
#endif

// The port as part of a file name: "/dev/ttyACM0" -> "ttyACM0", "COM3" -> "COM3".
std::string PortPart(const std::string& device)
{
    // Only a leading "/dev/" is dropped; "/dev/serial/by-id/x" becomes "serial_by-id_x". Two ports
    // may end up with the same name, which Keep's numbering keeps apart.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& ch : name) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '-' || ch == '.';
        if (!plain)
            ch = '_';
    }
    return name.empty() ? "port" : name;
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    // Six digits are a minimum: 0x10000 gives "0x010000", and a full 32-bit value still fits the
    // buffer.
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

} // namespace

KeptBytesFile::KeptBytesFile(ConsoleConfigurator& config, std::string device)
    : config_(config), device_(std::move(device))
{
}

std::string KeptBytesFile::Folder()
{
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    return (fs::path(local && *local ? local : ".") / "vetra-flash").string();
#else
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over, so the folder does not depend on the working
    // directory unless HOME is missing, empty or relative too.
    if (state && *state == '/')
        return (fs::path(state) / "vetra-flash").string();
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".local" / "state" / "vetra-flash").string();
#endif
}

KeptBytesFile::~KeptBytesFile()
{
    // The line is withdrawn before abruptLine_ is destroyed with the object. The file of a pending
    // copy stays on disk.
    SayOnAbruptEnd(nullptr, 0);
}

bool KeptBytesFile::Keep(std::uint32_t first, const std::uint8_t* content, std::uint32_t size)
{
    // Withdrawn first, since abruptLine_ is rewritten below.
    SayOnAbruptEnd(nullptr, 0);
    error_.clear();
    const std::string folder = Folder();
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, ec);
    if (ec) {
        error_ = "cannot create " + folder + ": " + ErrnoWords(ec.value());
        return false;
    }
    const std::string stem = (fs::path(folder) / (PortPart(device_) + "-" + Hex(first))).string();
    std::string path;
    int fd = -1;
    // Tries "ttyACM0-0x100000.bin", then "ttyACM0-0x100000.2.bin" and so on; an error other than a
    // taken name ends the search.
    for (int n = 1; fd < 0; ++n) {
        path = n == 1 ? stem + ".bin" : stem + "." + std::to_string(n) + ".bin";
        fd = OpenNew(path);
        if (fd < 0 && errno != EEXIST) {
            error_ = "cannot create " + path + ": " + ErrnoWords(errno);
            return false;
        }
    }
    std::uint32_t done = 0;
    // A single write may take fewer bytes than asked, so the rest is sent again from where it
    // stopped.
    while (done < size) {
        const int wrote = WriteSome(fd, content + done, size - done);
        if (wrote <= 0)
            break;
        done += static_cast<std::uint32_t>(wrote);
    }
    const int writeError = done == size ? 0 : errno;
    const bool synced = done == size && SyncFile(fd) == 0;
    const int syncError = errno;
    const bool closed = CloseFile(fd) == 0;
    if (done != size || !synced || !closed || !SyncFolder(folder)) {
        error_ = "cannot write " + path + ": " + ErrnoWords(done != size ? writeError : syncError);
        // A copy that may be incomplete is not left behind to be taken for a whole one.
        std::remove(path.c_str());
        return false;
    }
    path_ = path;
    // The end is exclusive: 0x10000 bytes at 0x100000 give 0x100000 to 0x110000.
    unit_ = {first, first + size};
    // Taken as erased until Unfinished says otherwise.
    erased_ = true;
    // A later signal ends the process at once: what it says then, ready now.
    abruptLine_ = "vetra-flash: ended at once by another signal while " + DescribeRange(unit_) +
                  " was being rewritten; " + WayBack() + "\n";
    SayOnAbruptEnd(abruptLine_.data(), abruptLine_.size());
    return true;
}

void KeptBytesFile::Release(std::uint32_t first)
{
    if (!pending() || unit_.first != first)
        return;
    // Withdrawn before the file goes, so a signal in between cannot point to a file already
    // removed.
    SayOnAbruptEnd(nullptr, 0);
    std::remove(path_.c_str());
    path_.clear();
    unit_ = {};
}

// Needs a pending copy, since the message names path_.
void KeptBytesFile::FinishingBeforeStop(std::uint32_t first, std::uint32_t size)
{
    config_.Line("Stopping: first writing back " + DescribeRange({first, first + size}) +
                 ", which is erased (its content is saved in " + path_ + ")");
}

// Changes only the wording of DescribePending; the file and the prepared line stay as they are.
void KeptBytesFile::Unfinished(std::uint32_t first, bool erased)
{
    if (pending() && unit_.first == first)
        erased_ = erased;
}

std::string KeptBytesFile::DescribePending() const
{
    return DescribeRange(unit_) + (erased_ ? " was erased and not written back whole" : " was not written back whole") +
           "; " + WayBack();
}

std::string KeptBytesFile::WayBack() const
{
    // A path with a space (a Windows user folder) is quoted so the command can be pasted.
    const auto argument = [](const std::string& text) {
        return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
    };
    return "its content (the bytes kept around the image and the image's own) is saved in " + path_ +
           "; 'vetra-flash -p " + argument(device_) + " program --offset " + Hex(unit_.first) +
           (unit_.first == 0 ? " --force " : " ") + argument(path_) + "' puts it back";
}

} // namespace vetra::cli
