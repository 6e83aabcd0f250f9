#include "player/play_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "movra/movra.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "player/key_queue.h"
#include "player/key_table.h"
#include "player/message.h"
#include "player/options.h"
#include "player/player_window.h"
#include "player/screenshot.h"
#include "player/selfplay.h"
#include "player/sound_control.h"
#include "player/summary.h"
#include "sound/buffer_driver.h"

namespace movra::player {
namespace {

using namespace movra::display;

// Longest single wait while sound plays: the polled driver is kept supplied
// at least this often.
constexpr uint32_t kSoundServiceMs = 10;
// Longest single wait otherwise (paused, in the background, timer clock).
constexpr uint32_t kIdleWaitMs = 100;
// Extra hold after the last sound byte counts as played.
constexpr uint32_t kSoundTailMs = 5;

enum class WaitEnd { Due, NextFile, Quit };

// How a wait treats the frame on screen: an ordinary frame, the last frame
// of a file (held for its own period only; the sound queued beyond it is the
// next loop's lead or padding and is dropped at the close), or the last frame
// before the return to frame 0, which also lets the queued sound play out
// because the return resets the tracks.
enum class Hold { None, OwnPeriod, Drain };

FrameHook& Hook() {
    static FrameHook hook;
    return hook;
}

struct Run {
    Movra* movra = nullptr;
    std::string name;
    std::vector<std::string> files;  // the whole list, for list loops
    size_t next = 0;                 // the next name of files to play
    bool multipleFiles = false;
    int32_t loops = 1;
    uint8_t paused = 0;
    bool step = false;
    bool done = false;
    bool active = true;
    int selfFile = -1;
    SummaryData summary;
    SoundControl volume;
    bool failed = false;
    uint32_t shownFrame = 0;  // the frame on screen (currentFrame moves on before the wait)
};

void EmptyList(Run& run) { run.next = run.files.size(); }

void TakeNextName(Run& run) {
    run.name.clear();
    if (run.next < run.files.size()) run.name = run.files[run.next++];
}

void UseSystemPalette(GraphicsBuffer* buffer) {
    platform::WindowSystem* windows = platform::ActiveWindows();
    if (!windows) return;
    uint8_t rgb[768] = {};
    windows->SystemPalette(rgb);
    GfxSetPalette(buffer, rgb, 0);
}

// The system palette, with the desktop's sky blue as colour 9 where the
// screen keeps no palette of its own (so that the strip stays visible).
void UseStripPalette(GraphicsBuffer* buffer) {
    uint8_t rgb[768] = {};
    if (platform::WindowSystem* windows = platform::ActiveWindows()) windows->SystemPalette(rgb);
    if (std::memcmp(rgb, rgb + 27, 3) == 0) {
        rgb[27] = 166;
        rgb[28] = 202;
        rgb[29] = 240;
    }
    GfxSetPalette(buffer, rgb, 0);
}

void AttachDecoderOutput(Movra* movra, GraphicsBuffer* b) {
    MovraSetOutputBuffer(movra, 0, 0, b->pitch, b->height, b->pixels, b->bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);
}

void PresentChangedRects(Movra* movra, GraphicsBuffer* b) {
    GfxBeginBatch(b);
    while (MovraNextChangedRect(movra, b->rectMode)) {
        if (GfxBlit(b, nullptr, 0, 0, static_cast<int32_t>(movra->rectX), static_cast<int32_t>(movra->rectY),
                    static_cast<int32_t>(movra->rectWidth), static_cast<int32_t>(movra->rectHeight)) != 0)
            break;
    }
    GfxFlushBatch(b);
}

void DrawSoundProgress(const Movra* movra, GraphicsBuffer* b) {
    const uint32_t count = std::max<uint32_t>(movra->header.frameCount, 1);
    const uint32_t n = std::min<uint32_t>(
        static_cast<uint32_t>(uint64_t{movra->currentFrame} * b->width / count) + 1, b->width);
    std::memset(b->pixels, 9, n);
    std::memset(b->pixels + n, 0, b->width - n);
    GfxBlit(b, nullptr, 0, 0, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height));
}

void TakeScreenshot(const Run& run) {
    const GraphicsBuffer* b = PlayerBuffer();
    if (!b || !run.movra) return;
    const std::string path = ScreenshotName(run.name, run.shownFrame + 1);
    std::string error;
    if (!SaveScreenshot(*b, path, error)) std::fprintf(stderr, "movraplay: %s: %s\n", path.c_str(), error.c_str());
}

// Frames are timed by a sound track's played bytes, else by the timer clock.
bool SoundClocked(const Movra* movra) { return movra->masterTrack >= 0 && movra->masterTrack < MOVRA_MAX_TRACKS; }

// How far ahead the timer clock's next due time is, in 1/100 ms.
int32_t TimerAhead(const Movra* movra) { return static_cast<int32_t>(movra->nextDue - platform::TimeGetTime() * 100); }

// The timer clock's wait for it, rounded up to whole milliseconds.
uint32_t TimerWait(const Movra* movra) {
    const int32_t ahead = TimerAhead(movra);
    return ahead <= 0 ? 1 : std::clamp<uint32_t>((static_cast<uint32_t>(ahead) + 99) / 100, 1, kIdleWaitMs);
}

// How long the loop may sleep before the next frame can be due, rounded up
// so that one wait normally reaches it.
uint32_t TimeToDue(const Movra* movra) {
    if (SoundClocked(movra)) {
        MovraTrack* track = movra->tracks[movra->masterTrack];
        const SoundDriver* driver = MovraSoundDriverTable();
        if (!track || !driver || !driver->SoundPlayedBytes || track->bytesPerSecond == 0) return 1;
        const uint32_t due = track->dueBase + (track->dueFraction >> 10);
        const uint32_t played = driver->SoundPlayedBytes(track) + 8;
        const auto ahead = static_cast<int32_t>(due - played);
        if (ahead <= 0) return 1;
        const uint64_t ms = (uint64_t{static_cast<uint32_t>(ahead)} * 1000 + track->bytesPerSecond - 1) /
                            track->bytesPerSecond;
        return static_cast<uint32_t>(std::clamp<uint64_t>(ms, 1, kSoundServiceMs));
    }
    return TimerWait(movra);
}

// How long holding the last frame may sleep at once.
uint32_t HoldTime(const Movra* movra) {
    if (!SoundClocked(movra)) return TimerWait(movra);
    MovraTrack* track = movra->tracks[movra->masterTrack];
    const uint32_t left = track->totalWritten - MovraSoundDriverTable()->SoundPlayedBytes(track);
    const uint64_t ms = track->bytesPerSecond ? (uint64_t{left} * 1000 + track->bytesPerSecond - 1) / track->bytesPerSecond : 1;
    return static_cast<uint32_t>(std::clamp<uint64_t>(ms, 1, kSoundServiceMs));
}

// Acts on one key code; Due means "keep waiting".
WaitEnd ActOnKey(Run& run, uint8_t code) {
    const PlayerOptions& o = Options();
    switch (CommandForCode(code, o.disabledControls)) {
    case Command::Step:
        if (run.paused) run.step = true;
        break;
    case Command::Quit:
        EmptyList(run);
        return WaitEnd::Quit;
    case Command::Pause:
        MovraSetSound(run.movra, run.paused);
        run.paused = static_cast<uint8_t>(~run.paused);
        break;
    case Command::Skip:
        return WaitEnd::NextFile;
    case Command::FullScreen:
        ToggleFullScreen();
        break;
    case Command::Mute:
        run.volume.ToggleMute();
        run.volume.Apply(run.movra, o.directSound);
        break;
    case Command::VolumeDown:
        run.volume.Lower();
        run.volume.Apply(run.movra, o.directSound);
        break;
    case Command::VolumeUp:
        run.volume.Raise();
        run.volume.Apply(run.movra, o.directSound);
        break;
    case Command::Screenshot:
        TakeScreenshot(run);
        break;
    case Command::None:
        break;
    }
    return WaitEnd::Due;
}

// The timer clock answers "due" at once once a frame was found due and no
// advance followed: the last frame's own period is measured here instead.
bool TimerStillHolding(const Movra* movra) {
    if (movra->masterTrack >= 0 && movra->masterTrack < MOVRA_MAX_TRACKS) return false;
    if (movra->period == 0) return false;
    const uint32_t now = platform::TimeGetTime() * 100;
    return static_cast<int32_t>(movra->nextDue - now) > 0;
}

// The last frame before the return to frame 0 is held for its whole time,
// and the sound queued behind it plays out, since rewinding the file drops
// whatever sound is still queued.
bool StillHolding(const Movra* movra, uint32_t drainUntil) {
    if (!SoundClocked(movra)) return movra->period != 0 && TimerAhead(movra) > 0;
    MovraTrack* track = movra->tracks[movra->masterTrack];
    const SoundDriver* driver = MovraSoundDriverTable();
    if (!track || !driver || !driver->SoundPlayedBytes || movra->soundOff) return false;
    // A device that stops playing can't hold the run for longer than the sound it was given.
    if (static_cast<int32_t>(platform::TimeGetTime() - drainUntil) >= 0) return false;
    return static_cast<int32_t>(track->totalWritten - driver->SoundPlayedBytes(track)) > 0;
}

// When holding ends at the latest: the sound still queued, plus a second.
uint32_t HoldDeadline(const Movra* movra) {
    uint32_t ms = 1000;
    if (SoundClocked(movra) && movra->tracks[movra->masterTrack]) {
        const MovraTrack* t = movra->tracks[movra->masterTrack];
        if (t->bytesPerSecond) ms += static_cast<uint32_t>(uint64_t{t->ringSize} * 1000 / t->bytesPerSecond);
    }
    return platform::TimeGetTime() + ms;
}

// The played sound, not the timer, decides when frames are due.
bool SoundSetsPace(const Movra* movra) {
    return movra->masterTrack >= 0 && movra->masterTrack < MOVRA_MAX_TRACKS &&
           movra->tracks[movra->masterTrack] != nullptr && movra->soundOff == 0;
}

// Serves keys and the focus until the next frame is due and may be shown
// (held as hold says for the last frame of a file).
// Blocks in the window system's wait between checks, never spins.
WaitEnd WaitForNextFrame(Run& run, Hold hold = Hold::None) {
    const bool holdLast = hold != Hold::None;
    const PlayerOptions& o = Options();
    Movra* movra = run.movra;
    run.step = false;
    if (holdLast) {
        // An advance closes a frame's timers before its wait; the last frame
        // has none, so they are closed here and its time on screen doesn't
        // count as presenting.
        MovraStatistics scratch;
        MovraGetStatistics(movra, &scratch);
    }
    uint32_t drainUntil = 0, tailUntil = 0;
    for (;;) {
        PumpMessages();
        if (!Keys().Empty()) {
            const WaitEnd end = ActOnKey(run, Keys().Pop());
            if (end != WaitEnd::Due) return end;
        }
        if (o.playWithoutFocus || PlayerHasFocus()) {
            // While paused the sound stays off until the pause ends.
            if (!run.active) run.active = run.paused != 0 || MovraSetSound(movra, 1) != 0;
        } else if (run.active) {
            MovraSetSound(movra, 0);
            run.active = false;
        }
        const uint32_t aheadBefore = movra->aheadBytes;
        bool pending = MovraFramePending(movra) != 0;
        const bool mayShow = run.active && (run.paused == 0 || run.step);
        bool holding = false;
        if (hold == Hold::OwnPeriod && !pending && mayShow) {
            holding = pending = TimerStillHolding(movra);
        } else if (hold == Hold::Drain && !pending && mayShow) {
            if (drainUntil == 0) drainUntil = HoldDeadline(movra);
            holding = pending = StillHolding(movra, drainUntil);
            // The played count is the driver's estimate: allow the device a
            // moment more for the bytes it still holds.
            if (!holding && movra->masterTrack >= 0 && !movra->soundOff) {
                if (tailUntil == 0) tailUntil = platform::TimeGetTime() + kSoundTailMs;
                holding = pending = static_cast<int32_t>(platform::TimeGetTime() - tailUntil) < 0;
            }
        }
        if (!pending && mayShow) return WaitEnd::Due;
        if (!Keys().Empty()) continue;
        uint32_t timeout;
        if (pending && movra->aheadBytes != aheadBefore) {
            timeout = 0;  // the read-ahead ring still fills: that is the work
        } else if (!mayShow) {
            timeout = kIdleWaitMs;  // paused or in the background: the sound is off, only events matter
        } else if (holding) {
            timeout = tailUntil ? 1 : HoldTime(movra);
        } else {
            timeout = TimeToDue(movra);
        }
        WaitMessages(timeout);
    }
}

bool OpenFile(Run& run) {
    const PlayerOptions& o = Options();
    MovraSetReadRate(static_cast<uint32_t>(o.readRate));
    MovraSetFrameRateOverride(o.frameRate);
    if (!run.name.empty() && run.name[0] == ':') {
        run.selfFile = OpenSelfFile(run.name);
        if (run.selfFile >= 0)
            run.movra = MovraOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(run.selfFile)),
                                  o.openOptions | MOVRA_OPT_FILE_HANDLE, static_cast<uint32_t>(o.extraBuffer));
    } else {
        run.name = PlayableName(run.name);
        run.movra = MovraOpen(run.name.c_str(), o.openOptions, static_cast<uint32_t>(o.extraBuffer));
    }
    return run.movra != nullptr;
}

