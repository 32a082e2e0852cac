// AtomicFile on Windows: the temporary file is made with CREATE_NEW beside
// the path and opened with FILE_SHARE_DELETE, so it can be removed by name
// while open (by the console handler's thread when a later Ctrl-C ends the
// process). Committing replaces an existing file with ReplaceFile, which
// keeps the old file's attributes and security, and moves a new one into
// place with MoveFileEx; both write through.
#ifdef _WIN32

#define _CRT_RAND_S  // rand_s: the system's random source
#include <stdlib.h>

#include "cli/platform/AtomicFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

#include "cli/platform/Interrupt.h"

namespace vetra::cli {

namespace {

// Turns an error code into words that can follow a colon: a system message loses its trailing line
// break and full stop and starts in lower case.
std::string SystemWords(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return "permission denied";
    default:
        break;
    }
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        return "error " + std::to_string(code);
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The temporary files in the making, for the console handler's thread that
// ends the process on a later Ctrl-C.
struct PendingFile
{
    // A slot goes from 0 through 1 to 2 when claimed and back to 0 when dropped; name may be read
    // only at 2, since it can be incomplete at 1.
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 holds a name
    char name[MAX_PATH + 32] = {};
};
PendingFile g_pending[32];

void RemovePendingFiles()
{
    for (PendingFile& file : g_pending) {
        if (file.state.load() == 2)
            DeleteFileA(file.name);
    }
}

// Claims a free slot for name, or returns nullptr when the name does not fit or all 32 are taken;
// the file is then removed only by its State's destructor.
PendingFile* AddPending(const std::string& name)
{
    static const bool installed = (OnAbruptEnd(RemovePendingFiles), true);
    (void)installed;
    // The >= keeps a byte for the terminator; a shortened name would make the handler delete some
    // other path.
    if (name.size() >= sizeof PendingFile::name)
        return nullptr;
    for (PendingFile& file : g_pending) {
        int free = 0;
        if (!file.state.compare_exchange_strong(free, 1))
            continue;
        name.copy(file.name, name.size());
        file.name[name.size()] = '\0';
        // Stored last, so a thread that reads 2 also sees the finished name.
        file.state.store(2);
        return &file;
    }
    return nullptr;
}

void DropPending(PendingFile* file)
{
    if (file)
        file->state.store(0);
}

std::string TemporaryName(const std::string& path)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = path + ".";
    for (int i = 0; i < 8; ++i) {
        unsigned int value = 0;
        rand_s(&value);
        // The terminator is left out of the 62 letters: a value of 64 gives index 2, the C.
        name += kLetters[value % (sizeof kLetters - 1)];
    }
    return name + ".tmp";
}

} // namespace

struct AtomicFile::State
{
    std::string path;
    std::string temporary;  // while it exists
    HANDLE file = INVALID_HANDLE_VALUE;
    bool existed = false;
    PendingFile* pending = nullptr;

    // The slot is given up only after the deletion, so the handler covers the file until then.
    // After a successful Commit temporary is empty and nothing is deleted.
    ~State()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!temporary.empty())
            DeleteFileA(temporary.c_str());
        DropPending(pending);
    }
};

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

bool AtomicFile::Open(const std::string& path, std::string& error)
{
    // A second Open destroys the earlier State, and with it a file not yet committed.
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.path = path;
    const std::string cannotCreate = "cannot create regular file " + path + ": ";

    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        s.existed = true;
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            error = cannotCreate + SystemWords(ERROR_ACCESS_DENIED);
            return false;
        }
        // Whether its security lets this user write it.
        HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            error = cannotCreate + SystemWords(GetLastError());
            return false;
        }
        CloseHandle(probe);
    }
    DWORD why = 0;
    for (int attempt = 0; attempt < 100 && s.file == INVALID_HANDLE_VALUE; ++attempt) {
        const std::string name = TemporaryName(path);
        s.file = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.file != INVALID_HANDLE_VALUE) {
            s.temporary = name;
            break;
        }
        // Kept at once, as later calls may change the last error; only a name already taken leads
        // to another try.
        why = GetLastError();
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS)
            break;
    }
    if (s.file == INVALID_HANDLE_VALUE) {
        error = s.existed ? "cannot create a file beside " + path + ": " + SystemWords(why)
                          : cannotCreate + SystemWords(why);
        return false;
    }
    s.pending = AddPending(s.temporary);
    return true;
}

bool AtomicFile::Write(const std::uint8_t* data, std::size_t length, std::string& error)
{
    State& s = *state_;
    while (length > 0) {
        // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 MiB, the
        // minimum taken before the cast: 2.5 MiB needs at least three calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 20));
        DWORD written = 0;
        // Zero bytes written counts as a failure, or the loop might never end.
        if (!WriteFile(s.file, data, piece, &written, nullptr) || written == 0) {
            error = "cannot write " + s.path + ": " + SystemWords(GetLastError());
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// Needs a successful Open before it. A failure leaves temporary set, so the destructor still
// removes the file.
bool AtomicFile::Commit(std::string& error)
{
    State& s = *state_;
    if (!FlushFileBuffers(s.file)) {
        error = "cannot write " + s.path + ": " + SystemWords(GetLastError());
        return false;
    }
    // Closed before the replacement: ReplaceFileA opens the new file for reading, which this
    // handle's share mode, delete only, would refuse. The reset below keeps the destructor from
    // closing it twice.
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
    // Without MOVEFILE_REPLACE_EXISTING the move fails if a file has appeared at path since Open,
    // instead of overwriting it.
    const bool placed =
        s.existed ? ReplaceFileA(s.path.c_str(), s.temporary.c_str(), nullptr, REPLACEFILE_WRITE_THROUGH,
                                 nullptr, nullptr) != 0
                  : MoveFileExA(s.temporary.c_str(), s.path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed) {
        error = "cannot replace " + s.path + ": " + SystemWords(GetLastError());
        return false;
    }
    s.temporary.clear();
    DropPending(s.pending);
    // Forgotten so that the destructor does not free a slot another file may have claimed since.
    s.pending = nullptr;
    return true;
}

} // namespace vetra::cli

#endif // _WIN32
