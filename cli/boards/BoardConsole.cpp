#include "cli/boards/BoardConsole.h"

#include <cstdio>

namespace vetra::cli {

const char* OutcomeWord(BoardResult::Outcome outcome)
{
    switch (outcome) {
    case BoardResult::Outcome::Ok:
        return "ok";
    case BoardResult::Outcome::Stopped:
        return "stopped";
    case BoardResult::Outcome::Failed:
        break;
    }
    return "failed";
}

std::string Duration(double seconds)
{
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        const long total = static_cast<long>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

} // namespace vetra::cli
