// Standard output on Linux: a terminal is a terminal unless TERM says "dumb".
#include "cli/Console.h"

#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vetra::cli {

OutputKind PrepareStandardOutput()
{
    const char* term = std::getenv("TERM");
    const bool dumb = term && std::strcmp(term, "dumb") == 0;
    return ::isatty(STDOUT_FILENO) && !dumb ? OutputKind::Terminal : OutputKind::File;
}

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

int TerminalColumns()
{
    struct winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace vetra::cli
