// The board's end of the serial link: the master side of a pseudo-terminal.
//
// The simulator keeps a descriptor of the slave device open for the pty's
// whole life. Without one, the master reads EIO and polls POLLHUP whenever no
// host has the port open, with nothing to wait on until a host comes back.
// Holding one also lets the simulator clear the exclusive mode (TIOCEXCL) that
// a host sets: on a pty that mode outlives the host's close and would refuse
// the next host's open with EBUSY, where a real serial device forgets it at
// the last close. Host closes are seen through inotify on the slave device
// (TakeHostEvents()); where inotify is not available, the simulator clears the
// exclusive mode after every reply instead (see ClearExclusive()). A close
// counts as the host leaving only when it was the last one: another program
// that opens and closes the port meanwhile does not end the host's session.
//
// The held descriptor also keeps the slave's input queue alive across hosts:
// a reply that one host did not read would wait there for the next. A real
// port drops pending input when it is closed; DiscardToHost() does that here
// when a close is seen (so not without inotify).
//
// The line is raw from the start, so a host that sets no line mode still gets
// bytes unchanged.
#pragma once

#include <string>

namespace vetra::sim {

class Pty
{
public:
    Pty();  // throws std::runtime_error
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }  // non-blocking
    const std::string& SlavePath() const { return slavePath_; }

    // Readable when a host has opened or closed the slave device; -1 without inotify.
    int HostEventFd() const { return inotify_; }
    // Hosts are counted by their opens and closes: a host has left when the
    // last descriptor any host opened is closed, not at every close.
    enum class HostEvents {
        None,      // nothing that matters (a host still holds the device)
        Closed,    // the last holder closed the device, and nobody opened it since
        Reopened,  // the last holder closed the device, and another host opened it since
    };
    // Reads the pending events.
    HostEvents TakeHostEvents();
    // Forget a departed host's exclusive mode.
    void ClearExclusive();
    // Drop what was sent towards the host and not read yet (a departed host's replies).
    void DiscardToHost();

private:
    int master_ = -1;
    int slave_ = -1;
    int inotify_ = -1;
    int hostOpens_ = 0;  // descriptors of the slave that hosts hold open now
    std::string slavePath_;
};

// Makes `link` a symlink to `target`, replacing an existing symlink atomically
// and creating missing parent directories. Refuses to replace anything else.
void MakeLink(const std::string& link, const std::string& target);
// Removes `link` if it is still a symlink to `target`.
void RemoveLink(const std::string& link, const std::string& target);

} // namespace vetra::sim
