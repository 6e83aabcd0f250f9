// The decoder's interface for the browser: a file handed over in memory,
// pictures decoded into one 8-bit buffer with the changed rectangles listed,
// and a sound driver whose rings the page's audio worklet drains and whose
// played-byte counts it reports back, so that the sound clock paces the
// pictures as it does on the desktop.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "movra/movra.h"
#include "sound/waveout.h"

namespace {

// What the page reports of a track: bytes played since open or reset.
struct WebTrack {
    MovraTrack* track = nullptr;
    uint32_t played = 0;
    uint32_t resets = 0;     // the page restarts its count from 0 when this changes
    uint32_t flushes = 0;    // the page drops the sound it holds when this changes
    uint32_t suspended = 0;
};
WebTrack g_tracks[MOVRA_MAX_TRACKS];

WebTrack* Find(MovraTrack* track) {
    for (WebTrack& w : g_tracks)
        if (w.track == track) return &w;
    return nullptr;
}

void Service() {}
uint32_t OpenTrack(MovraTrack* track, uint32_t) {
    for (WebTrack& w : g_tracks)
        if (w.track == nullptr) {
            w = WebTrack{};
            w.track = track;
            return 1;
        }
    return 0;
}
void CloseTrack(MovraTrack* track) {
    if (WebTrack* w = Find(track)) *w = WebTrack{};
}
uint32_t PlayedBytes(MovraTrack* track) {
    const WebTrack* w = Find(track);
    return w != nullptr ? w->played : 0;
}
void ResetTrack(MovraTrack* track) {
    if (WebTrack* w = Find(track)) {
        w->played = 0;
        w->resets += 1;
        w->flushes += 1;
    }
}
void SuspendTrack(MovraTrack* track) {
    if (WebTrack* w = Find(track)) {
        w->suspended = 1;
        w->flushes += 1;
    }
}
uint32_t ResumeTrack(MovraTrack* track) {
    if (WebTrack* w = Find(track)) w->suspended = 0;
    return 1;
}
uint32_t SetVolumePan(MovraTrack*, uint32_t, uint32_t) { return 1; }

const SoundDriver kWebDriver = {Service,     OpenTrack,    CloseTrack,   PlayedBytes,
                                ResetTrack,  SuspendTrack, ResumeTrack,  SetVolumePan};

// The decoded picture (width x shown height, one byte a pixel) of the open file.
std::vector<uint8_t> g_pixels;

}  // namespace

// The browser's sound output is the default driver here, as the wave-out
// device is on the desktop.
bool movra::sound::InstallWaveOutDriver() { return MovraInstallSoundDriver(&kWebDriver) != 0; }

