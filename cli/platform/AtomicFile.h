// A file that takes the place of a path only once it is complete.
//
// Open checks that the path may be written the way cp(1) would write it
// (an existing file the user may not write is refused with "cannot create
// regular file PATH: permission denied") and creates a temporary file beside
// it: exclusively, under a name nobody can predict, never through a symlink
// of that name. Commit syncs the data, gives the file the old one's
// permissions (and, where allowed, its owner and group; a new file gets the
// umask's default), renames it over the path and syncs the folder.
// Until then the path keeps what it had; a file that is not committed is
// removed (also when a later signal ends the process at once, see
// cli/platform/Interrupt.h), and nothing but the file this object created is ever
// renamed or removed.
//
// A symlink is written through, as cp does: the file it leads to is
// replaced, the link stays. A symlink that leads nowhere is refused, as cp
// refuses it.
//
// POSIX: cli/platform/AtomicFilePosix.cpp; Windows: cli/AtomicFileWin32.cpp (the old
// file's attributes and security kept by ReplaceFile, a new one moved in
// place with MoveFileEx; symlinks are not followed there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vetra::cli {

class AtomicFile
{
public:
    AtomicFile();
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False with the reason in words (naming path) when the path may not be
    // replaced or no temporary file can be made beside it.
    bool Open(const std::string& path, std::string& error);
    bool Write(const std::uint8_t* data, std::size_t length, std::string& error);
    // Puts the written file in the path's place.
    bool Commit(std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vetra::cli
