// The headless backend's shared state, one part per subsystem file.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/realtime_timer.h"
#include "platform/headless/headless.h"

namespace movra::platform::headless::detail {

struct RecordData {
    AudioFormat format;
    bool soundBuffer = false;
    bool open = true;
    std::vector<uint8_t> played;
};

struct WindowData {
    std::string caption;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool decorated = true, visible = false, fullScreen = false;
    uint32_t presents = 0;
    uint32_t recordedPresents = 0;  // presents when the recorder last took a snapshot
    bool open = true;
    std::vector<uint32_t> pixels;
};

struct VirtualTimer {
    uint32_t period = 0;
    uint32_t due = 0;
    std::function<void()> callback;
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
    bool openFails = false;
    bool stalls = false;
    bool refusesGlobalFocus = false;

    std::mutex timerMutex;
    std::vector<std::pair<TimerId, std::shared_ptr<VirtualTimer>>> virtualTimers;
    TimerId lastVirtualId = 0;
    RealtimeTimers realtime;

    std::mutex windowMutex;
    ScreenInfo screen{1024, 768, 32, {0, 0, 1024, 768}};
    std::vector<std::shared_ptr<WindowData>> windows;
    std::deque<Event> events;
    bool focus = false;
    std::vector<MessageRecord> messages;
};

// Never destroyed: a timer thread may still run while the process exits.
State& S();

// The recorder's side of FramePresented; called with the window mutex held.
void RecordScreen(const WindowData& window, uint32_t frame);
// Reads MOVRA_HEADLESS_CLOCK, MOVRA_HEADLESS_SCREEN and MOVRA_HEADLESS_RECORD.
void ApplyEnvironment();

// The subsystems, made once by Start.
AudioOutput* NewAudio();
PeriodicTimers* NewTimers();
WindowSystem* NewWindows();
MessageBoxes* NewMessages();

}  // namespace movra::platform::headless::detail
