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
#include "player/osd.h"
#include "player/player_window.h"
#include "player/screenshot.h"
#include "player/selfplay.h"
#include "player/sound_control.h"
#include "player/summary.h"
#include "sound/buffer_driver.h"
#include "stream/frame_clock.h"
#include "stream/sound_clock.h"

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
// How long a notice (where a screenshot went) stays in the caption.
constexpr uint32_t kNoticeMs = 2000;
// How long the position shows after a seek.
constexpr uint32_t kOsdMs = 1500;
// The seek keys' steps, in milliseconds.
constexpr int64_t kSeekShortMs = 5000, kSeekLongMs = 60000;

// Due: keep going. Seeked: the decoder is at a new frame, to show next.
// PassEnd: a seek went past the end, which ends the pass as the last frame does.
enum class WaitEnd { Due, NextFile, Quit, Seeked, PassEnd };

// How a wait treats the frame on screen: an ordinary frame, the last frame
// of a file (held for its own period only; the sound queued beyond it is the
// next loop's lead or padding and is dropped at the close), or the last frame
// before the return to frame 0, which also lets the queued sound play out
// (but for the silence at its end) because the return resets the tracks.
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
    bool paused = false;  // kept from one file to the next
    bool step = false;
    bool done = false;
    bool active = true;
    int selfFile = -1;
    SummaryData summary;
    SoundControl volume;
    bool failed = false;
    uint32_t shownFrame = 0;  // the frame on screen (currentFrame moves on before the wait)
    // Paces the file while its sound device refuses to come back.
    stream::FrameTimer soundless;
    uint32_t noticeUntil = 0;  // a notice is in the caption until then (0: none)
    Osd osd;
    bool osdOn = false;       // `o`: shown all the time (kept from one file to the next)
    uint32_t osdUntil = 0;    // shown until then after a seek (0: not)
    std::string osdCaption;   // the position last put into the caption, when the picture can't show it
    bool barDrag = false;     // the mouse button went down on the bar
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

std::string FrameCaption(uint32_t frame) { return std::string(kDefaultTitle) + " - Frame: " + std::to_string(frame + 1); }

// The caption as the run has it when no notice is shown.
void RestoreCaption(Run& run) {
    run.noticeUntil = 0;
    const std::string caption = Options().frameInCaption ? FrameCaption(run.shownFrame) : kDefaultTitle;
    SetPlayerCaption(caption.c_str());
}

void ShowNotice(Run& run, const std::string& text) {
    SetPlayerCaption((std::string(kDefaultTitle) + " - " + text).c_str());
    run.noticeUntil = platform::TimeGetTime() + kNoticeMs;
    if (run.noticeUntil == 0) run.noticeUntil = 1;
}

void ExpireNotice(Run& run) {
    if (run.noticeUntil != 0 && static_cast<int32_t>(platform::TimeGetTime() - run.noticeUntil) >= 0)
        RestoreCaption(run);
}

