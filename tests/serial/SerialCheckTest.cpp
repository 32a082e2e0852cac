// Debug checks on the caller's obligations: where they are compiled in, a
// broken obligation stops the program naming the condition and the class;
// without them the invalid modes are refused with 87.

#include "SerialTestSupport.h"

#include <functional>
#include <string>

using namespace vetra::test;

#if !defined(NDEBUG) || defined(VETRA_SERIAL_CHECKS)
constexpr bool kChecks = true;
#else
constexpr bool kChecks = false;
#endif

namespace {

struct CheckCase
{
    const char* condition;  // as the check reports it
    bool overlapped;        // open the port for overlapped I/O first
    std::function<void(TestSerial&, const std::string& device)> call;
};

std::string Quoted(const char* text)
{
    // The condition as a regular expression matching it literally.
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (std::string("()[]{}.*+?^$|\\").find(*p) != std::string::npos)
            out += '\\';
        out += *p;
    }
    return out;
}

} // namespace

TEST(SerialChecks, BrokenObligationsStopWithTheConditionAndTheSource)
{
    if (!kChecks)
        GTEST_SKIP() << "debug checks are not compiled into this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    static const CheckCase cases[] = {
        {"m_hevtOverlapped == 0", false,
         [](TestSerial& s, const std::string& d) {
             static int leftover;
             s.m_hevtOverlapped = &leftover;
             s.Open(d.c_str());
         }},
        {"dwInQueue >= 16", false, [](TestSerial& s, const std::string& d) { s.Open(d.c_str(), 8, 4096); }},
        {"dwInQueue >= 16", false, [](TestSerial& s, const std::string& d) { s.Open(d.c_str(), 0, 4096); }},
        {"dwOutQueue >= 16", false, [](TestSerial& s, const std::string& d) { s.Open(d.c_str(), 4096, 0); }},
        {"false", true, [](TestSerial& s, const std::string&) { s.SetHandshaking(3); }},
        {"false", true, [](TestSerial& s, const std::string&) { s.SetReadTimeoutMode(2); }},
        {"!lpOverlapped || pdwWritten", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             s.Write("x", nullptr, &ov, 100);
         }},
        {"!lpOverlapped || pdwRead", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             char c;
             s.Read(&c, 1, nullptr, &ov, 100);
         }},
        {"!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103)", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             ov.Internal = 0x103;
             DWORD n;
             s.Write("x", &n, &ov, 100);
         }},
        {"!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103)", true,
         [](TestSerial& s, const std::string&) {
             OVERLAPPED ov{};
             ov.Internal = 0x103;
             s.WaitEvent(&ov, 100);
         }},
    };

    PtyPeer peer;
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_DEATH(
            {
                TestSerial serial;
                if (c.overlapped && serial.Open(peer.path().c_str(), 0, 0, true) != 0)
                    std::abort();
                c.call(serial, peer.path());
            },
            "Serial/Serial.*" + Quoted(c.condition));
    }
}

TEST(SerialChecks, InvalidModesAreRefusedWithoutChecks)
{
    if (kChecks)
        GTEST_SKIP() << "debug checks stop the program here";
    PtyPeer peer;
    CSerial serial;
    ASSERT_EQ(serial.Open(peer.path().c_str()), 0u);
    ASSERT_EQ(serial.SetHandshaking(2), 0u);
    EXPECT_EQ(serial.SetHandshaking(3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(serial.GetHandshaking(), 2);
    EXPECT_EQ(serial.SetReadTimeoutMode(-1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(serial.GetLastError(), ERROR_INVALID_PARAMETER);
}
