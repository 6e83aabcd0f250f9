// Command-line conventions shared by the movra tools: "--opt value" and
// "--opt=value", "--" ends the options, -h/--help and --version everywhere,
// one wording for usage errors ("PROGRAM: MESSAGE (try --help)", status 1).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef MOVRA_VERSION
#define MOVRA_VERSION "unknown"
#endif

namespace movra::tools {

class CommandLine {
public:
    CommandLine(const char* program, const char* usage, int argc, char** argv)
        : program_(program), usage_(usage), argc_(argc), argv_(argv) {}

    // Steps to the next argument; false when none is left. Answers -h,
    // --help and --version itself (and exits).
    bool Next() {
        if (++at_ >= argc_) return false;
        arg_ = argv_[at_];
        inline_ = false;
        option_ = !endOfOptions_ && arg_.size() > 1 && arg_[0] == '-';
        if (option_ && arg_ == "--") {
            endOfOptions_ = true;
            return Next();
        }
        name_ = arg_;
        if (option_ && arg_.rfind("--", 0) == 0) {
            const size_t eq = arg_.find('=');
            if (eq != std::string::npos) {
                name_ = arg_.substr(0, eq);
                value_ = arg_.substr(eq + 1);
                inline_ = true;
            }
        }
        if (option_ && (name_ == "-h" || name_ == "--help")) {
            std::fputs(usage_, stdout);
            std::exit(0);
        }
        if (option_ && name_ == "--version") {
            std::printf("%s %s\n", program_, MOVRA_VERSION);
            std::exit(0);
        }
        return true;
    }

    // The current argument is an option (not an operand, not after "--").
    bool IsOption() const { return option_; }
    // The option's name, without "=value"; for an operand the operand.
    const std::string& Name() const { return name_; }
    const std::string& Operand() const { return arg_; }

    // The option's value: after "=", else the next argument.
    std::string Value(const char* what) {
        if (inline_) return value_;
        if (at_ + 1 >= argc_) Fail(name_ + " needs " + what);
        return argv_[++at_];
    }
    // A value only when one follows the option as "=value", or when the
    // next argument passes accept (and is not the last one: that is the file).
    template <typename Accept>
    bool OptionalValue(std::string& out, Accept accept) {
        if (inline_) {
            out = value_;
            return true;
        }
        if (at_ + 2 < argc_ && accept(argv_[at_ + 1])) {
            out = argv_[++at_];
            return true;
        }
        return false;
    }
    // For options without a value: refuses "--flag=value".
    void Flag() const {
        if (inline_) Fail(name_ + " takes no value");
    }
    [[noreturn]] void Unknown() const { Fail("unknown option " + name_); }
    // A usage error: the program, the message and where to look.
    [[noreturn]] void Fail(const std::string& message) const {
        std::fprintf(stderr, "%s: %s (try --help)\n", program_, message.c_str());
        std::exit(1);
    }

private:
    const char* program_;
    const char* usage_;
    int argc_;
    char** argv_;
    int at_ = 0;
    std::string arg_, name_, value_;
    bool option_ = false, inline_ = false, endOfOptions_ = false;
};

}  // namespace movra::tools
