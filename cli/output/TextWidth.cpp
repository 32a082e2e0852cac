/*
 * Measures, shortens and wraps UTF-8 text by characters while cutting it by bytes. A character is
 * recognised by its first byte, the one that is not a continuation byte, so a cut falls between
 * sequences. No state is kept between calls: FitWords turns character positions into byte offsets,
 * and WrapWords rebuilds its lines from the words, so runs of spaces shrink to one.
 */
#include "cli/output/TextWidth.h"

#include <algorithm>

namespace vetra::cli {

namespace {

constexpr const char* kShortened = "...";

bool Continues(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The bytes of text's first `characters` characters.
std::size_t BytesOf(const std::string& text, std::size_t characters)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Continues(static_cast<unsigned char>(text[i])))
            continue;
        // For "éa" and one character, é raises seen to 1, its second byte is skipped, and the a
        // returns offset 2.
        if (seen++ == characters)
            return i;
    }
    return text.size();
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

} // namespace

std::size_t CharacterCount(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += Continues(static_cast<unsigned char>(c)) ? 0 : 1;
    return count;
}

std::string FitWords(const std::string& text, std::size_t width)
{
    if (CharacterCount(text) <= width)
        return text;
    const std::size_t room = width > 3 ? width - 3 : 0;
    // The extra character keeps a word that ends exactly at room: "read the chip" at width 11 has
    // room 8, head is "read the " and the result "read the...".
    const std::string head = text.substr(0, BytesOf(text, room + 1));
    const std::size_t space = head.rfind(' ');
    if (space == std::string::npos || space == 0)
        return text.substr(0, BytesOf(text, width));
    std::string shortened = head.substr(0, space);
    while (!shortened.empty() && (shortened.back() == ' ' || shortened.back() == ',' || shortened.back() == ';'))
        shortened.pop_back();
    return shortened + kShortened;
}

std::vector<std::string> WrapWords(const std::string& text, std::size_t width)
{
    if (width == 0)
        return {text};
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& word : Words(text)) {
        if (!line.empty() && CharacterCount(line) + 1 + CharacterCount(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text, or only spaces, still gives one empty line.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

} // namespace vetra::cli