void CloseFile(Run& run) {
    if (run.movra) {
        MovraGetStatistics(run.movra, &run.summary.stats);
        run.summary.peakSecondBytes = run.movra->bestSecondBytes;
        run.summary.peakSecondStart = run.movra->bestSecondStart;
        MovraClose(run.movra);
        run.movra = nullptr;
    }
    if (run.selfFile >= 0) {
        platform::FileClose(run.selfFile);
        run.selfFile = -1;
    }
}

void HandOverPalette(const Run& run, GraphicsBuffer* b) {
    const PlayerOptions& o = Options();
    if (o.remap == 1)
        UseSystemPalette(b);
    else
        GfxSetPalette(b, run.movra->palette, 0);
    if (b->usableColors < 256 && o.remap != 2)
        MovraRemapToPalette(run.movra, b->colorTable, b->paletteSize, b->colorTableFormat);
}

void ShowFrameNumber(const Movra* movra) {
    const std::string caption = std::string(kDefaultTitle) + " - Frame: " + std::to_string(movra->currentFrame + 1);
    SetPlayerCaption(caption.c_str());
}

void NotifyShown(uint32_t frame) {
    if (platform::Window* window = PlayerWindowHandle()) window->FramePresented(frame);
    if (Hook()) Hook()(frame);
}

