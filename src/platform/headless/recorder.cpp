// The recorded headless run: what the windows showed and the devices played,
// written to files as the run goes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/clock.h"
#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

struct AudioFile {
    // Stays null when the file couldn't be opened; the entry is kept all the same, so the record
    // isn't numbered or tried again.
    FILE* pcm = nullptr;
};

// The mutex guards all the fields. Locks nest in the order window, recorder, audio: RecordScreen
// arrives with the first held and DrainAudio takes the last, so a thread holding the audio mutex
// must not start or flush a recording.
struct Recorder {
    std::mutex mutex;
    bool active = false;
    std::string dir;
    FILE* screenRgb = nullptr;
    FILE* screenTxt = nullptr;
    // Each record gets its number K when first seen, in open order; keyed
    // by serial, since a new record may take a closed one's address.
    std::map<uint64_t, AudioFile> audio;
    // What each window showed at its last snapshot, by window id.
    std::map<uint32_t, std::vector<uint32_t>> lastShown;
    uint32_t nextAudio = 0;
};

Recorder& R() {
    static Recorder* recorder = new Recorder;  // outlives the exit handler
    return *recorder;
}

// Makes the folders along the path in turn: "out/run" gives mkdir for "out", then for "out/run".
// Starting at 1 keeps the leading slash of an absolute path from giving an empty part. EEXIST also
// comes for a plain file of that name, so the stat below decides.
bool MakeFolders(const std::string& path, std::string& error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": not a folder";
        return false;
    }
    return true;
}

FILE* OpenOut(const std::string& path, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) error = path + ": " + std::strerror(errno);
    return f;
}

// Moves the bytes played so far into the files; recorder mutex held.
void DrainAudio(Recorder& r) {
    std::lock_guard lock(S().audioMutex);
    // Open devices first produce what is due by now, so the files reach up to this moment.
    for (LiveDevice* device : S().live) device->CatchUp();
    for (const auto& record : S().records) {
        auto it = r.audio.find(record->serial);
        if (it == r.audio.end()) {
            const std::string base = r.dir + "/audio-" + std::to_string(r.nextAudio++);
            std::string error;
            AudioFile file;
            if (FILE* txt = OpenOut(base + ".txt", error)) {
                std::fprintf(txt, "%u %u %u\n", record->format.sampleRate, record->format.bitsPerSample,
                             record->format.channels);
                std::fclose(txt);
            }
            file.pcm = OpenOut(base + ".pcm", error);
            if (!error.empty()) std::fprintf(stderr, "movra headless recorder: %s\n", error.c_str());
            it = r.audio.emplace(record->serial, file).first;
        }
        if (it->second.pcm && !record->played.empty())
            std::fwrite(record->played.data(), 1, record->played.size(), it->second.pcm);
        // Dropped even when the file couldn't be opened, or the bytes would pile up in memory.
        record->played.clear();
        record->played.shrink_to_fit();
        if (it->second.pcm) std::fflush(it->second.pcm);
    }
    // Closed devices are done: their records need not stay.
    auto& records = S().records;
    // Runs after the loop above, so a closed device's last bytes are written before its record and
    // file go.
    for (auto rec = records.begin(); rec != records.end();) {
        if (!(*rec)->open) {
            auto it = r.audio.find((*rec)->serial);
            if (it != r.audio.end()) {
                if (it->second.pcm) std::fclose(it->second.pcm);
                r.audio.erase(it);
            }
            rec = records.erase(rec);
        } else {
            ++rec;
        }
    }
}

void FlushAtExit() { FlushRecording(); }

}  // namespace

bool StartRecording(const std::string& dir, std::string& error) {
    Recorder& r = R();
    std::lock_guard lock(r.mutex);
    if (r.active) {
        error = "already recording";
        return false;
    }
    if (dir.empty() || !MakeFolders(dir, error)) {
        if (error.empty()) error = "no folder given";
        return false;
    }
    r.dir = dir;
    r.screenRgb = OpenOut(dir + "/screen.rgb", error);
    r.screenTxt = r.screenRgb ? OpenOut(dir + "/screen.txt", error) : nullptr;
    if (!r.screenRgb || !r.screenTxt) {
        if (r.screenRgb) std::fclose(r.screenRgb);
        r.screenRgb = nullptr;
        return false;
    }
    // Set only once both files are open, so a failed start can be tried again and the other
    // functions can count on non-null files.
    r.active = true;
    {
        std::lock_guard audio(S().audioMutex);
        // NotePlayed reads this under the audio mutex; from here on it keeps played bytes even
        // with keepPlayed off.
        S().recording = true;
    }
    std::atexit(FlushAtExit);
    return true;
}

void FlushRecording() {
    Recorder& r = R();
    std::lock_guard lock(r.mutex);
    if (!r.active) return;
    DrainAudio(r);
    std::fflush(r.screenRgb);
    std::fflush(r.screenTxt);
}

void DiscardPlayedAudio() {
    std::lock_guard lock(S().audioMutex);
    // Without this, sound already due would be added by a later CatchUp and outlive the discard.
    // playedBytes keeps its total.
    for (LiveDevice* device : S().live) device->CatchUp();
    for (const auto& record : S().records) {
        record->played.clear();
        record->played.shrink_to_fit();
    }
}

void detail::RecordScreen(const WindowData& window, uint32_t frame, bool presented) {
    Recorder& r = R();
    std::lock_guard lock(r.mutex);
    if (!r.active) return;
    std::vector<uint32_t> pixels = CanvasRgb(S().screen, window.canvas);
    std::vector<uint32_t>& last = r.lastShown[window.id];
    // A window not seen before has an empty last, so its first picture counts as changed. A
    // present is written even when the picture is the same.
    if (!presented && pixels == last) return;
    // Line n of screen.txt describes picture n of screen.rgb, which has no headers: a 640 by 480
    // window takes 640 * 480 * 3 = 921600 bytes, so a reader finds a picture by adding up the
    // sizes before it.
    std::fprintf(r.screenTxt, "%u %u %d %d\n", TimeGetTime(), frame, window.width, window.height);
    std::vector<uint8_t> row(static_cast<size_t>(window.width) * 3);
    for (int32_t y = 0; y < window.height; ++y) {
        const uint32_t* src = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(window.width);
        for (int32_t x = 0; x < window.width; ++x) {
            row[3 * x] = static_cast<uint8_t>(src[x] >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(src[x]);
        }
        std::fwrite(row.data(), 1, row.size(), r.screenRgb);
    }
    // Only after the rows are written, since src points into pixels.
    last = std::move(pixels);
    std::fflush(r.screenTxt);
}

}  // namespace movra::platform::headless
