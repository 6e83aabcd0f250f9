// movra-info FILE [--json]: what a Movra file holds and how the decoder
// would buffer it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_info.h"

namespace {

const char kUsage[] =
    "usage: movra-info FILE [--json]\n"
    "Shows the header of a Movra video, its frame tables and tree block, the\n"
    "decoder's open-time statistics and buffering, and its audio tracks.\n"
    "  --json   print the report as one JSON object\n"
    "  --help   show this text\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "movra-info: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::string path;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option " + arg + " (try --help)");
        } else if (havePath) {
            return Fail("more than one file given (try --help)");
        } else {
            path = arg;
            havePath = true;
        }
    }
    if (!havePath) return Fail("no file given (try --help)");

    movra::tools::FileInfo info;
    std::string error;
    if (!movra::tools::GatherFileInfo(path, info, error)) return Fail(path + ": " + error);
    const std::string report = json ? movra::tools::FormatInfoJson(info) : movra::tools::FormatInfoText(info);
    if (std::fputs(report.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return Fail(std::string("cannot write standard output: ") + std::strerror(errno));
    return 0;
}
