// Standard output on Linux: a terminal is a terminal unless TERM says "dumb".
#include "cli/platform/Console.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vetra::cli {

namespace {

OutputKind KindOf(int descriptor)
{
    const char* term = std::getenv("TERM");
    const bool dumb = term && std::strcmp(term, "dumb") == 0;
    return ::isatty(descriptor) && !dumb ? OutputKind::Terminal : OutputKind::File;
}

} // namespace

OutputKind PrepareStandardOutput()
{
    // A reader that goes away (`| head -1`) must not end the flash work in
    // the middle: without SIGPIPE a write to the closed pipe fails, the
    // stream drops the rest of the text, and the run goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
    return KindOf(STDOUT_FILENO);
}

OutputKind StandardErrorKind()
{
    return KindOf(STDERR_FILENO);
}

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

bool TextIsUtf8()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string charset = value;
        for (char& c : charset)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return charset.find("utf-8") != std::string::npos || charset.find("utf8") != std::string::npos;
    }
    return false;
}

int TerminalColumns(bool ofStandardError)
{
    struct winsize size{};
    const int descriptor = ofStandardError ? STDERR_FILENO : STDOUT_FILENO;
    return ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace vetra::cli
