// program --offset's copies of the units it erases while they hold bytes to
// keep: each unit's whole new content (the bytes kept and the image's) in a
// file of its own in the user's state directory ($XDG_STATE_HOME, else
// ~/.local/state; %LOCALAPPDATA% on Windows), under vetra-flash/, named
// after the port and the unit's address. The file and its directory are on
// stable storage before the unit is erased; the file goes once the unit reads
// back whole. A file of that name already there (a copy an earlier run left)
// is never replaced: the new copy takes the next free name.
//
// After a failure, a copy still there is the only place of the bytes it
// holds; Describe says where it is, what it belongs to and the command that
// puts it back; and if a later signal ends the process while a copy is
// pending, the handler writes a line prepared beforehand that says the same.
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashRange.h"
#include "flash/UnitKeeper.h"

namespace vetra::cli {

class ConsoleConfigurator;

class KeptBytesFile : public UnitKeeper
{
public:
    // device: the board's port as -p names it.
    KeptBytesFile(ConsoleConfigurator& config, std::string device);
    ~KeptBytesFile() override;
    KeptBytesFile(const KeptBytesFile&) = delete;
    KeptBytesFile& operator=(const KeptBytesFile&) = delete;

    bool Keep(std::uint32_t first, const std::uint8_t* content, std::uint32_t size) override;
    void Release(std::uint32_t first) override;
    void FinishingBeforeStop(std::uint32_t first, std::uint32_t size) override;
    void Unfinished(std::uint32_t first, bool erased) override;

    // A copy not yet released: its file and the unit it belongs to.
    bool pending() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const FlashRange& unit() const { return unit_; }
    // Why the latest Keep failed.
    const std::string& error() const { return error_; }

    // For a failure with a copy pending: "0x100000-0x10FFFF was erased and not
    // written back whole; its content (...) is saved in FILE; 'vetra-flash -p
    // PORT program --offset 0x100000 FILE' puts it back" ("was not written
    // back whole" when no erase of it had been sent). The command runs as
    // printed: for a unit at 0 it has --force, since the copy need not start
    // as a configuration does.
    std::string DescribePending() const;

    // The state directory's folder for the copies.
    static std::string Folder();

private:
    // "its content (...) is saved in FILE; 'vetra-flash ...' puts it back"
    std::string WayBack() const;

    ConsoleConfigurator& config_;
    std::string device_;
    std::string path_;
    FlashRange unit_;
    bool erased_ = true;
    std::string error_;
    // Written by the signal handler if a later signal ends the process while
    // the copy is pending (Interrupt.h, SayOnAbruptEnd).
    std::string abruptLine_;
};

} // namespace vetra::cli
