// movra-selfplay -o OUT VIDEO.mvr [switches]: a copy of the player that
// plays VIDEO.mvr, appended to it, when started with no arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/file_check.h"
#include "self_play_slot.h"

namespace {

const char kUsage[] =
    "usage: movra-selfplay -o OUT VIDEO.mvr [SWITCHES...]\n"
    "Builds OUT, a copy of movraplay with VIDEO.mvr appended to it, that plays\n"
    "the video when started with no arguments. SWITCHES are player switches\n"
    "(such as /I2 /L) applied before any the user gives to OUT.\n"
    "  -o, --output OUT   the program to write\n"
    "  --player PATH      the player to copy (default: movraplay beside this\n"
    "                     tool, then in the install prefix, then on PATH)\n"
    "  --                 what follows is the video and switches only\n"
    "  -h, --help         show this text\n"
    "  --version          show the version\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "movra-selfplay: %s\n", message.c_str());
    return 1;
}

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because a directory can pass the X_OK check too.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name without a slash lies in the current folder, hence ".". For a file directly under the root
// the result is empty, and appending "/movraplay" still gives a correct path.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Beside this tool, then the install prefix, then PATH.
std::string FindPlayer() {
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string beside = FolderOf(std::string(self, static_cast<size_t>(n))) + "/movraplay";
        if (IsExecutableFile(beside)) return beside;
    }
    const std::string installed = std::string(MOVRA_INSTALL_BINDIR) + "/movraplay";
    if (IsExecutableFile(installed)) return installed;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // The test is <= so that an empty last entry is still visited: for "a:" the second pass has
    // start 2, equal to the size. An unset or empty PATH gets one pass as well.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty entry in PATH stands for the current folder.
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (IsExecutableFile(folder + "/movraplay")) return folder + "/movraplay";
        start = end + 1;
    }
    return {};
}

// Replaces bytes with the whole file, since the slot is searched for and filled in memory. When it
// returns false, problem holds a phrase without the path, which main puts in front.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        problem = "cannot read it";
        return false;
    }
    return true;
}

// Compares device and inode, so links and different spellings of one path match. If either path
// cannot be examined the answer is false, as for an output that does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal came before any byte was written; the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes player then video into a new file beside out and renames it over
// out, so a failed build leaves no half-written program behind.
std::string WriteProgram(const std::string& out, const std::vector<uint8_t>& player, const std::string& videoPath) {
    // mkstemp replaces the six X in this string, which then holds the real name. The file must be
    // in the same folder as out because rename does not work across file systems.
    std::string temporary = out + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return "cannot create a file beside it: " + std::string(std::strerror(errno));
    // From here on a failure is noted in problem rather than returned, so that each path reaches
    // the close and the unlink below.
    std::string problem;
    std::FILE* video = std::fopen(videoPath.c_str(), "rb");
    if (video == nullptr) problem = videoPath + ": cannot open: " + std::strerror(errno);
    if (problem.empty() && !WriteAll(fd, player.data(), player.size()))
        problem = std::string("cannot write: ") + std::strerror(errno);
    // The video goes through a 1 MiB buffer, so its size does not matter for memory.
    std::vector<uint8_t> buffer(1 << 20);
    while (problem.empty()) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), video);
        if (got > 0 && !WriteAll(fd, buffer.data(), got)) problem = std::string("cannot write: ") + std::strerror(errno);
        // A short read means the end or an error, and ferror tells which. A video of exactly 1 MiB
        // fills the buffer once, then a read of 0 bytes ends the loop.
        if (got < buffer.size()) {
            if (std::ferror(video)) problem = videoPath + ": cannot read it";
            break;
        }
    }
    if (video) std::fclose(video);
    // Executable for whoever may read it, as a compiler's output is.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp makes the file accessible to its owner only, so the mode is set here. With a umask
    // of 022 it becomes 0755.
    if (problem.empty() && ::fchmod(fd, 0777 & ~mask) != 0) problem = std::string("cannot chmod: ") + std::strerror(errno);
    // close can report a write error that was held back, so it is checked before the rename. An
    // earlier problem is kept, being the first cause.
    if (::close(fd) != 0 && problem.empty()) problem = std::string("cannot write: ") + std::strerror(errno);
    if (problem.empty() && ::rename(temporary.c_str(), out.c_str()) != 0)
        problem = std::string("cannot write: ") + std::strerror(errno);
    if (!problem.empty()) ::unlink(temporary.c_str());
    return problem;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, video, player;
    std::vector<std::string> switches;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is taken as an operand, and so is everything after "--".
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            if (arg == "--help" || arg == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (arg == "--version") {
                std::printf("movra-selfplay %s\n", MOVRA_VERSION);
                return 0;
            }
            std::string value;
            bool hasValue = false;
            // Splits "--output=a" into name and value. Only long options are split, so "-o=a"
            // stays whole and is refused as unknown.
            if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.resize(equals);
                hasValue = true;
            }
            if (arg != "-o" && arg != "--output" && arg != "--player")
                return Fail("unknown option " + arg + " (try --help)");
            if (!hasValue) {
                if (i + 1 >= argc) return Fail(arg + " needs a value (try --help)");
                // The next argument is taken as the value even if it starts with '-'.
                value = argv[++i];
            }
            if (value.empty()) return Fail(arg + " needs a value (try --help)");
            (arg == "--player" ? player : out) = value;
        } else if (video.empty()) {
            // The first operand is the video and later ones are switches; options may stand
            // between them.
            video = arg;
        } else {
            const std::string problem = movra::selfplay::CheckSwitches(arg);
            if (!problem.empty()) return Fail(problem + " (switches follow the video; try --help)");
            switches.push_back(arg);
        }
    }
    if (out.empty()) return Fail("no output given: use -o OUT (try --help)");
    if (video.empty()) return Fail("no video given (try --help)");

    movra::tools::HeaderProbe probe;
    std::string problem = movra::tools::ProbeMovraFile(video, probe);
    if (!problem.empty()) return Fail(video + ": " + problem);

    if (player.empty()) {
        player = FindPlayer();
        if (player.empty())
            return Fail("cannot find movraplay beside this tool, in " + std::string(MOVRA_INSTALL_BINDIR) +
                        " or on PATH (use --player PATH)");
    }
    std::vector<uint8_t> image;
    if (!ReadWhole(player, image, problem)) return Fail(player + ": " + problem);
    size_t slot = 0;
    if (!movra::selfplay::FindSlot(image, slot, problem)) return Fail(player + ": " + problem);
    // The video is written straight behind the player, so the player's size is the video's offset.
    // FillSlot keeps that size, or the offset would be wrong.
    const std::string text = movra::selfplay::SlotText(image.size(), switches);
    if (!movra::selfplay::FillSlot(image, slot, text))
        return Fail("the self-play text \"" + text + "\" is " + std::to_string(text.size()) + " characters, more than " +
                    std::to_string(movra::selfplay::kSlotBytes - 1) + " fit in the slot");
    // Tested before anything is written, because the final rename would replace the player or the
    // video. It comes after FindPlayer so that a player found by the search is covered too.
    if (SameFile(out, player) || SameFile(out, video)) return Fail(out + ": would overwrite its own input");

    problem = WriteProgram(out, image, video);
    if (!problem.empty()) return Fail(out + ": " + problem);
    return 0;
}