void TakeScreenshot(Run& run) {
    const GraphicsBuffer* b = PlayerBuffer();
    if (!b || !run.movra) return;
    std::string path, error;
    if (SaveScreenshotWhereWritable(*b, ScreenshotName(run.name, run.shownFrame + 1), path, error)) {
        std::fprintf(stderr, "movraplay: screenshot saved to %s\n", path.c_str());
        ShowNotice(run, "saved " + path);
    } else {
        std::fprintf(stderr, "movraplay: %s: %s\n", path.c_str(), error.c_str());
        ShowNotice(run, "screenshot not saved: " + error);
    }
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

// The frame period in hundredths of a millisecond, for times: the one in
// effect, else the file's own (a run as fast as possible still has one).
uint32_t TimePeriod(const Movra* movra) {
    if (movra->period != 0) return movra->period;
    const int32_t p = movra->header.framePeriod;
    if (p > 0) return static_cast<uint32_t>(p) * 100;
    if (p < 0) return static_cast<uint32_t>(-static_cast<int64_t>(p));
    return 10000;
}

// The frame the shown one stands for in the file's time (the ring frame is frame 0's).
uint32_t ShownPosition(const Run& run) {
    return run.shownFrame < run.movra->header.frameCount ? run.shownFrame : 0;
}

// A recording backend keeps what the window shows once a pass is over; a
// change of the position between passes (paused, holding) is kept too.
void RecordWindow(const Run& run) {
    if (platform::Window* window = PlayerWindowHandle()) window->FramePresented(run.shownFrame);
}

bool OsdWanted(const Run& run) {
    return run.osdOn || (run.osdUntil != 0 && static_cast<int32_t>(platform::TimeGetTime() - run.osdUntil) < 0);
}

// Shows where playback is, over the picture, or in the caption where the
// picture has no room or no two colours that read (a 256-colour screen
// whose palette the video takes whole; the sound-only strip).
void DrawOsd(Run& run) {
    GraphicsBuffer* b = PlayerBuffer();
    if (!b || !run.movra) return;
    const uint32_t count = run.movra->header.frameCount;
    const std::string text = PositionText(ShownPosition(run), count, TimePeriod(run.movra));
    const bool inPicture = !Options().soundOnly && Osd::Fits(b);
    if (inPicture) run.osd.Draw(b, text, ShownPosition(run), count);
    if (inPicture && Osd::TextFits(b, text)) {
        if (!run.osdCaption.empty()) RestoreCaption(run);
        run.osdCaption.clear();
    } else if (text != run.osdCaption) {
        // In place of a notice, until the position goes.
        run.noticeUntil = 0;
        SetPlayerCaption((std::string(kDefaultTitle) + " - " + text).c_str());
        run.osdCaption = text;
    }
}

void HideOsd(Run& run) {
    if (GraphicsBuffer* b = PlayerBuffer()) run.osd.Hide(b);
    if (!run.osdCaption.empty()) RestoreCaption(run);
    run.osdCaption.clear();
}

// Takes the position away once its time is over.
void ExpireOsd(Run& run) {
    if (run.osdUntil != 0 && !OsdWanted(run)) run.osdUntil = 0;
    if (!OsdWanted(run) && (run.osd.Shown() || !run.osdCaption.empty())) {
        HideOsd(run);
        RecordWindow(run);
    }
}

void ShowOsdForAWhile(Run& run) {
    run.osdUntil = platform::TimeGetTime() + kOsdMs;
    if (run.osdUntil == 0) run.osdUntil = 1;
}

// Makes frame the next one shown. Past the end the pass ends as at the
// last frame; before frame 0 it is frame 0.
WaitEnd SeekTo(Run& run, int64_t frame) {
    Movra* movra = run.movra;
    if (frame >= static_cast<int64_t>(movra->header.frameCount)) return WaitEnd::PassEnd;
    if (MovraSeek(movra, static_cast<uint32_t>(std::max<int64_t>(frame, 0))) == 0) {
        if (ReadFailed(run)) return WaitEnd::Quit;
        return WaitEnd::Due;
    }
    if (run.soundless.Running()) run.soundless.Start(movra);
    ShowOsdForAWhile(run);
    return WaitEnd::Seeked;
}

WaitEnd SeekBy(Run& run, int64_t ms) {
    const int64_t period = TimePeriod(run.movra);
    int64_t frames = (std::llabs(ms) * 100 + period / 2) / period;
    frames = std::max<int64_t>(frames, 1);
    return SeekTo(run, int64_t{ShownPosition(run)} + (ms < 0 ? -frames : frames));
}

// A press on the position's panel seeks to the frame under it, and a drag
// that began there follows the mouse along the bar, wherever it strays up
// or down; a press while it is hidden shows it.
WaitEnd FollowPointer(Run& run) {
    PointerPress press;
    if (!TakePointerPress(press) || Options().soundOnly) return WaitEnd::Due;
    const GraphicsBuffer* b = PlayerBuffer();
    if (!b) return WaitEnd::Due;
    if (press.drag && !run.barDrag) return WaitEnd::Due;
    const int32_t y = press.drag ? static_cast<int32_t>(b->height) - 1 : press.y;
    uint32_t frame = 0;
    const bool onBar = Osd::FrameAt(b, press.x, y, run.movra->header.frameCount, frame);
    if (!press.drag) run.barDrag = onBar && run.osd.Shown();
    if (!onBar) return WaitEnd::Due;
    if (!run.osd.Shown()) {
        ShowOsdForAWhile(run);
        DrawOsd(run);
        RecordWindow(run);
        return WaitEnd::Due;
    }
    if (frame == ShownPosition(run)) return WaitEnd::Due;
    return SeekTo(run, frame);
}

// The one call that switches a file's sound; false when a track's device
// could not be resumed.
bool SetSoundOn(Movra* movra, bool on) { return MovraSetSound(movra, on ? 1 : 0) != 0; }

// The sound back on after a pause or a focus loss. A device that refuses
// leaves every frame due at once (the sound clock has nothing to count), so
// the file goes on at its own frame rate on the timer instead, and the
// device is tried again at the next frame.
void ResumeSound(Run& run) {
    if (SetSoundOn(run.movra, true)) {
        run.soundless.Stop();
    } else if (!run.soundless.Running()) {
        run.soundless.Start(run.movra);
    }
}

void TogglePause(Run& run) {
    run.paused = !run.paused;
    if (run.paused)
        SetSoundOn(run.movra, false);
    else if (run.active)  // else the focus brings it back
        ResumeSound(run);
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
        TogglePause(run);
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
    case Command::SeekBack:
        return SeekBy(run, -kSeekShortMs);
    case Command::SeekForward:
        return SeekBy(run, kSeekShortMs);
    case Command::SeekBackLong:
        return SeekBy(run, -kSeekLongMs);
    case Command::SeekForwardLong:
        return SeekBy(run, kSeekLongMs);
    case Command::SeekStart:
        return SeekTo(run, 0);
    case Command::StepBack:
        if (run.paused && ShownPosition(run) > 0) return SeekTo(run, int64_t{ShownPosition(run)} - 1);
        break;
    case Command::ToggleOsd:
        run.osdOn = !run.osdOn;
        if (run.osdOn) {
            DrawOsd(run);
            RecordWindow(run);
        } else {
            run.osdUntil = 0;
            ExpireOsd(run);
        }
        break;
    case Command::None:
        break;
    }
    return WaitEnd::Due;
}

