// Test support: make one system call of the calling thread fail.
//
// Linked into a test program, this replaces the C library's write() and
// tcsetattr() with pass-throughs that, once armed, fail the n-th such call
// made by the arming thread with the given errno. Other threads (a simulated
// board serving on its own thread) are never touched. Used where the real
// device cannot be made to fail at an exact point, such as between two chunks
// of one request or between two steps of setting up the line.
#pragma once

namespace vetra::test {

void FailNthWrite(int n, int error);
void FailNthTcsetattr(int n, int error);
void DisarmSystemCallFaults();

} // namespace vetra::test
