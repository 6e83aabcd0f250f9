/*
 * Prepares a process and its child programs to run GStreamer against the build's own plugin, and
 * loads the reference data to compare with. InitGStreamer sets environment variables that both
 * gst_init and later children read, which is why RunCommand calls it first. The registry lives in
 * a temporary folder that is created on demand and deleted at exit. LoadExpected turns a
 * conformance movie's header, frame dump and sound dump into RGB pictures and timing.
 */
#include "common/gst_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>

#include <gst/gst.h>

namespace movra::gsttest {
namespace {

// Owns the folder and removes it with its contents on destruction. If mkdtemp fails, path stays
// empty and the destructor leaves the disk alone.
struct TempFolder {
    std::string path;
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/movra-gst-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

TempFolder& Folder() {
    // A function-local static is made on the first call and destroyed at normal exit, so the
    // folder outlasts the tests that use it.
    static TempFolder folder;
    return folder;
}

}  // namespace

const std::string& TempDir() { return Folder().path; }

void InitGStreamer() {
    static bool done = false;
    if (done) return;
    done = true;
    // These variables must be set before gst_init, which reads them while it loads the registry
    // and scans for plugins.
    setenv("GST_PLUGIN_PATH", MOVRA_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", (TempDir() + "/registry.bin").c_str(), 1);
    // Plugins are scanned in this process, which carries the sanitizer
    // runtime that the sanitizer build's plugin needs.
    setenv("GST_REGISTRY_FORK", "no", 1);
    // Programs run from here find the build's thumbnailer first.
    std::string path = std::string(MOVRA_TOOLS_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    gst_init(nullptr, nullptr);
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

RunResult RunCommand(const std::string& command) {
    InitGStreamer();
    std::string line = command;
    // Programs not built with the sanitizers load the ASan build's plugin
    // only with the runtime preloaded; leaks are the leaks tracer's job.
    if (std::strlen(MOVRA_SANITIZER_PRELOAD) != 0)
        line = "env LD_PRELOAD=" + Quote(MOVRA_SANITIZER_PRELOAD) +
               " ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=86 " + line;
    RunResult r;
    // The parentheses group the whole line, so 2>&1 also catches error output from each part of a
    // pipeline or list.
    FILE* p = popen(("( " + line + " ) 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    // Status keeps its -1 when pclose fails or the shell was ended by a signal.
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

std::vector<std::string> ConformanceNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::string(MOVRA_TEST_DATA) + "/conformance"))
        if (e.path().extension() == ".mvr") names.push_back(e.path().stem().string());
    // Directory iteration has no defined order; sorting keeps the list the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ConformancePath(const std::string& name, const char* suffix) {
    return std::string(MOVRA_TEST_DATA) + "/conformance/" + name + suffix;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

size_t Expected::PcmShownBytes() const {
    if (pcmBytesPerSecond == 0) return 0;
    // Period is in hundredths of a millisecond, so 100000 make a second. Ten frames of 6666 at
    // 88200 bytes per second give 58794 bytes, cut to 58792 for 4-byte sample frames. The cast
    // comes first so that the product is formed in 64 bits.
    uint64_t b = uint64_t{header.frameCount} * period * pcmBytesPerSecond / 100000;
    b -= b % pcmFrameBytes;
    return static_cast<size_t>(std::min<uint64_t>(b, pcm.size()));
}

Expected LoadExpected(const std::string& name) {
    Expected e;
    const std::vector<uint8_t> file = ReadFile(ConformancePath(name));
    // A missing or short file gives an Expected with a zeroed header and no pictures, which
    // callers can tell by the empty rgb.
    if (file.size() < sizeof e.header) return e;
    std::memcpy(&e.header, file.data(), sizeof e.header);
    const uint32_t heightBits = (e.header.flags >> 1) & 3u;
    e.shownHeight = e.header.height * ((heightBits == 1 || heightBits == 2) ? 2u : 1u);
    const int32_t field = e.header.framePeriod;
    // A negative field is already in hundredths of a millisecond and a positive one is in
    // milliseconds: -6666 gives 6666 and 80 gives 8000. Widening before the negation keeps the
    // lowest 32-bit value from overflowing.
    e.period = field < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(field)) : static_cast<uint32_t>(field) * 100u;
    const std::vector<uint8_t> frames = ReadFile(ConformancePath(name, ".frames"));
    const size_t pixels = size_t{e.header.width} * e.shownHeight;
    // Each entry is a 768-byte palette followed by one index per shown pixel. An incomplete entry
    // at the end is ignored.
    for (size_t at = 0; at + 768 + pixels <= frames.size(); at += 768 + pixels) {
        std::vector<uint8_t> rgb(pixels * 3);
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(&rgb[3 * i], &frames[at + 3 * size_t{frames[at + 768 + i]}], 3);
        e.rgb.push_back(std::move(rgb));
    }
    const uint32_t format = e.header.audioFormat[0];
    // Without the present bit or with a zero rate the sound fields stay 0, and PcmShownBytes then
    // returns early instead of dividing by a zero frame size.
    if ((format & MVR_AUDIO_PRESENT) != 0 && (format & MVR_AUDIO_RATE_MASK) != 0) {
        e.pcmFrameBytes = ((format & MVR_AUDIO_16BIT) ? 2u : 1u) * ((format & MVR_AUDIO_STEREO) ? 2u : 1u);
        e.pcmBytesPerSecond = (format & MVR_AUDIO_RATE_MASK) * e.pcmFrameBytes;
        e.pcm = ReadFile(ConformancePath(name, ".track0.pcm"));
    }
    return e;
}

}  // namespace movra::gsttest

// In the sanitizer build: GLib allocates in its library constructor and
// never frees it; full stacks let that one be told apart from ours.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
// The sanitizer runtime finds both hooks by name, so they need C linkage, default visibility and
// the used attribute to stay in the binary.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