// Losing the focus switches the sound off and holds the picture; regaining
// it resumes both. While paused the sound stays off, also in a file the
// pause was carried into, until the pause ends.
void FollowFocus(Run& run) {
    if (Options().playWithoutFocus || PlayerHasFocus()) {
        if (!run.active) {
            run.active = true;
            if (!run.paused) ResumeSound(run);
        }
    } else if (run.active) {
        SetSoundOn(run.movra, false);
        run.active = false;
    }
    if (run.paused && run.movra->soundOff == 0) SetSoundOn(run.movra, false);
}

// Serves the window: its events, at most one key, the focus and the caption.
WaitEnd ServeInput(Run& run) {
    PumpMessages();
    if (!Keys().Empty()) {
        const WaitEnd end = ActOnKey(run, Keys().Pop());
        if (end != WaitEnd::Due) return end;
    }
    if (const WaitEnd end = FollowPointer(run); end != WaitEnd::Due) return end;
    FollowFocus(run);
    ExpireNotice(run);
    ExpireOsd(run);
    return WaitEnd::Due;
}

// How long the loop may sleep before the next frame can be due, rounded up
// so that one wait normally reaches it.
uint32_t TimeToDue(const Movra* movra) {
    const uint32_t longest = stream::HasMasterTrack(movra) ? kSoundServiceMs : kIdleWaitMs;
    return std::clamp<uint32_t>(stream::TimeUntilDue(movra), 1, longest);
}

// The hold rule for the frame on screen once the clock found the next one
// due (see Hold). The timer clock answers "due" at once once a frame was
// found due and no advance followed, so the last frame's own period is
// measured here instead.
class FrameHold {
public:
    explicit FrameHold(Hold hold) : hold_(hold) {}

    // Whether the frame stays on screen although the clock says due.
    bool Holding(const Movra* movra) {
        if (hold_ == Hold::OwnPeriod) return !stream::HasMasterTrack(movra) && stream::TimerTimeUntilDue(movra) > 0;
        if (hold_ == Hold::Drain) return Draining(movra) || InTail(movra);
        return false;
    }

    // The longest sleep while holding.
    uint32_t Timeout(const Movra* movra) const {
        if (tailUntil_ != 0) return 1;
        if (!stream::HasMasterTrack(movra))
            return std::clamp<uint32_t>(stream::TimerTimeUntilDue(movra), 1, kIdleWaitMs);
        return std::clamp<uint32_t>(stream::MsToPlay(movra, drainTo_), 1, kSoundServiceMs);
    }

private:
    // The queued sound plays out, but for the silence at its end (padding
    // behind the last sound, which the return to frame 0 drops anyway). A
    // device that stops playing can't hold the run for longer than the
    // sound it was given, plus a second.
    bool Draining(const Movra* movra) {
        if (stream::PaceTrack(movra) == nullptr) return false;
        if (deadline_ == 0) {
            drainTo_ = stream::AudibleSoundEnd(movra);
            deadline_ = platform::TimeGetTime() + 1000 + stream::SoundRingMs(movra);
        }
        if (static_cast<int32_t>(platform::TimeGetTime() - deadline_) >= 0) return false;
        const uint32_t left = stream::BytesToPlay(movra, drainTo_);
        // What lies within the clock's own slack of the frame's end needs no tail.
        if (!checked_) drained_ = left > stream::kDueSlackBytes;
        checked_ = true;
        return left > 0;
    }