// A record that can't be read ends the file there: the decoder would only
// count the missing frames up. Reported, and the run ends as on an open error.
bool ReadFailed(Run& run) {
    if (run.movra->readFailed == 0) return false;
    ShowMessage(nullptr, "  Error reading file: ", run.name.c_str(), ".", 1);
    run.failed = true;
    EmptyList(run);
    return true;
}

// The frame loop of one open file; false when the run must end.
bool PlayOpenFile(Run& run) {
    const PlayerOptions& o = Options();
    Movra* movra = run.movra;
    GraphicsBuffer* b = PlayerBuffer();
    const uint32_t last = movra->header.frameCount - 1;
    const bool ringFrame = (movra->header.flags & MVR_FLAG_RING_FRAME) != 0;
    if (!run.volume.Unchanged()) run.volume.Apply(movra, o.directSound);
    run.done = false;
    while (!run.done) {
        if (ReadFailed(run)) return false;
        if (movra->paletteChanged && !o.soundOnly) HandOverPalette(run, b);
        if (o.differencesOnly) ClearPicture(0);
        MovraFrameDecode(movra);
        if (o.soundOnly)
            DrawSoundProgress(movra, b);
        else
            PresentChangedRects(movra, b);
        if (o.frameInCaption) ShowFrameNumber(movra);
        run.shownFrame = movra->currentFrame;
        NotifyShown(movra->currentFrame);
        bool waited = false;
        if (movra->currentFrame == last) {
            if (run.multipleFiles) {
                run.done = true;
            } else {
                if (run.loops > 0) --run.loops;
                if (run.loops == 0) {
                    run.done = true;
                } else if (!ringFrame && SoundSetsPace(movra)) {
                    // The return to frame 0 resets the sound: give the last
                    // frame its time on screen (and its sound) first. The
                    // timer clock needs no such hold: its next due time
                    // survives the return, and holding here would spend it.
                    const WaitEnd end = WaitForNextFrame(run, Hold::Drain);
                    if (end != WaitEnd::Due) return end == WaitEnd::NextFile;
                    MovraAdvance(movra);
                    waited = true;
                } else {
                    MovraAdvance(movra);
                }
            }
        } else {
            MovraAdvance(movra);
        }
        if (ReadFailed(run)) return false;
        if (!waited) {
            const WaitEnd end = WaitForNextFrame(run, run.done ? Hold::OwnPeriod : Hold::None);
            if (end != WaitEnd::Due) return end == WaitEnd::NextFile;
        }
    }
    return true;
}

}  // namespace

