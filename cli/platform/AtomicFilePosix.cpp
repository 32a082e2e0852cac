// AtomicFile on POSIX: openat/renameat relative to the folder opened once,
// so a folder renamed meanwhile still gets the file where it was checked.
#ifndef _WIN32

#include "cli/platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/platform/Interrupt.h"
#include "cli/platform/ErrnoWords.h"

namespace vetra::cli {

namespace {

// The temporary files in the making, for the handler that ends the process
// on a later signal: it may only read these (async-signal-safe), so they are
// plain slots claimed with an atomic, not a container.
struct PendingFile
{
    std::atomic<int> folder{-1};  // -1: free; -2: being filled or emptied
    dev_t device = 0;
    ino_t inode = 0;
    char name[NAME_MAX + 1] = {};
};
PendingFile g_pending[32];

// Removes name from folder only while it is still the file that was made.
void RemoveIfOurs(int folder, const char* name, dev_t device, ino_t inode)
{
    struct stat st{};
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode)
        unlinkat(folder, name, 0);
}

extern "C" void RemovePendingFiles()
{
    for (PendingFile& file : g_pending) {
        const int folder = file.folder.load();
        if (folder >= 0)
            RemoveIfOurs(folder, file.name, file.device, file.inode);
    }
}

// The slot taken, or nullptr when all are (the file is then removed only by
// its owner).
PendingFile* AddPending(int folder, const std::string& name, dev_t device, ino_t inode)
{
    static const bool installed = (OnAbruptEnd(RemovePendingFiles), true);
    (void)installed;
    for (PendingFile& file : g_pending) {
        int free = -1;
        if (!file.folder.compare_exchange_strong(free, -2))
            continue;
        file.device = device;
        file.inode = inode;
        name.copy(file.name, sizeof file.name - 1);
        file.name[std::min(name.size(), sizeof file.name - 1)] = '\0';
        file.folder.store(folder);
        return &file;
    }
    return nullptr;
}

void DropPending(PendingFile* file)
{
    if (file)
        file->folder.store(-1);
}

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NAME.XXXXXXXX.tmp with eight characters drawn from the system's random
// source; a long NAME is shortened so the whole stays a valid file name.
std::string TemporaryName(const std::string& base)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device random;
    std::string name = base.substr(0, NAME_MAX - 16) + ".";
    for (int i = 0; i < 8; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name + ".tmp";
}

} // namespace

struct AtomicFile::State
{
    std::string path;    // as given, for messages
    std::string target;  // the file replaced: path with its symlinks followed
    std::string base;    // target's name in its folder
    int folder = -1;
    int fd = -1;
    std::string temporary;  // its name in the folder, while it exists
    dev_t device = 0;
    ino_t inode = 0;
    bool existed = false;
    struct stat old{};
    PendingFile* pending = nullptr;

    ~State()
    {
        if (fd >= 0)
            close(fd);
        if (!temporary.empty())
            RemoveIfOurs(folder, temporary.c_str(), device, inode);
        DropPending(pending);
        if (folder >= 0)
            close(folder);
    }
};

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

bool AtomicFile::Open(const std::string& path, std::string& error)
{
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.path = path;
    s.target = path;
    const std::string cannotCreate = "cannot create regular file " + path + ": ";

    struct stat link{};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            error = errno == ENOENT ? "not writing through dangling symlink " + path
                                    : cannotCreate + ErrnoWords(errno);
            return false;
        }
        s.target = resolved;
        std::free(resolved);
    }
    s.base = BaseName(s.target);

    if (stat(s.target.c_str(), &s.old) == 0) {
        s.existed = true;
        if (faccessat(AT_FDCWD, s.target.c_str(), W_OK, AT_EACCESS) != 0) {
            error = cannotCreate + ErrnoWords(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        error = cannotCreate + ErrnoWords(errno);
        return false;
    }

    s.folder = open(Folder(s.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.folder < 0) {
        error = cannotCreate + ErrnoWords(errno);
        return false;
    }
    for (int attempt = 0; attempt < 100 && s.fd < 0; ++attempt) {
        const std::string name = TemporaryName(s.base);
        // In place of an existing file: the owner's alone until it gets the
        // old file's permissions. A new file gets the umask's (and the
        // folder's default ACL) from the start; it shows nothing the
        // finished file will not.
        s.fd = openat(s.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      s.existed ? 0600 : 0666);
        if (s.fd >= 0)
            s.temporary = name;
        else if (errno != EEXIST)
            break;
    }
    if (s.fd < 0) {
        const int why = errno;
        if (!s.existed)
            error = cannotCreate + ErrnoWords(why);
        else
            error = "cannot create a file beside " + path + ": " + ErrnoWords(why) +
                    (why == EACCES ? " (the file is replaced whole, which takes write access to its folder)"
                                   : "");
        return false;
    }
    struct stat made{};
    fstat(s.fd, &made);
    s.device = made.st_dev;
    s.inode = made.st_ino;
    s.pending = AddPending(s.folder, s.temporary, s.device, s.inode);
    return true;
}

bool AtomicFile::Write(const std::uint8_t* data, std::size_t length, std::string& error)
{
    State& s = *state_;
    while (length > 0) {
        const ssize_t n = write(s.fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write " + s.path + ": " + ErrnoWords(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFile::Commit(std::string& error)
{
    State& s = *state_;
    const auto fail = [&](const std::string& what, int why) {
        error = what + s.path + ": " + ErrnoWords(why);
        return false;
    };
    if (fsync(s.fd) != 0)
        return fail("cannot write ", errno);

    if (s.existed) {
        mode_t mode = s.old.st_mode & 0777;
        struct stat made{};
        fstat(s.fd, &made);
        if (made.st_uid != s.old.st_uid || made.st_gid != s.old.st_gid) {
            // The old owner and group where that is allowed (root; a group
            // the user is in); a group that cannot be kept gets no more than
            // others had.
            if (fchown(s.fd, s.old.st_uid, s.old.st_gid) != 0 &&
                fchown(s.fd, static_cast<uid_t>(-1), s.old.st_gid) != 0)
                mode = (mode & ~mode_t(070)) | (mode & 070 & ((mode & 007) << 3));
        }
        if (fchmod(s.fd, mode) != 0)
            return fail("cannot set the permissions of ", errno);
    }
    const int fd = s.fd;
    s.fd = -1;
    if (close(fd) != 0)
        return fail("cannot write ", errno);

    struct stat now{};
    if (fstatat(s.folder, s.temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != s.device ||
        now.st_ino != s.inode) {
        s.temporary.clear();  // not ours any more: left alone
        error = "cannot replace " + s.path + ": the file written beside it was removed or replaced";
        return false;
    }
    if (renameat(s.folder, s.temporary.c_str(), s.folder, s.base.c_str()) != 0)
        return fail("cannot replace ", errno);
    s.temporary.clear();
    DropPending(s.pending);
    s.pending = nullptr;
    // The rename itself is made durable; file systems that cannot sync a
    // folder say so with EINVAL.
    if (fsync(s.folder) != 0 && errno != EINVAL && errno != EROFS)
        return fail("cannot sync the folder of ", errno);
    return true;
}

} // namespace vetra::cli

#endif // _WIN32
