// Standard output and error as the user sees them.
//
// The tool's text is UTF-8. On a Windows console it is written as Unicode
// (WriteConsoleW), so the console shows it whatever its code page is; the
// erase-to-end-of-line sequence of the progress bar is used only where the
// terminal acts on it.
#pragma once

namespace vetra::cli {

// The sequence that erases the rest of the line on a terminal that acts on it.
constexpr const char* kEraseToLineEnd = "\x1b[K";

enum class OutputKind
{
    File,          // not a terminal (a file, a pipe), or TERM=dumb
    Terminal,      // a terminal that acts on ESC [ K after a carriage return
    PlainConsole,  // a console that moves back on '\r' and prints escapes as text
};

// Prepares std::cout and std::cerr for where they go and says what standard
// output is. Call once, before anything is printed. From then on a standard
// output or error whose reader has gone only loses the text written to it:
// it never ends the process.
OutputKind PrepareStandardOutput();

// What standard error is, for progress that goes there while standard
// output carries data. Call after PrepareStandardOutput.
OutputKind StandardErrorKind();

// True when standard input is a terminal (a console), where nobody pipes an image in.
bool StandardInputIsTerminal();

// Whether the user's text is UTF-8: on Linux, what the first of LC_ALL,
// LC_CTYPE and LANG that is set names (none: not UTF-8); a Windows console
// is always written as Unicode.
bool TextIsUtf8();

// Columns of the terminal or console standard output (or standard error)
// shows on, as it is now, or 0 when it is none or does not say.
int TerminalColumns(bool ofStandardError = false);

} // namespace vetra::cli
