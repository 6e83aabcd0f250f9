// movra-thumbnailer: a PNG thumbnail of a Movra file, for file managers.
#include <cstdio>
#include <string>

#include "common/cli.h"
#include "thumbnail.h"

namespace {

const char kUsage[] =
    "usage: movra-thumbnailer [-s SIZE] INPUT OUTPUT\n"
    "Writes OUTPUT, a PNG of a representative frame of the Movra file INPUT (a path\n"
    "or a file:// URI), at most SIZE pixels on its long side (default 256), with\n"
    "the freedesktop thumbnail keys.\n"
    "  -s, --size SIZE  the long side in pixels (1 to 4096)\n"
    "  -h, --help       this text\n"
    "  --version        the version\n";

}  // namespace

// Three calls run in a fixed order: ResolveInput fills source, Choose decodes and scales into
// chosen, and WriteThumbnail needs both. The output path is not touched until a picture exists, so
// an input that fails leaves an earlier thumbnail as it was. A failure in any of the three gives
// exit status 1.
int main(int argc, char** argv) {
    movra::tools::CommandLine cli("movra-thumbnailer", kUsage, argc, argv);
    uint32_t size = 256;
    std::string input, output;
    int operands = 0;
    while (cli.Next()) {
        if (cli.IsOption()) {
            if (cli.Name() == "-s" || cli.Name() == "--size") {
                const std::string v = cli.Value("a size in pixels");
                char* end = nullptr;
                const unsigned long n = std::strtoul(v.c_str(), &end, 10);
                // strtoul stops at the first character it cannot use, so testing *end rejects
                // "12px". A number too large for unsigned long comes back as ULONG_MAX, which the
                // upper limit rejects.
                if (v.empty() || *end != '\0' || n < 1 || n > 4096) cli.Fail("the size must be 1 to 4096, not " + v);
                size = static_cast<uint32_t>(n);
            } else {
                cli.Fail("unknown option " + cli.Name());
            }
        } else if (operands == 0) {
            input = cli.Operand();
            ++operands;
        } else if (operands == 1) {
            output = cli.Operand();
            ++operands;
        } else {
            cli.Fail("too many arguments");
        }
    }
    if (operands < 2) cli.Fail("needs INPUT and OUTPUT");

    movra::thumbnail::Source source;
    movra::thumbnail::Chosen chosen;
    std::string error;
    // The || stops at the first failure, so Choose only sees a source that was filled in, and
    // error holds the phrase of the step that failed.
    if (!movra::thumbnail::ResolveInput(input, source, error) ||
        !movra::thumbnail::Choose(source, size, movra::thumbnail::Limits{}, chosen, error)) {
        std::fprintf(stderr, "movra-thumbnailer: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    if (!movra::thumbnail::WriteThumbnail(output, source, chosen, error)) {
        std::fprintf(stderr, "movra-thumbnailer: %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