    // The played count is the driver's estimate: once sound was drained,
    // allow the device a moment more for the bytes it still holds.
    bool InTail(const Movra* movra) {
        if (!drained_ || stream::PaceTrack(movra) == nullptr) return false;
        if (tailUntil_ == 0) tailUntil_ = platform::TimeGetTime() + kSoundTailMs;
        return static_cast<int32_t>(platform::TimeGetTime() - tailUntil_) < 0;
    }

    Hold hold_;
    bool checked_ = false, drained_ = false;
    uint32_t deadline_ = 0, drainTo_ = 0, tailUntil_ = 0;
};

// Whether the next frame may not be shown yet by the clock that paces the file.
bool FramePending(Run& run) {
    const bool pending = MovraFramePending(run.movra) != 0;
    return run.soundless.Running() ? run.soundless.TimeUntilDue() > 0 : pending;
}

uint32_t WaitTimeout(const Run& run, const FrameHold& rule, bool held, bool mayShow, bool filling) {
    if (filling) return 0;             // the read-ahead ring still fills: that is the work
    if (!mayShow) return kIdleWaitMs;  // paused or in the background: only events matter
    if (held) return rule.Timeout(run.movra);
    if (run.soundless.Running()) return std::clamp<uint32_t>(run.soundless.TimeUntilDue(), 1, kIdleWaitMs);
    return TimeToDue(run.movra);
}

// Serves input until the next frame is due and may be shown (held as hold
// says). Blocks in the window system's wait between checks, never spins.
WaitEnd WaitForNextFrame(Run& run, Hold hold = Hold::None) {
    Movra* movra = run.movra;
    run.step = false;
    if (hold != Hold::None) {
        // An advance closes a frame's timers before its wait; the last frame
        // has none, so they are closed here and its time on screen doesn't
        // count as presenting.
        MovraStatistics scratch;
        MovraGetStatistics(movra, &scratch);
    }
    FrameHold rule(hold);
    for (;;) {
        if (const WaitEnd end = ServeInput(run); end != WaitEnd::Due) return end;
        const uint32_t aheadBefore = movra->aheadBytes;
        const bool mayShow = run.active && (!run.paused || run.step);
        const bool pending = FramePending(run);
        const bool held = !pending && mayShow && rule.Holding(movra);
        if (!pending && !held && mayShow) break;
        if (!Keys().Empty()) continue;
        WaitMessages(WaitTimeout(run, rule, held, mayShow, pending && movra->aheadBytes != aheadBefore));
    }
    if (run.soundless.Running()) {
        run.soundless.FrameShown();
        // The device may be back: tried as the frame is due, so that the
        // sound clock takes over from it.
        if (!run.paused) ResumeSound(run);
    }
    return WaitEnd::Due;
}

void OpenSelfOrNamedFile(Run& run) {
    const PlayerOptions& o = Options();
    if (!run.name.empty() && run.name[0] == ':') {
        run.selfFile = OpenSelfFile(run.name);
        if (run.selfFile >= 0)
            run.movra = MovraOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(run.selfFile)),
                                  o.openOptions | MOVRA_OPT_FILE_HANDLE, static_cast<uint32_t>(o.extraBuffer));
    } else {
        run.name = PlayableName(run.name);
        run.movra = MovraOpen(run.name.c_str(), o.openOptions, static_cast<uint32_t>(o.extraBuffer));
    }
}

// Why the open failed: the library's reason, or what the player knows of its own file.
std::string OpenFailureReason(const Run& run) {
    const bool self = run.name[0] == ':';
    if (self && run.selfFile < 0) return "cannot read the player's own file at that offset";
    if (self) return "no Movra video at that offset of the player's own file";
    return MovraOpenError();
}

