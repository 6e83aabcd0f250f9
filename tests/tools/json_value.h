// A strict JSON reader for checking the tools' output: rejects anything
// outside the grammar (trailing commas, bare words, duplicate keys,
// unescaped control characters, trailing text).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace movra::testing_tools {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Member lookup; a null value when absent or not an object.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](size_t index) const;
    bool Has(const std::string& key) const { return kind == Kind::Object && members.count(key) != 0; }
};

// On a syntax error returns false and says where in error.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);

}  // namespace movra::testing_tools
