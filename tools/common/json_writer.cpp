/*
 * Builds an indented JSON document by appending to one string. Values and opening brackets go
 * through Raw and Prefix, which place commas, line breaks and keys according to first_, the stack
 * of open levels. Each Begin call pushes a level and the matching End call pops it, so the two
 * must be paired.
 */
#include "common/json_writer.h"

#include <cmath>
#include <cstdio>

namespace movra::tools {

std::string JsonWriter::Quote(const std::string& text) {
    std::string q = "\"";
    // Unsigned, so that bytes from 0x80 up don't compare as negative below; they pass through
    // unchanged, which keeps UTF-8 text intact.
    for (unsigned char c : text) {
        switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                q += esc;
            } else {
                q += static_cast<char>(c);
            }
        }
    }
    return q + "\"";
}

void JsonWriter::Prefix(const char* key) {
    // Inside two open levels an entry starts on a new line after 4 spaces; the outermost value
    // gets no separator. Array elements pass a null key.
    if (!first_.empty()) {
        if (!first_.back()) out_ += ",";
        first_.back() = false;
        out_ += "\n";
        out_.append(2 * first_.size(), ' ');
    }
    if (key != nullptr) out_ += Quote(key) + ": ";
}

void JsonWriter::Raw(const char* key, const std::string& text) {
    Prefix(key);
    out_ += text;
}

void JsonWriter::BeginObject(const char* key) {
    // Written before the push, so the bracket is indented and separated as an entry of the parent
    // level.
    Raw(key, "{");
    first_.push_back(true);
}

void JsonWriter::BeginArray(const char* key) {
    Raw(key, "[");
    first_.push_back(true);
}

void JsonWriter::EndObject() {
    const bool empty = first_.back();
    first_.pop_back();
    // A level with no entries closes on the same line, as {}.
    if (!empty) {
        out_ += "\n";
        out_.append(2 * first_.size(), ' ');
    }
    out_ += "}";
    if (first_.empty()) out_ += "\n";
}

void JsonWriter::EndArray() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        out_ += "\n";
        out_.append(2 * first_.size(), ' ');
    }
    out_ += "]";
    if (first_.empty()) out_ += "\n";
}

void JsonWriter::Value(const char* key, const std::string& text) { Raw(key, Quote(text)); }

void JsonWriter::Value(const char* key, uint64_t number) { Raw(key, std::to_string(number)); }

void JsonWriter::Value(const char* key, int64_t number) { Raw(key, std::to_string(number)); }

void JsonWriter::Value(const char* key, double number, int decimals) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(number)) {
        Raw(key, "null");
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    Raw(key, text);
}

void JsonWriter::Bool(const char* key, bool value) { Raw(key, value ? "true" : "false"); }

void JsonWriter::Null(const char* key) { Raw(key, "null"); }

}  // namespace movra::tools
