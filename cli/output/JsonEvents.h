// --json: one JSON object per line on standard output for every event of a
// run, for scripts. Every object has "v" (the schema version), "event" and,
// for the events of a board, "port" (the -p argument, or the device found);
// the README documents the events and their fields. Add fields freely;
// renaming or removing one, or changing its meaning, raises the version.
#pragma once

#include <cstdint>
#include <string>

namespace vetra::cli {

constexpr int kJsonSchemaVersion = 1;

// text as a JSON string, quotes included; text is UTF-8.
std::string JsonString(const std::string& text);

// One event object, built field by field: JsonEvent("result").Add("ok", true).Text().
class JsonEvent
{
public:
    explicit JsonEvent(const std::string& event);
    // An object of fields only (no version, no event), to nest in an event.
    static JsonEvent Object() { return JsonEvent(); }

    JsonEvent& Add(const std::string& key, const std::string& value);
    JsonEvent& Add(const std::string& key, const char* value);
    JsonEvent& Add(const std::string& key, std::int64_t value);
    JsonEvent& Add(const std::string& key, int value) { return Add(key, std::int64_t{value}); }
    JsonEvent& Add(const std::string& key, bool value);
    JsonEvent& Add(const std::string& key, double value);  // 3 decimals
    // value is JSON already (an object built by the caller).
    JsonEvent& AddRaw(const std::string& key, const std::string& value);

    // The object, without a line end.
    std::string Text() const { return text_ + "}"; }

private:
    JsonEvent() : text_("{") {}

    std::string text_;
};

} // namespace vetra::cli
