// A small streaming JSON writer: objects, arrays, numbers, strings, truth
// values, indented two spaces per level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movra::tools {

class JsonWriter {
public:
    void BeginObject(const char* key = nullptr);
    void EndObject();
    void BeginArray(const char* key = nullptr);
    void EndArray();
    void Value(const char* key, const std::string& text);
    void Value(const char* key, const char* text) { Value(key, std::string(text)); }
    void Value(const char* key, uint64_t number);
    void Value(const char* key, uint32_t number) { Value(key, uint64_t{number}); }
    void Value(const char* key, int64_t number);
    void Value(const char* key, int32_t number) { Value(key, int64_t{number}); }
    void Value(const char* key, double number, int decimals);
    void Bool(const char* key, bool value);
    void Null(const char* key);

    // The document, ending with a newline once the outermost value is closed.
    const std::string& Text() const { return out_; }

    static std::string Quote(const std::string& text);

private:
    void Prefix(const char* key);
    void Raw(const char* key, const std::string& text);

    std::string out_;
    std::vector<bool> first_;  // per open level: nothing written in it yet
};

}  // namespace movra::tools
