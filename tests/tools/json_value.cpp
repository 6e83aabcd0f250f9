/*
 * Reads one JSON text by recursive descent into a tree of JsonValue and provides the lookups into
 * that tree. ParseJson empties the result and hands it to a Parser, whose Document reads a single
 * value and then insists on the end of the text. Value looks at the next character to choose a
 * reader and calls itself for nested values. The readers share the position pos_, which moves only
 * forward, and error_, which keeps the first failure; a false return passes straight up to
 * Document, which adds the offset.
 */
#include "json_value.h"

#include <cctype>
#include <cstdlib>

namespace movra::testing_tools {
namespace {

// What lookups return when there is nothing to find. It lives as long as the program, so a
// reference to it stays valid, and since it is neither object nor array, a chain such as
// v["a"]["b"] just yields it again.
const JsonValue kNull;

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    bool Document(JsonValue& v, std::string& error) {
        Space();
        if (!Value(v, 0)) {
            error = error_ + " at offset " + std::to_string(pos_);
            return false;
        }
        Space();
        // For "{} {}" the value ends at offset 2, the blank is skipped, and the error names offset
        // 3.
        if (pos_ != s_.size()) {
            error = "text after the value at offset " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    // Keeps the first message and returns false, so that a caller can report and leave in one
    // statement.
    bool Fail(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    void Space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool Literal(const char* word) {
        const std::string w = word;
        // compare shortens the range at the end of the text, so a cut-off word such as "tru" is a
        // mismatch and not a read past the end.
        if (s_.compare(pos_, w.size(), w) != 0) return Fail("unknown word");
        pos_ += w.size();
        return true;
    }
    bool Digits() {
        const size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
    // Value calls this only with pos_ on a minus sign or a digit, so the first character can be
    // read without a range check.
    bool Number(JsonValue& v) {
        const size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        // A leading zero must stand alone. In "01" the number ends after the 0, and the 1 is left
        // for the caller to refuse.
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (!Digits()) {
            return Fail("bad number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!Digits()) return Fail("bad fraction");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!Digits()) return Fail("bad exponent");
        }
        v.kind = JsonValue::Kind::Number;
        // strtod sees only the slice that passed the grammar above, so forms it would accept by
        // itself, such as hexadecimal or "inf", cannot get in.
        v.number = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
        return true;
    }
    // Expects pos_ on the opening quote and appends to out, which must therefore be empty on
    // entry.
    bool String(std::string& out) {
        ++pos_;  // opening quote
        while (pos_ < s_.size()) {
            // Unsigned, because bytes from 0x80 up could be negative as plain char and be taken
            // for control characters. UTF-8 bytes are copied unchanged.
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return Fail("control character in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) break;
            const char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
                // The digits are checked first because strtol would also accept blanks, a sign or
                // a "0x" prefix.
                for (int i = 0; i < 4; ++i)
                    if (!std::isxdigit(static_cast<unsigned char>(s_[pos_ + i]))) return Fail("bad \\u escape");
                const long code = std::strtol(s_.substr(pos_, 4).c_str(), nullptr, 16);
                pos_ += 4;
                // Only ASCII codes are decoded; any other escape becomes one '?', so a surrogate
                // pair gives two.
                out += code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default: return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }
    bool Value(JsonValue& v, int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0.
        if (depth > 64) return Fail("nested too deeply");
        if (pos_ >= s_.size()) return Fail("value expected");
        const char c = s_[pos_];
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++pos_;
            Space();
            // The empty object is handled before the loop, because the loop demands a member name.
            // That is also what refuses the trailing comma in {"a":1,}.
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            for (;;) {
                Space();
                if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("member name expected");
                std::string key;
                if (!String(key)) return false;
                // Has to come before members[key] below, which creates the entry.
                if (v.members.count(key) != 0) return Fail("duplicate member name");
                Space();
                if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("':' expected");
                ++pos_;
                Space();
                if (!Value(v.members[key], depth + 1)) return false;
                Space();
                if (pos_ < s_.size() && s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (pos_ < s_.size() && s_[pos_] == '}') {
                    ++pos_;
                    return true;
                }
                return Fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++pos_;
            Space();
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            for (;;) {
                Space();
                // The element is added first and filled in place. Nested calls grow only its own
                // containers, so the reference to it stays valid.
                v.items.emplace_back();
                if (!Value(v.items.back(), depth + 1)) return false;
                Space();
                if (pos_ < s_.size() && s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (pos_ < s_.size() && s_[pos_] == ']') {
                    ++pos_;
                    return true;
                }
                return Fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return String(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        // Needs no kind assignment, since a fresh value is already null.
        if (c == 'n') return Literal("null");
        if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
        return Fail("value expected");
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& s_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    if (kind != Kind::Object) return kNull;
    const auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
    return kind == Kind::Array && index < items.size() ? items[index] : kNull;
}

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
    // Without this, a reused value would keep old members, which would then count as duplicates,
    // and old text, to which String would append.
    value = JsonValue{};
    Parser parser(text);
    return parser.Document(value, error);
}

}  // namespace movra::testing_tools
