// Standard output and error on a Windows console.
//
// A stream that goes to a console gets a buffer that converts the UTF-8 text
// to UTF-16 and writes it with WriteConsoleW: the console shows an em dash as
// an em dash whatever its code page, and the console's code page is left as
// the user had it. (The C runtime's own console writes convert bytes one by
// one under some runtimes, which garbles multi-byte characters.)
//
// Virtual-terminal processing is switched on for standard output and used only
// when the console acts on it: a hidden screen buffer is asked to erase to the
// end of the line, and the sequence counts as understood when the cursor did
// not move over it. Consoles that refuse the mode, or accept it and print the
// sequence as text, get a progress bar redrawn with a carriage return and
// spaces. The original mode is restored when the program ends.
#ifdef _WIN32

#include "cli/platform/Console.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vetra::cli {

namespace {

// Bytes at the start of text that form whole UTF-8 sequences; an incomplete
// sequence at the end waits for the rest. Invalid bytes count as whole (the
// conversion replaces them).
std::size_t WholeSequences(const std::string& text)
{
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // continuation byte: look further back
        const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

// Unbuffered like the C runtime's console output: every write reaches the
// console at once.
class ConsoleBuffer : public std::streambuf
{
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return Flush() ? traits_type::not_eof(c) : traits_type::eof();
        pending_ += traits_type::to_char_type(c);
        return Flush() ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending_.append(text, static_cast<std::size_t>(count));
        return Flush() ? count : 0;
    }

    int sync() override { return Flush() ? 0 : -1; }

private:
    bool Flush()
    {
        const std::size_t whole = WholeSequences(pending_);
        if (whole == 0)
            return true;
        const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole),
                                              nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(), units);
        pending_.erase(0, whole);
        const wchar_t* next = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(console_, next, left, &written, nullptr) || written == 0)
                return false;
            next += written;
            left -= written;
        }
        return true;
    }

    HANDLE console_;
    std::string pending_;
};

HANDLE ConsoleHandle(DWORD which, DWORD& mode)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// Whether this console erases to the end of the line on ESC [ K, tried on a
// screen buffer of its own that is never shown.
bool ConsoleActsOnEscapes()
{
    HANDLE probe = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    bool acts = GetConsoleMode(probe, &mode) &&
                SetConsoleMode(probe, mode | ENABLE_PROCESSED_OUTPUT |
                                          ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    if (acts) {
        DWORD written = 0;
        CONSOLE_SCREEN_BUFFER_INFO info{};
        acts = WriteConsoleW(probe, L"x\x1b[K", 4, &written, nullptr) &&
               GetConsoleScreenBufferInfo(probe, &info) && info.dwCursorPosition.X == 1;
    }
    CloseHandle(probe);
    return acts;
}

HANDLE g_modeHandle = nullptr;
DWORD g_savedMode = 0;

void RestoreConsoleMode()
{
    std::cout.flush();
    SetConsoleMode(g_modeHandle, g_savedMode);
}

} // namespace

OutputKind PrepareStandardOutput()
{
    // The buffers live as long as the process: the streams flush into them
    // during static destruction.
    DWORD errMode = 0;
    if (HANDLE err = ConsoleHandle(STD_ERROR_HANDLE, errMode))
        std::cerr.rdbuf(new ConsoleBuffer(err));
    DWORD outMode = 0;
    HANDLE out = ConsoleHandle(STD_OUTPUT_HANDLE, outMode);
    if (!out)
        return OutputKind::File;
    std::cout.rdbuf(new ConsoleBuffer(out));

    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0)
        return OutputKind::File;
    if ((outMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        if (!ConsoleActsOnEscapes() ||
            !SetConsoleMode(out, outMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            return OutputKind::PlainConsole;
        g_modeHandle = out;
        g_savedMode = outMode;
        std::atexit(RestoreConsoleMode);
        return OutputKind::Terminal;
    }
    return ConsoleActsOnEscapes() ? OutputKind::Terminal : OutputKind::PlainConsole;
}

OutputKind StandardErrorKind()
{
    // Standard error keeps the console's own mode: the bar pads instead of erasing.
    DWORD mode = 0;
    if (!ConsoleHandle(STD_ERROR_HANDLE, mode))
        return OutputKind::File;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0)
        return OutputKind::File;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? OutputKind::Terminal : OutputKind::PlainConsole;
}

bool StandardInputIsTerminal()
{
    DWORD mode = 0;
    return ConsoleHandle(STD_INPUT_HANDLE, mode) != nullptr;
}

bool TextIsUtf8()
{
    return true;
}

int TerminalColumns(bool ofStandardError)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(ofStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace vetra::cli

#endif // _WIN32
