// movra-info FILE [--json]: what a Movra file holds and how the decoder
// would buffer it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cli.h"
#include "common/file_info.h"

namespace {

const char kUsage[] =
    "usage: movra-info FILE [--json]\n"
    "Shows how long a Movra video plays, its picture size and frame rate and\n"
    "its sound, then the header, the frame tables and tree block, the\n"
    "decoder's open-time statistics and buffering, and the audio tracks.\n"
    "A file that does not open still shows the header it starts with.\n"
    "  --json      print the report as one JSON object\n"
    "  -h, --help  show this text\n"
    "  --version   show the program's version\n";

// Returns the exit status 1, so main can print the reason and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "movra-info: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::string path;
    // Kept apart from path so that an empty operand still counts as the one file given.
    bool havePath = false;
    movra::tools::CommandLine cl("movra-info", kUsage, argc, argv);
    while (cl.Next()) {
        if (!cl.IsOption()) {
            if (havePath) cl.Fail("more than one file given");
            path = cl.Operand();
            havePath = true;
        } else if (cl.Name() == "--json") {
            cl.Flag();
            json = true;
        } else {
            cl.Unknown();
        }
    }
    if (!havePath) cl.Fail("no file given");

    movra::tools::FileInfo info;
    std::string error;
    if (!movra::tools::GatherFileInfo(path, info, error)) {
        // What could be read comes first, then why the rest could not.
        const bool haveHeader = info.probe.fileSize >= MVR_HEADER_SIZE &&
                                std::memcmp(info.probe.header.magic, "MVR2", 4) == 0;
        // With --json nothing goes to standard output on failure, so a reader expecting an object
        // does not get header text instead.
        if (haveHeader && !json) {
            std::fputs(movra::tools::FormatHeaderText(info).c_str(), stdout);
            // Standard output is buffered when it goes to a file or pipe, while standard error is
            // not; without the flush the error could come out ahead of the header.
            std::fflush(stdout);
        }
        return Fail(path + ": " + error);
    }
    const std::string report = json ? movra::tools::FormatInfoJson(info) : movra::tools::FormatInfoText(info);
    // fputs may only fill the buffer, so a full disk can first show up in fflush. Without both
    // checks a cut-off report could still end with status 0.
    if (std::fputs(report.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return Fail(std::string("cannot write standard output: ") + std::strerror(errno));
    return 0;
}