void SetFrameHook(FrameHook hook) { Hook() = std::move(hook); }

int PlayFiles(std::string switchText, std::vector<std::string> files) {
    Options() = PlayerOptions{};
    ResetPlayerWindow();
    Run run;
    std::string slot = SelfPlayText();
    if (!slot.empty()) {
        if (!ParsePlayerOptions(slot)) return 1;
        std::vector<std::string> slotFiles;
        std::string name;
        for (TakeNextFileName(slot, name); !name.empty(); TakeNextFileName(slot, name)) slotFiles.push_back(name);
        files.insert(files.begin(), slotFiles.begin(), slotFiles.end());
    }
    if (!ParsePlayerOptions(switchText)) return 1;
    Trim(switchText);
    // Whatever is left of the switch text is names too.
    for (std::string name; TakeNextFileName(switchText, name), !name.empty();) files.push_back(name);
    if (files.empty()) {
        ShowUsage();
        return 1;
    }
    const PlayerOptions& o = Options();
    if (o.noMmx) MovraUseMMX(0);
    run.files = files;
    run.loops = o.loops;
    TakeNextName(run);
    run.multipleFiles = run.next < run.files.size();
    while (!run.name.empty()) {
        if (!OpenFile(run)) {
            ShowMessage(nullptr, "  Error opening file: ", run.name.c_str(), ".", 1);
            // The box keeps its one line; the reason goes to the terminal.
            const std::string why = run.name[0] != ':' ? MovraOpenError()
                                    : run.selfFile < 0 ? "cannot read the player's own file at that offset"
                                                       : "no Movra video at that offset of the player's own file";
            std::fprintf(stderr, "movraplay: %s: %s\n", run.name.c_str(), why.c_str());
            run.failed = true;
            CloseFile(run);
            break;
        }
        if (o.displayMode != 0) SetDisplayMode(static_cast<uint32_t>(o.displayMode));
        const int32_t width = o.soundOnly ? 160 : static_cast<int32_t>(run.movra->header.width);
        const int32_t height = o.soundOnly ? 1 : static_cast<int32_t>(run.movra->header.height);
        bool keepGoing = true;
        if (!OpenPlayerWindow(width, height, o.x, o.y, o.windowFlags)) {
            ShowMessage(nullptr, "  Error opening graphics buffer.", nullptr, nullptr, 1);
            run.failed = true;
            EmptyList(run);
            run.files.clear();
            keepGoing = false;
        } else {
            if (o.directSound)
                sound::SetDirectSoundWindow(static_cast<uintptr_t>(PlayerWindowHandle()->Id()));
            if (!o.soundOnly) AttachDecoderOutput(run.movra, PlayerBuffer());
            // The strip's colours 9 and 0 come from the system palette, which
            // only a palette display puts into the buffer by itself.
            if (o.soundOnly && PlayerBuffer()->screenColors > 256) UseStripPalette(PlayerBuffer());
            keepGoing = PlayOpenFile(run);
        }
        CloseFile(run);
        if (!keepGoing) break;
        if (run.multipleFiles && run.next >= run.files.size()) {
            if (run.loops > 0) --run.loops;
            if (run.loops != 0) run.next = 0;
        }
        TakeNextName(run);
    }
    ClosePlayerWindow();
    if (o.displayMode != 0) SetDisplayMode(0);
    run.summary.screenColors = ScreenColors();
    run.summary.blitterText = BlitterText();
    if (o.showSummary) ShowSummary(run.summary);
    return run.failed ? 1 : 0;
}

}  // namespace movra::player
