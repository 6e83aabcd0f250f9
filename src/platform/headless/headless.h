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

// Starts the headless backend (always succeeds) and gives it.
Backend* Start();

// ---- Audio ---------------------------------------------------------------

// Everything one wave-out device or sound buffer played, in open order;
// kept after it is closed.
struct AudioRecord {
    AudioFormat format;
    bool soundBuffer = false;  // a looping buffer rather than a wave-out device
    bool open = false;
    std::vector<uint8_t> played;
};
std::vector<AudioRecord> AudioRecords();

// Devices opened from now on fail to open (the format is refused) or
// accept data but never play it.
void SetAudioOpenFails(bool fails);
void SetAudioStalls(bool stalls);
// Sound buffers asked for with kBufferGlobalFocus are refused from now on
// (as by a system that grants it to no one); without it they are made.
void SetAudioRefusesGlobalFocus(bool refuses);

// ---- Timers --------------------------------------------------------------

// Steps the virtual clock by ms, calling every virtual-clock timer that
// falls due on the way, each with the clock set to its due time.
void AdvanceTime(uint32_t ms);
// Calls the virtual-clock timers that are due at the current virtual time
// (for callers that moved the clock themselves).
void RunDueTimers();

// ---- Windows, events, screen ---------------------------------------------

void SetScreen(const ScreenInfo& screen);

// The state of the newest window still open.
struct WindowState {
    bool exists = false;
    std::string caption;
    int32_t x = 0, y = 0, width = 0, height = 0;  // client area
    bool decorated = true, visible = false, fullScreen = false;
    uint32_t presents = 0;  // Present calls so far
    // The client area as last presented: width x height values 0xRRGGBB,
    // 0 where nothing has been presented yet.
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

// Forgets the records of closed devices and windows, what open devices have
// played so far, queued events, messages, the focus and every setting above.
void ClearRecords();

}  // namespace movra::platform::headless