extern "C" {

// Opens the file written at path (the page's in-memory file system), preloaded
// so that the copy can be removed at once; tracks: bit n plays track n;
// neverSkip: decode every picture however late (for checks and benchmarks).
EMSCRIPTEN_KEEPALIVE Movra* mw_open(const char* path, uint32_t tracks, uint32_t neverSkip) {
    const uint32_t options = MOVRA_OPT_PRELOAD | ((tracks & 0x7Fu) * MOVRA_OPT_TRACK0) |
                             (neverSkip != 0 ? MOVRA_OPT_NEVER_SKIP : 0u);
    Movra* movra = MovraOpen(path, options, 0);
    std::remove(path);
    if (movra == nullptr) return nullptr;
    g_pixels.assign(size_t{movra->header.width} * movra->header.height, 0);
    MovraSetOutputBuffer(movra, 0, 0, movra->header.width, movra->header.height, g_pixels.data(), 0);
    return movra;
}

EMSCRIPTEN_KEEPALIVE const char* mw_open_error() { return MovraOpenError(); }
EMSCRIPTEN_KEEPALIVE void mw_close(Movra* movra) {
    MovraClose(movra);
    g_pixels.clear();
    g_pixels.shrink_to_fit();
}

EMSCRIPTEN_KEEPALIVE uint8_t* mw_pixels() { return g_pixels.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t mw_width(Movra* m) { return m->header.width; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_height(Movra* m) { return m->header.height; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_frame_count(Movra* m) { return m->header.frameCount; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_flags(Movra* m) { return m->header.flags; }
// The frame period in hundredths of a millisecond (0: as fast as possible).
EMSCRIPTEN_KEEPALIVE uint32_t mw_period(Movra* m) { return m->period; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_current_frame(Movra* m) { return m->currentFrame; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_palette_changed(Movra* m) { return m->paletteChanged; }
EMSCRIPTEN_KEEPALIVE uint8_t* mw_palette(Movra* m) { return m->palette; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_read_failed(Movra* m) { return m->readFailed; }
EMSCRIPTEN_KEEPALIVE int32_t mw_master_track(Movra* m) { return m->masterTrack; }

// Decodes the current frame and writes its changed rectangles (x, y, width,
// height) to rects, at most 16; returns how many.
EMSCRIPTEN_KEEPALIVE uint32_t mw_decode(Movra* m, uint32_t* rects) {
    MovraFrameDecode(m);
    uint32_t n = 0;
    while (n < 16 && MovraNextChangedRect(m, 0) != 0) {
        rects[n * 4 + 0] = m->rectX;
        rects[n * 4 + 1] = m->rectY;
        rects[n * 4 + 2] = m->rectWidth;
        rects[n * 4 + 3] = m->rectHeight;
        ++n;
    }
    return n;
}

EMSCRIPTEN_KEEPALIVE void mw_advance(Movra* m) { MovraAdvance(m); }
EMSCRIPTEN_KEEPALIVE uint32_t mw_pending(Movra* m) { return MovraFramePending(m); }
EMSCRIPTEN_KEEPALIVE uint32_t mw_set_sound(Movra* m, int32_t on) { return MovraSetSound(m, on); }
EMSCRIPTEN_KEEPALIVE uint32_t mw_seek(Movra* m, uint32_t frame) { return MovraSeek(m, frame); }

// The played track n (0 to 6), or null.
EMSCRIPTEN_KEEPALIVE MovraTrack* mw_track(Movra* m, uint32_t n) {
    return n < MOVRA_MAX_TRACKS ? m->tracks[n] : nullptr;
}
EMSCRIPTEN_KEEPALIVE uint32_t mw_track_rate(MovraTrack* t) { return t->sampleRate; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_track_bits(MovraTrack* t) { return t->sixteenBit != 0 ? 16 : 8; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_track_channels(MovraTrack* t) { return t->stereo + 1; }
EMSCRIPTEN_KEEPALIVE uint32_t mw_track_resets(MovraTrack* t) {
    const WebTrack* w = Find(t);
    return w != nullptr ? w->resets : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t mw_track_flushes(MovraTrack* t) {
    const WebTrack* w = Find(t);
    return w != nullptr ? w->flushes : 0;
}

// Moves up to max bytes (whole samples) of the track's ring to out; returns how many.
EMSCRIPTEN_KEEPALIVE uint32_t mw_take_audio(MovraTrack* t, uint8_t* out, uint32_t max) {
    const WebTrack* w = Find(t);
    if (w == nullptr || w->suspended != 0) return 0;
    const uint32_t frameBytes = (t->sixteenBit != 0 ? 2u : 1u) * (t->stereo + 1u);
    uint32_t count = std::min(t->available, max);
    count -= count % frameBytes;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t piece = std::min(count - done, static_cast<uint32_t>(t->ringEnd - t->readPos));
        std::memcpy(out + done, t->readPos, piece);
        done += piece;
        t->readPos += piece;
        if (t->readPos == t->ringEnd) t->readPos = t->ringStart;
    }
    t->available -= count;
    return count;
}

// The page's count of the track's bytes played since open or the reset
// numbered resets; counts from before a later reset are stale and ignored.
EMSCRIPTEN_KEEPALIVE void mw_set_played(MovraTrack* t, uint32_t bytes, uint32_t resets) {
    WebTrack* w = Find(t);
    if (w != nullptr && w->resets == resets) w->played = bytes;
}

}  // extern "C"
