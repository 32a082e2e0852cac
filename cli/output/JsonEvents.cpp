/*
 * Builds JSON text as a growing string. A JsonEvent starts with an open brace, and its Add
 * overloads turn a value into JSON text and hand it to AddRaw, which appends it with its key. The
 * closing brace is added by Text() to a copy, so fields can still be added after a call to it.
 */
#include "cli/output/JsonEvents.h"

#include <cmath>
#include <cstdio>

namespace vetra::cli {

std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                quoted += escaped;
            } else {
                quoted += c;  // UTF-8 passes as it is
            }
        }
    }
    return quoted + "\"";
}

JsonEvent::JsonEvent(const std::string& event)
    : text_("{\"v\":" + std::to_string(kJsonSchemaVersion) + ",\"event\":" + JsonString(event))
{
}

JsonEvent& JsonEvent::AddRaw(const std::string& key, const std::string& value)
{
    // A text of one character is the bare brace of Object(), whose first field takes no comma.
    // Keys are not checked for duplicates.
    text_ += (text_.size() > 1 ? "," : "") + JsonString(key) + ":" + value;
    return *this;
}

JsonEvent& JsonEvent::Add(const std::string& key, const std::string& value)
{
    return AddRaw(key, JsonString(value));
}

// Without this overload a string literal would pick the bool one, as pointer to bool is a standard
// conversion and std::string is not.
JsonEvent& JsonEvent::Add(const std::string& key, const char* value)
{
    return AddRaw(key, JsonString(value));
}

JsonEvent& JsonEvent::Add(const std::string& key, std::int64_t value)
{
    return AddRaw(key, std::to_string(value));
}

JsonEvent& JsonEvent::Add(const std::string& key, bool value)
{
    return AddRaw(key, value ? "true" : "false");
}

JsonEvent& JsonEvent::Add(const std::string& key, double value)
{
    // JSON has no infinity or NaN.
    if (!std::isfinite(value))
        return AddRaw(key, "null");
    char number[48];
    std::snprintf(number, sizeof number, "%.3f", value);
    return AddRaw(key, number);
}

} // namespace vetra::cli