bool OpenFile(Run& run) {
    const PlayerOptions& o = Options();
    MovraSetReadRate(static_cast<uint32_t>(o.readRate));
    MovraSetFrameRateOverride(o.frameRate);
    OpenSelfOrNamedFile(run);
    if (run.movra != nullptr) return true;
    const std::string why = ": " + OpenFailureReason(run) + ".";
    ShowMessage(nullptr, "  Error opening file: ", run.name.c_str(), why.c_str(), 1);
    return false;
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

void NotifyShown(uint32_t frame) {
    if (platform::Window* window = PlayerWindowHandle()) window->FramePresented(frame);
    if (Hook()) Hook()(frame);
}

// Decodes the current frame and puts it on screen.
void ShowFrame(Run& run) {
    const PlayerOptions& o = Options();
    Movra* movra = run.movra;
    GraphicsBuffer* b = PlayerBuffer();
    if (movra->paletteChanged && !o.soundOnly) HandOverPalette(run, b);
    if (o.differencesOnly) ClearPicture(0);
    MovraFrameDecode(movra);
    if (o.soundOnly)
        DrawSoundProgress(movra, b);
    else
        PresentChangedRects(movra, b);
    run.shownFrame = movra->currentFrame;
    if (OsdWanted(run))
        DrawOsd(run);
    else if (run.osd.Shown() || !run.osdCaption.empty())
        HideOsd(run);
    if (o.frameInCaption && run.noticeUntil == 0 && run.osdCaption.empty()) SetPlayerCaption(FrameCaption(run.shownFrame).c_str());
    NotifyShown(movra->currentFrame);
}

// The frame shown ends a pass through the file: the next one is its start
// again (frame 0, or the ring frame that stands for it on later passes).
bool EndsPass(const Movra* movra, uint32_t frame) {
    const uint32_t count = movra->header.frameCount;
    if (frame + 1 == count) return true;
    // A one-frame ring file goes from its ring frame to its ring frame.
    const bool ringFrame = (movra->header.flags & MVR_FLAG_RING_FRAME) != 0;
    return frame >= count && !(ringFrame && frame == count && count > 1);
}

// At the end of a pass: whether a single file plays again (a list loops as a whole).
bool LoopsAgain(Run& run) {
    if (run.multipleFiles) return false;
    if (run.loops > 0) --run.loops;
    return run.loops != 0;
}

// Advances to the next frame, reading its record before the wait.
WaitEnd Advance(Run& run) {
    MovraAdvance(run.movra);
    return ReadFailed(run) ? WaitEnd::Quit : WaitEnd::Due;
}

// The wait once the next frame is read. A seek there makes the frame it
// reached the next; one past the end ends the pass as the last frame would.
WaitEnd WaitAfterAdvance(Run& run, int32_t loopsBefore) {
    const WaitEnd end = WaitForNextFrame(run);
    if (end == WaitEnd::Seeked) {
        run.loops = loopsBefore;
        return WaitEnd::Due;
    }
    if (end != WaitEnd::PassEnd) return end;
    run.loops = loopsBefore;
    if (!LoopsAgain(run)) {
        run.done = true;
        return WaitEnd::Due;
    }
    const WaitEnd again = SeekTo(run, 0);
    return again == WaitEnd::Seeked ? WaitEnd::Due : again;
}

// Moves past the frame shown and waits until the next one is due; at the
// end of the file, holds its last frame instead.
WaitEnd NextFrame(Run& run) {
    Movra* movra = run.movra;
    const bool endsPass = EndsPass(movra, movra->currentFrame);
    // A seek back from the end of a pass takes the pass's end back too.
    const int32_t loopsBefore = run.loops;
    if (endsPass && !LoopsAgain(run)) {
        run.done = true;
        if (ReadFailed(run)) return WaitEnd::Quit;
        const WaitEnd end = WaitForNextFrame(run, Hold::OwnPeriod);
        if (end == WaitEnd::Seeked) {
            run.done = false;
            run.loops = loopsBefore;
            return WaitEnd::Due;
        }
        return end == WaitEnd::PassEnd ? WaitEnd::Due : end;
    }
    const bool ringFrame = (movra->header.flags & MVR_FLAG_RING_FRAME) != 0;
    if (endsPass && !ringFrame && stream::PaceTrack(movra) != nullptr) {
        // The return to frame 0 resets the sound: give the last frame its
        // time on screen (and its sound) first. The timer clock needs no
        // such hold: its next due time survives the return, and holding
        // here would spend it.
        const WaitEnd end = WaitForNextFrame(run, Hold::Drain);
        if (end == WaitEnd::Seeked) {
            run.loops = loopsBefore;
            return WaitEnd::Due;
        }
        return end != WaitEnd::Due && end != WaitEnd::PassEnd ? end : Advance(run);
    }
    const WaitEnd end = Advance(run);
    return end != WaitEnd::Due ? end : WaitAfterAdvance(run, loopsBefore);
}

// The frame loop of one open file; false when the run must end.
bool PlayOpenFile(Run& run) {
    const PlayerOptions& o = Options();
    if (!run.volume.Unchanged()) run.volume.Apply(run.movra, o.directSound);
    run.done = false;
    run.soundless.Stop();
    while (!run.done) {
        if (ReadFailed(run)) return false;
        ShowFrame(run);
        const WaitEnd end = NextFrame(run);
        if (end != WaitEnd::Due) return end == WaitEnd::NextFile;
    }
    return true;
}

// The window and the decoder's output for the open file, then its frames.
// False when the run must end.
bool PlayFile(Run& run) {
    const PlayerOptions& o = Options();
    if (o.displayMode != 0) SetDisplayMode(static_cast<uint32_t>(o.displayMode));
    const int32_t width = o.soundOnly ? 160 : static_cast<int32_t>(run.movra->header.width);
    const int32_t height = o.soundOnly ? 1 : static_cast<int32_t>(run.movra->header.height);
    if (!OpenPlayerWindow(width, height, o.x, o.y, o.windowFlags)) {
        ShowMessage(nullptr, "  Error opening graphics buffer.", nullptr, nullptr, 1);
        run.failed = true;
        EmptyList(run);
        run.files.clear();
        return false;
    }
    if (o.directSound) sound::SetDirectSoundWindow(static_cast<uintptr_t>(PlayerWindowHandle()->Id()));
    run.osd.Forget();
    run.osdCaption.clear();
    run.osdUntil = 0;
    if (!o.soundOnly) AttachDecoderOutput(run.movra, PlayerBuffer());
    // The strip's colours 9 and 0 come from the system palette, which
    // only a palette display puts into the buffer by itself.
    if (o.soundOnly && PlayerBuffer()->screenColors > 256) UseStripPalette(PlayerBuffer());
    return PlayOpenFile(run);
}

// The switches of the self-play slot, then the caller's; the slot's names
// come first in the list, and what is left of the switch text is names too.
bool ReadSwitches(std::string switchText, std::vector<std::string>& files) {
    std::string slot = SelfPlayText();
    if (!slot.empty()) {
        if (!ParsePlayerOptions(slot)) return false;
        std::vector<std::string> slotFiles;
        for (std::string name; TakeNextFileName(slot, name), !name.empty();) slotFiles.push_back(name);
        files.insert(files.begin(), slotFiles.begin(), slotFiles.end());
    }
    if (!ParsePlayerOptions(switchText)) return false;
    Trim(switchText);
    for (std::string name; TakeNextFileName(switchText, name), !name.empty();) files.push_back(name);
    return true;
}

// What the switches ask of the library and the sound, before the first file.
void ApplyRunSwitches() {
    PlayerOptions& o = Options();
    if (o.noMmx) MovraUseMMX(0);
    if (o.bufferDriverAsked) o.directSound = sound::InstallDirectSoundDriver(nullptr);
}

void PlayList(Run& run) {
    TakeNextName(run);
    run.multipleFiles = run.next < run.files.size();
    while (!run.name.empty()) {
        if (!OpenFile(run)) {
            run.failed = true;
            CloseFile(run);
            break;
        }
        const bool keepGoing = PlayFile(run);
        CloseFile(run);
        if (!keepGoing) break;
        if (run.multipleFiles && run.next >= run.files.size()) {
            if (run.loops > 0) --run.loops;
            if (run.loops != 0) run.next = 0;
        }
        TakeNextName(run);
    }
}

}  // namespace

void SetFrameHook(FrameHook hook) { Hook() = std::move(hook); }

int PlayFiles(std::string switchText, std::vector<std::string> files) {
    Options() = PlayerOptions{};
    ResetPlayerWindow();
    if (!ReadSwitches(std::move(switchText), files)) return 1;
    if (files.empty()) {
        ShowUsage();
        return 1;
    }
    ApplyRunSwitches();
    const PlayerOptions& o = Options();
    Run run;
    run.files = files;
    run.loops = o.loops;
    PlayList(run);
    ClosePlayerWindow();
    if (o.displayMode != 0) SetDisplayMode(0);
    run.summary.screenColors = ScreenColors();
    run.summary.blitterText = BlitterText();
    if (o.showSummary) ShowSummary(run.summary);
    return run.failed ? 1 : 0;
}

}  // namespace movra::player
