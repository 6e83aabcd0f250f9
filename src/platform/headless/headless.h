// The headless backend: no display and no sound card. Audio devices consume
// bytes at their rate on TimeGetTime (the virtual clock in tests) and record
// what they played; windows draw into a virtual screen; events come from a
// queue that tests fill; message boxes are recorded and printed to stderr.
//
// Timers: while the virtual clock is in use when a timer starts, its calls
// are driven by AdvanceTime / RunDueTimers on the caller's thread, at their
// exact virtual times (deterministic). Started on the real clock, a timer
// runs on a thread of its own, as in the sdl backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace movra::platform::headless {

// Starts the headless backend (always succeeds) and gives it. keepPlayed:
// the devices' played bytes stay in AudioRecords, for tests; the batch
// backend (the process's own choice, StartBackend / ActiveBackend) keeps
// none but what it records into files, so that its memory stays flat.
Backend* Start(bool keepPlayed = true);

// ---- Audio ---------------------------------------------------------------

// Everything one wave-out device or sound buffer played, in open order;
// kept after it is closed.
struct AudioRecord {
    AudioFormat format;
    bool soundBuffer = false;  // a looping buffer rather than a wave-out device
    bool open = false;
    std::vector<uint8_t> played;  // empty unless played bytes are kept (Start, KeepPlayedAudio)
    uint16_t volumeLeft = 65535, volumeRight = 65535;  // the gains last set
    uint64_t playedBytes = 0;  // counted whether kept or not
};
std::vector<AudioRecord> AudioRecords();
// Whether played bytes stay in the records from now on (see Start).
void KeepPlayedAudio(bool keep);

// Devices opened from now on fail to open (the format is refused) or
// accept data but never play it.
void SetAudioOpenFails(bool fails);
void SetAudioStalls(bool stalls);
// Sound buffers asked for with kBufferGlobalFocus are refused from now on
// (as by a system that grants it to no one); without it they are made.
void SetAudioRefusesGlobalFocus(bool refuses);
// At most limit devices and buffers open at once (a card with so many
// channels; 0: no limit); further opens are refused with kAudioNoDevice.
void SetAudioDeviceLimit(size_t limit);

// ---- Timers --------------------------------------------------------------

// Steps the virtual clock by ms, calling every virtual-clock timer that
// falls due on the way, each with the clock set to its due time.
void AdvanceTime(uint32_t ms);
// Calls the virtual-clock timers that are due at the current virtual time
// (for callers that moved the clock themselves).
void RunDueTimers();
// Timers running now (virtual and real-clock ones).
size_t RunningTimers();

// ---- Windows, events, screen ---------------------------------------------

// Screens of 8 bits (palette-managed: reservedColors fixed colours, 20 on
// a desktop, half at each end of the system palette; noStatic lets
// programs take all but black and white), 16 bits (5-6-5, or 5-5-5 with
// rgb555) and 24 or 32 bits. Setting one clears its memory and palette.
void SetScreen(const ScreenInfo& screen);
// The whole screen as 0xRRGGBB values, row by row.
std::vector<uint32_t> ScreenPixels();

// The screen surface: the next Lock reports the memory lost; Restore can be
// made to fail, and Lock to fail always (cantLock: never lockable) or
// otherwise; without a surface OpenScreenSurface gives null.
void LoseScreenSurface();
struct SurfaceFaults {
    bool restoreFails = false, cantLock = false, lockFails = false, none = false;
};
void SetSurfaceFaults(const SurfaceFaults& faults);
uint32_t SurfaceLocks();  // successful locks so far

// Display-size changes: the sizes set so far (0 x 0 for going back), and
// refusing them.
std::vector<std::pair<int32_t, int32_t>> DisplaySizes();
void SetDisplaySizeFails(bool fails);

// The mouse: none by default. A software cursor is drawn into the screen
// memory while shown (width x height from its position).
void SetMouse(bool present, bool software, Point position);
struct CursorRecord {
    int32_t displayCount = 0;
    uint32_t hides = 0;  // times it went from shown to hidden
    uint32_t shape = 0;
};
CursorRecord Cursor();

// The state of the newest window still open.
struct WindowState {
    bool exists = false;
    uint32_t id = 0;
    std::string caption;
    int32_t x = 0, y = 0, width = 0, height = 0;  // client area
    bool decorated = true, visible = false, fullScreen = false;
    // Updates of the client area so far: Present and FillBlack calls, and
    // screen-surface writes shown in it.
    uint32_t presents = 0;
    // The client area as it shows: width x height values 0xRRGGBB, 0 where
    // nothing has been presented yet. On an 8-bit screen the colours are
    // those of the system palette now.
    std::vector<uint32_t> pixels;
};
WindowState CurrentWindow();

// Queues an event for PollEvent. Focus events also set what HasFocus says.
void PushEvent(const Event& event);

// ---- Message boxes -------------------------------------------------------

struct MessageRecord {
    std::string title, text;
    MessageIcon icon = MessageIcon::None;
};
std::vector<MessageRecord> Messages();

// ---- Recording a run to files ----------------------------------------------

// Writes, from now to the end of the process, into dir (created): screen.rgb
// and screen.txt, one snapshot of the newest window's client area (rows of
// red, green, blue bytes, top row first) and one line "TIME_MS FRAME WIDTH
// HEIGHT" each time the player finishes a frame-loop pass that presented
// something (Window::FramePresented); audio-K.pcm with every byte the K-th
// device or sound buffer opened played, and audio-K.txt with one line "RATE
// BITS CHANNELS". Played bytes move from the audio records into the files,
// so memory stays flat. False, with the reason in error, when dir can't be
// made or written.
bool StartRecording(const std::string& dir, std::string& error);
// Moves what the devices played so far into the files (also done at exit).
void FlushRecording();
// Forgets what the devices played so far, for long runs that don't look at it.
void DiscardPlayedAudio();

// Forgets the records of closed devices and windows, what open devices have
// played so far, queued events, messages, the focus and every setting above
// (the screen goes back to 1024 x 768 at 32 bits).
void ClearRecords();

}  // namespace movra::platform::headless
