// Debug checks on the caller's obligations: where they are compiled in, a
// broken obligation stops the program naming the serial class's source;
// without them the invalid modes are refused with 87.

#include "SerialTestSupport.h"

#include <functional>
#include <string>

using namespace vetra::test;

#if !defined(NDEBUG) || defined(VETRA_SERIAL_CHECKS)
// Both tests are compiled in either build; this constant decides which of the two runs and which
// one skips itself.
constexpr bool kChecks = true;
#else
constexpr bool kChecks = false;
#endif

namespace {

struct CheckCase
{
    const char* obligation;  // what the call breaks
    bool overlapped;        // open the port for overlapped I/O first
    std::function<void(TestSerial&, const std::string& device)> call;
};

} // namespace

TEST(SerialChecks, BrokenObligationsStopTheProgramNamingTheSource)
{
    if (!kChecks)
        GTEST_SKIP() << "debug checks are not compiled into this build";
    // In this style the child starts the binary afresh and runs the test up to the case in
    // question, so it has a PtyPeer of its own instead of a forked copy that lacks the parent's
    // other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // Cases with false get a port that is not open yet and break the rule in Open itself. Queue
    // sizes 0 and 0 together are accepted, as the overlapped opening below relies on; one zero
    // beside a real size is not.
    static const CheckCase kCases[] = {
        {"open with an overlapped event left over", false,
         [](TestSerial& s, const std::string& d) {
             // Only a non-null address matters. Static storage keeps it valid after the lambda
             // returns, while the serial object still holds it.
             static int leftover;
             s.m_hevtOverlapped = &leftover;
             s.Open(d.c_str());
         }},
        {"input queue of 8 bytes", false, [](TestSerial& s, const std::string& d) { s.Open(d.c_str(), 8, 4096); }},
        {"no input queue", false, [](TestSerial& s, const std::string& d) { s.Open(d.c_str(), 0, 4096); }},
        {"no output queue", false, [](TestSerial& s, const std::string& d) { s.Open(d.c_str(), 4096, 0); }},
        {"unknown handshaking", true, [](TestSerial& s, const std::string&) { s.SetHandshaking(3); }},
        {"unknown read time-out mode", true, [](TestSerial& s, const std::string&) { s.SetReadTimeoutMode(2); }},
        {"overlapped write without a count", true,
         [](TestSerial& s, const std::string&) {
             // With a count, an overlapped port answers a caller's structure with an error code,
             // so the program stops here only if the check comes before that refusal.
             OVERLAPPED ov{};
             s.Write("x", nullptr, &ov, 100);
         }},
        {"overlapped read without a count", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             char c;
             s.Read(&c, 1, nullptr, &ov, 100);
         }},
        {"write with an operation still pending", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             // This value marks the structure as still in use; the zero left by the initializer
             // would not.
             ov.Internal = 0x103;
             DWORD n;
             s.Write("x", &n, &ov, 100);
         }},
        {"event wait with an operation still pending", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             ov.Internal = 0x103;
             s.WaitEvent(&ov, 100);
         }},
    };

    PtyPeer peer;
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.obligation);
        // The block runs in the child only, so each case has a new port. A failed Open aborts too,
        // but without the expected source name in the output, so it cannot pass for a working
        // check.
        EXPECT_DEATH(
            {
                TestSerial serial;
                if (c.overlapped && serial.Open(peer.Path().c_str(), 0, 0, true) != 0)
                    std::abort();
                c.call(serial, peer.Path());
            },
            "Serial/Serial");
    }
}

TEST(SerialChecks, InvalidModesAreRefusedWithoutChecks)
{
    if (kChecks)
        GTEST_SKIP() << "debug checks stop the program here";
    PtyPeer peer;
    CSerial serial;
    ASSERT_EQ(serial.Open(peer.Path().c_str()), 0u);
    // A valid mode goes in first, so that the getter can show the refused 3 left it at 2.
    ASSERT_EQ(serial.SetHandshaking(2), 0u);
    EXPECT_EQ(serial.SetHandshaking(3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(serial.GetHandshaking(), 2);
    EXPECT_EQ(serial.SetReadTimeoutMode(-1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(serial.GetLastError(), ERROR_INVALID_PARAMETER);
}
