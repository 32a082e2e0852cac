// Test support: make one write(2) of the calling thread fail.
//
// Linked into a test program, this replaces the C library's write() with a
// pass-through that, once armed, fails the n-th write made by the arming
// thread with the given errno. Other threads (a simulated board serving on
// its own thread) are never touched. Used where the real device cannot be
// made to fail at an exact point, such as between two chunks of one request.
#pragma once

namespace vetra::test {

void FailNthWrite(int n, int error);
void DisarmWriteFault();

} // namespace vetra::test
