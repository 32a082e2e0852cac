/*
 * Turns an errno value into a phrase for mid-sentence use: fixed wording for a missing file or
 * refused access, otherwise the standard library's message with its first letter lowered.
 */
#include "cli/platform/ErrnoWords.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace vetra::cli {

std::string ErrnoWords(int code)
{
    if (code == ENOENT)
        return "no such file";
    if (code == EACCES || code == EPERM)
        return "permission denied";
    std::string text = std::generic_category().message(code);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace vetra::cli
