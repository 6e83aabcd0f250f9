/*
 * Makes records whose bytes can be recomputed from frame number and offset, and prepares the
 * process the stream tests run in. Two namespace-scope initializers do the preparing as the
 * program starts: one installs a fake sound driver, the other writes a profile and points
 * XDG_CONFIG_HOME at it. The driver's answers come from function-local statics that tests change
 * through references, so a value set by one test stays until another changes it.
 */
#include "stream_support.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace movra::test {

// The at >> 8 term keeps blocks of 256 bytes from repeating, since 256 * 7 is 0 modulo 256: in
// frame 0, offset 0 gives 0 and offset 256 gives 1.
uint8_t PatternByte(uint32_t frame, size_t at) {
    return static_cast<uint8_t>((frame * 131u + at * 7u + (at >> 8)) & 0xFFu);
}

Bytes PatternVideo(uint32_t frame, size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = PatternByte(frame, i);
    if (size >= 4) PutU32(out, 0, frame);
    return out;
}

uint32_t PatternFrameOf(const uint8_t* video) {
    uint32_t v;
    std::memcpy(&v, video, 4);
    return v;
}

FileSpec PatternFile(uint32_t frames, size_t recordSize, bool ring) {
    FileSpec spec;
    spec.framePeriod = 100;
    if (ring) spec.flags |= MVR_FLAG_RING_FRAME;
    // The ring frame comes on top of the frames: 4 frames with ring make records 0 to 4, and
    // record 4 is the ring frame.
    const uint32_t records = frames + (ring ? 1u : 0u);
    for (uint32_t i = 0; i < records; ++i) spec.records.push_back(VideoRecord(PatternVideo(i, recordSize)));
    return spec;
}

namespace {

// The profile folder of this test program, under TMPDIR, removed at exit.
struct ProfileDir {
    ProfileDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/movra_stream_xdg_XXXXXX";
        const char* made = mkdtemp(pattern.data());
        // If mkdtemp fails, the shared temp directory serves instead; owned then stays false so
        // that the destructor doesn't delete it.
        path = made != nullptr ? made : std::filesystem::temp_directory_path().string();
        owned = made != nullptr;
        ::mkdir((path + "/movra").c_str(), 0700);
    }
    ~ProfileDir() {
        std::error_code ec;
        if (owned) std::filesystem::remove_all(path, ec);
    }
    std::string path;
    bool owned = false;
};

}  // namespace

std::string DebugProfileDir() {
    static const ProfileDir dir;
    return dir.path;
}

void WriteDebugProfile(int value) {
    std::ofstream out(DebugProfileDir() + "/movra/movra.ini", std::ios::trunc);
    out << "[Movra]\nDebug=" << value << "\n";
}

uint32_t& FakePlayedBytes() {
    static uint32_t played = 0;
    return played;
}

bool& FakeDriverAcceptsTracks() {
    static bool accepts = true;
    return accepts;
}

// The listing's own descriptor and the entries . and .. are counted too, the same in each call, so
// compare two results to find a leak. Returns -1 if the directory can't be opened.
int OpenDescriptorCount() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

namespace {

void FakeService() {}
uint32_t FakeOpenTrack(MovraTrack*, uint32_t) { return FakeDriverAcceptsTracks() ? 1u : 0u; }
void FakeCloseTrack(MovraTrack*) {}
uint32_t FakePlayed(MovraTrack*) { return FakePlayedBytes(); }
void FakeReset(MovraTrack*) {}
void FakeSuspend(MovraTrack*) {}
uint32_t FakeResume(MovraTrack*) { return 1; }
uint32_t FakeVolumePan(MovraTrack*, uint32_t, uint32_t) { return 0; }

const bool g_driverReady = [] {
    const SoundDriver driver{FakeService, FakeOpenTrack, FakeCloseTrack, FakePlayed,
                             FakeReset,   FakeSuspend,   FakeResume,     FakeVolumePan};
    return MovraInstallSoundDriver(&driver) != 0;
}();

// The diagnostic lines are on for the whole program: the switch is read
// once, at the first open, from this profile.
const bool g_profileReady = [] {
    WriteDebugProfile(1);
    setenv("XDG_CONFIG_HOME", DebugProfileDir().c_str(), 1);
    return true;
}();

}  // namespace

}  // namespace movra::test
