// The headless backend's shared state, one part per subsystem file.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/realtime_timer.h"
#include "platform/common/screen.h"
#include "platform/headless/headless.h"

namespace movra::platform::headless::detail {

struct RecordData {
    AudioFormat format;
    bool soundBuffer = false;
    bool open = true;
    uint64_t serial = 0;  // unique for the run: the recorder's key
    std::vector<uint8_t> played;  // only while someone keeps or records them
    uint64_t playedBytes = 0;
    uint16_t volumeLeft = 65535, volumeRight = 65535;
};

struct WindowData {
    std::string caption;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool decorated = true, visible = false, fullScreen = false;
    uint32_t presents = 0;
    uint32_t recordedPresents = 0;  // presents when the recorder last took a snapshot
    bool open = true;
    uint32_t id = 0;
    Rect windowed;  // the placement to go back to after full screen
    Canvas canvas;  // the client area in the screen's format
};

// The mouse cursor on the virtual screen. A software cursor is drawn into
// the screen memory while shown, and what lay under it is put back when it
// is hidden or moves.
struct CursorData {
    bool present = false, software = false;
    Point position;
    int32_t displayCount = 0;
    uint32_t shape = 0;
    uint32_t hides = 0;  // times it went from shown to hidden
    bool drawn = false;
    Point drawnAt;
    std::vector<uint8_t> under;
};

struct SurfaceData {
    bool lost = false, restoreFails = false, cantLock = false, lockFails = false, locked = false;
    uint32_t locks = 0;
    bool none = false;  // the screen offers no surface
};

// A call in progress is waited for by StopTimer (under timerMutex, with
// timerIdle), unless the callback stops its own timer.
struct VirtualTimer {
    uint32_t period = 0;
    uint32_t due = 0;
    std::function<void()> callback;
    bool stopped = false;
    uint32_t running = 0;
    std::thread::id caller;
};

constexpr TimerId kVirtualTimerBit = 0x80000000u;

// An open device, brought up to the clock before its record is read.
class LiveDevice {
public:
    virtual void CatchUp() = 0;

protected:
    ~LiveDevice() = default;
};

// The backend's state. Audio may be used from a timer thread, so every
// device call takes the audio mutex; recursive, since a sound buffer stays
// locked from Lock to Unlock and the caller may still read its cursor.
struct State {
    std::recursive_mutex audioMutex;
    std::vector<std::shared_ptr<RecordData>> records;
    std::vector<LiveDevice*> live;
    uint64_t nextSerial = 0;
    bool keepPlayed = true;  // for AudioRecords; a batch run keeps only what it records
    bool recording = false;
    bool openFails = false;
    bool stalls = false;
    bool refusesGlobalFocus = false;
    size_t deviceLimit = 0;

    std::mutex timerMutex;
    std::condition_variable timerIdle;
    std::vector<std::pair<TimerId, std::shared_ptr<VirtualTimer>>> virtualTimers;
    TimerId lastVirtualId = 0;
    RealtimeTimers realtime;

    std::mutex windowMutex;
    ScreenModel screen;
    ScreenInfo startScreen;  // the size display-mode changes go back to
    bool displaySizeFails = false;
    std::vector<std::pair<int32_t, int32_t>> displaySizes;  // every size set
    CursorData cursor;
    SurfaceData surface;
    std::vector<std::shared_ptr<WindowData>> windows;
    std::deque<Event> events;
    bool focus = false;
    uint32_t focusId = 0;  // the window that has the focus while focus is set
    std::vector<MessageRecord> messages;
};

// Never destroyed: a timer thread may still run while the process exits.
State& S();

// Counts n bytes a device played, and keeps them where they will be read;
// audio mutex held.
inline void NotePlayed(RecordData& record, const uint8_t* data, size_t n) {
    record.playedBytes += n;
    if (S().keepPlayed || S().recording) record.played.insert(record.played.end(), data, data + n);
}

// The recorder's side of FramePresented, called with the window mutex held:
// a snapshot when something was presented or the shown picture changed.
void RecordScreen(const WindowData& window, uint32_t frame, bool presented);
// Reads MOVRA_HEADLESS_CLOCK, MOVRA_HEADLESS_SCREEN and MOVRA_HEADLESS_RECORD.
void ApplyEnvironment();
// Screen helpers, called with the window mutex held.
void ResetScreen();
void HideCursorDrawing();  // takes a software cursor off the screen memory
void RestoreCursorDrawing();  // and puts it back where it belongs
void ScreenChanged();  // the screen memory changed: visible windows show it
std::unique_ptr<ScreenSurface> NewScreenSurface();
bool ChangeDisplaySize(int32_t width, int32_t height);
CursorState CursorNow();
int32_t MoveCursorCount(bool show);
uint32_t ChangeCursorShape(uint32_t shape);

// The subsystems, made once by Start.
AudioOutput* NewAudio();
PeriodicTimers* NewTimers();
WindowSystem* NewWindows();
MessageBoxes* NewMessages();

}  // namespace movra::platform::headless::detail
