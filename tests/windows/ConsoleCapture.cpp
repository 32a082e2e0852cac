// vetra-console-capture: runs a program with a console screen buffer as its
// standard output and error, then writes what that buffer shows, as UTF-8
// text, to a file. scripts/windows-check uses it to see the tools' output as a
// console user would: characters the console decoded, control sequences it
// did not act on.
//
//   vetra-console-capture OUTFILE PROGRAM [ARGUMENTS...]
//
// Must itself run in a console (under Wine: started from a terminal). The exit
// code is the program's; 125 when the capture itself fails.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = 125;
constexpr SHORT kColumns = 160;
constexpr SHORT kRows = 400;

int Fail(const char* what)
{
    std::fprintf(stderr, "vetra-console-capture: %s (error %lu)\n", what, GetLastError());
    return kFailed;
}

// One argument quoted for CommandLineToArgvW and the C runtime.
std::wstring Quote(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vetra-console-capture OUTFILE PROGRAM [ARGUMENTS...]\n");
        return kFailed;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                              CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return Fail("no console screen buffer (run it in a console)");
    SetConsoleScreenBufferSize(screen, COORD{kColumns, kRows});

    std::wstring commandLine;
    for (int i = 2; i < argc; ++i)
        commandLine += (i > 2 ? L" " : L"") + Quote(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return Fail("cannot start the program");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = kFailed;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return Fail("cannot read the screen buffer");
    std::string text;
    const SHORT width = info.dwSize.X;
    std::vector<wchar_t> row(static_cast<std::size_t>(width));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(width), COORD{0, y},
                                         &read))
            return Fail("cannot read the screen buffer");
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += Utf8(line) + "\n";
    }
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0)
        return Fail("cannot write the output file");
    return static_cast<int>(exitCode);
}
