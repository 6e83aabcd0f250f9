/*
 * Implements a whole platform backend in memory: sound devices, periodic timers, windows, events
 * and message boxes that need no display or sound card. Start hands out the service objects, which
 * keep their results in one State guarded by an audio, a timer and a window mutex; the functions
 * after Start let the caller read and steer it. Audio devices have no thread and catch up with
 * TimeGetTime when called. Virtual timers are called from AdvanceTime or RunDueTimers, while those
 * started on the real clock go to RealtimeTimers.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/common/picture.h"
#include "platform/common/realtime_timer.h"
#include "platform/common/ring_regions.h"

namespace movra::platform::headless {
namespace {

// Owned jointly by a device and State::records, so the bytes outlive the device. Its destructor
// sets open to false.
struct RecordData {
    AudioFormat format;
    bool soundBuffer = false;
    bool open = true;
    std::vector<uint8_t> played;
};

// Owned jointly by a HeadlessWindow and State::windows. pixels has width * height values, which
// Resize keeps true.
struct WindowData {
    std::string caption;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool decorated = true, visible = false, fullScreen = false;
    uint32_t presents = 0;
    bool open = true;
    std::vector<uint32_t> pixels;
};

struct VirtualTimer {
    uint32_t period = 0;
    // A time on the 32-bit clock that may wrap, so it is compared by its signed difference from
    // now.
    uint32_t due = 0;
    std::function<void()> callback;
};

// Set in the ids of virtual timers, so that StopTimer can tell from the id alone where to look.
constexpr TimerId kVirtualTimerBit = 0x80000000u;

// An open device, brought up to the clock before its record is read.
class LiveDevice {
public:
    // Called with the audio mutex held.
    virtual void CatchUp() = 0;

protected:
    // Protected and not virtual, because devices are deleted as a WaveOut or SoundBuffer and not
    // through this type.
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

    // Guards the virtual timers, their due times and the last id. It is not held while a callback
    // runs.
    std::mutex timerMutex;
    std::vector<std::pair<TimerId, std::shared_ptr<VirtualTimer>>> virtualTimers;
    TimerId lastVirtualId = 0;
    RealtimeTimers realtime;

    // Guards the screen, windows, events, focus and messages.
    std::mutex windowMutex;
    ScreenInfo screen{1024, 768, 32, {0, 0, 1024, 768}};
    std::vector<std::shared_ptr<WindowData>> windows;
    std::deque<Event> events;
    bool focus = false;
    std::vector<MessageRecord> messages;
};

// Never destroyed: a timer thread may still run while the process exits.
State& S() {
    static State* state = new State;
    return *state;
}

// Bytes a device playing since anchor has consumed by now: whole frames at
// the sample rate. A clock set back counts as no time passed.
uint64_t BytesSince(const AudioFormat& format, uint32_t anchor) {
    const uint32_t elapsed = TimeGetTime() - anchor;
    // A gap of 2^31 ms or more, about 24.8 days, looks negative as well and counts as 0.
    if (static_cast<int32_t>(elapsed) < 0) return 0;
    // Frames are rounded down before they become bytes: 10 ms at 11025 Hz is 110 frames, and 220
    // bytes with 2-byte frames.
    return uint64_t{elapsed} * format.sampleRate / 1000u * format.BlockAlign();
}

// Constructors add the device and destructors remove it, both under the audio mutex; a pointer
// left behind would be used by AudioRecords.
void AddLive(LiveDevice* device) { S().live.push_back(device); }
void RemoveLive(LiveDevice* device) {
    auto& live = S().live;
    live.erase(std::remove(live.begin(), live.end(), device), live.end());
}

std::shared_ptr<RecordData> NewRecord(const AudioFormat& format, bool soundBuffer) {
    auto record = std::make_shared<RecordData>();
    record->format = format;
    record->soundBuffer = soundBuffer;
    S().records.push_back(record);
    return record;
}

// Drains a queue of blocks the caller owns. played_ counts bytes since opening or the last Reset,
// and the anchor pair says how many had been played at which time.
class HeadlessWaveOut final : public WaveOut, public LiveDevice {
public:
    HeadlessWaveOut(const AudioFormat& format, std::shared_ptr<RecordData> record, bool stalls)
        : format_(format), record_(std::move(record)), stalls_(stalls), anchorTime_(TimeGetTime()) {
        AddLive(this);
    }

    ~HeadlessWaveOut() override {
        std::lock_guard lock(S().audioMutex);
        // Comes before DropAll, which empties the queue and would lose the bytes due. The done
        // flags set there release blocks that never finished.
        CatchUp();
        RemoveLive(this);
        DropAll();
        record_->open = false;
    }

    bool Write(WaveBlock& block) override {
        if (!block.data || block.length == 0) return false;
        std::lock_guard lock(S().audioMutex);
        // Must precede the test for an empty queue: if the last block ends here, the device was
        // idle and the new data start now.
        CatchUp();
        // Playing starts when data arrive at an idle device.
        if (queue_.empty()) Anchor();
        // Cleared before queueing, so that a block written a second time doesn't still read as
        // done.
        block.done.store(0, std::memory_order_release);
        queue_.push_back(&block);
        return true;
    }

    bool Done(const WaveBlock& block) override {
        std::lock_guard lock(S().audioMutex);
        // Moves the queue up to the clock before the flag is read, so polling Done is enough to
        // see a block finish.
        CatchUp();
        return block.done.load(std::memory_order_acquire) != 0;
    }

    uint32_t Position() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        // Cut to 32 bits, so the position wraps after 4 GiB.
        return static_cast<uint32_t>(played_);
    }

    void Reset() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        DropAll();
        played_ = 0;
        Anchor();
    }

    void Pause() override {
        std::lock_guard lock(S().audioMutex);
        // Has to run while paused_ is still false, or the bytes due before the pause would be
        // lost.
        CatchUp();
        paused_ = true;
    }

    void Restart() override {
        std::lock_guard lock(S().audioMutex);
        // Anchoring a running device here would skip the bytes due since its last anchor, as
        // nothing has caught up.
        if (!paused_) return;
        paused_ = false;
        Anchor();
    }

    void SetVolume(uint16_t, uint16_t) override {}  // the record keeps the data as written

private:
    void Anchor() {
        anchorTime_ = TimeGetTime();
        // Makes the target in CatchUp an absolute position that can be compared with played_.
        anchorBytes_ = played_;
    }

    void DropAll() {
        for (WaveBlock* block : queue_) block->done.store(1, std::memory_order_release);
        queue_.clear();
        frontOffset_ = 0;
    }

    void CatchUp() override {
        if (paused_ || stalls_ || queue_.empty()) return;
        const uint64_t target = anchorBytes_ + BytesSince(format_, anchorTime_);
        // If the queue runs dry, played_ stays below the target. The next Write anchors again, so
        // the shortfall isn't made up.
        while (played_ < target && !queue_.empty()) {
            WaveBlock* block = queue_.front();
            // With 300 bytes left in the front block and the target 500 ahead, this round takes
            // 300 and finishes the block, and the next takes up to 200 from the one behind it.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block->length - frontOffset_, target - played_));
            record_->played.insert(record_->played.end(), block->data + frontOffset_, block->data + frontOffset_ + n);
            frontOffset_ += n;
            played_ += n;
            if (frontOffset_ == block->length) {
                block->done.store(1, std::memory_order_release);
                queue_.pop_front();
                frontOffset_ = 0;
            }
        }
    }

    const AudioFormat format_;
    const std::shared_ptr<RecordData> record_;
    const bool stalls_;
    std::deque<WaveBlock*> queue_;
    uint32_t frontOffset_ = 0;
    uint64_t played_ = 0;
    uint64_t anchorBytes_ = 0;
    uint32_t anchorTime_;
    bool paused_ = false;
};

// A looping buffer: cursor_ moves round data_ at the format's rate while playing, and the bytes it
// passes are copied to the record as they stand at that moment.
class HeadlessSoundBuffer final : public SoundBuffer, public LiveDevice {
public:
    // The ring starts filled with the format's silence byte, so playing before the first write
    // records silence.
    HeadlessSoundBuffer(const AudioFormat& format, uint32_t bytes, std::shared_ptr<RecordData> record, bool stalls)
        : format_(format), data_(bytes, format.SilenceByte()), record_(std::move(record)), stalls_(stalls) {
        AddLive(this);
    }

    ~HeadlessSoundBuffer() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        RemoveLive(this);
        // A buffer dropped while locked would otherwise keep the mutex held for good; the guard
        // gives back only its own hold.
        if (locked_) S().audioMutex.unlock();
        record_->open = false;
    }

    uint32_t Size() const override { return static_cast<uint32_t>(data_.size()); }

    bool Lock(uint32_t offset, uint32_t bytes, BufferRegions& regions) override {
        regions = {};
        if (!RingLockValid(Size(), offset, bytes)) return false;
        // Kept until Unlock on success. The mutex is recursive, so the same thread gets through
        // even when the buffer is locked already, and locked_ has to catch that case.
        S().audioMutex.lock();
        if (locked_) {  // one lock at a time
            S().audioMutex.unlock();
            return false;
        }
        // Plays the time up to now from the old contents, before the caller writes over them.
        CatchUp();
        locked_ = true;
        regions = RingRegions(data_.data(), Size(), offset, bytes);
        return true;
    }

    void Unlock() override {
        std::lock_guard lock(S().audioMutex);
        if (!locked_) return;
        locked_ = false;
        // Ends the hold taken in Lock; the guard's own lasts until the return.
        S().audioMutex.unlock();
    }

    void Play() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        if (playing_) return;
        playing_ = true;
        Anchor();
    }

    void Stop() override {
        std::lock_guard lock(S().audioMutex);
        // After playing_ turns false nothing is consumed, so the bytes due go first. cursor_ stays
        // put, and a later Play goes on from there.
        CatchUp();
        playing_ = false;
    }

    uint32_t PlayCursor() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        return cursor_;
    }

    void SetPlayCursor(uint32_t offset) override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        cursor_ = offset % Size();
        Anchor();
    }

    void SetVolume(uint16_t, uint16_t) override {}

private:
    void Anchor() {
        anchorTime_ = TimeGetTime();
        // Counts from anchorTime_, so the two are set together; changing one alone would repeat or
        // skip bytes.
        consumed_ = 0;
    }

    void CatchUp() override {
        if (!playing_ || stalls_) return;
        const uint64_t target = BytesSince(format_, anchorTime_);
        uint64_t left = target - consumed_;
        consumed_ = target;
        while (left > 0) {
            // Copies no further than the end of the ring: with 1000 bytes, the cursor at 900 and
            // 250 left, it takes 100, then 150 from the start.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, Size() - cursor_));
            record_->played.insert(record_->played.end(), data_.begin() + cursor_, data_.begin() + cursor_ + n);
            cursor_ = (cursor_ + n) % Size();
            left -= n;
        }
    }

    const AudioFormat format_;
    std::vector<uint8_t> data_;
    const std::shared_ptr<RecordData> record_;
    const bool stalls_;
    bool playing_ = false;
    bool locked_ = false;
    uint32_t cursor_ = 0;
    uint32_t anchorTime_ = 0;
    uint64_t consumed_ = 0;
};

class HeadlessAudio final : public AudioOutput {
public:
    std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat& format) override {
        std::lock_guard lock(S().audioMutex);
        if (!format.Valid() || S().openFails) return nullptr;
        // The stall setting is copied into the device, so a later SetAudioStalls affects only
        // devices opened after it.
        return std::make_unique<HeadlessWaveOut>(format, NewRecord(format, false), S().stalls);
    }

    std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat& format, uint32_t bytes) override {
        std::lock_guard lock(S().audioMutex);
        // Refusing 0 bytes matters to SetPlayCursor and CatchUp, which both take a remainder by
        // Size().
        if (!format.Valid() || bytes == 0 || S().openFails) return nullptr;
        return std::make_unique<HeadlessSoundBuffer>(format, bytes, NewRecord(format, true), S().stalls);
    }
};

class HeadlessTimers final : public PeriodicTimers {
public:
    TimerId StartTimer(uint32_t periodMs, std::function<void()> callback) override {
        // The clock in use now settles the kind of timer for its whole life, even if the clock is
        // switched later.
        if (!VirtualClockInUse()) return S().realtime.StartTimer(periodMs, std::move(callback));
        // With a period of 0 a timer would stay due at the same moment, and AdvanceTime would
        // never get past it.
        if (periodMs == 0 || !callback) return 0;
        auto timer = std::make_shared<VirtualTimer>();
        timer->period = periodMs;
        timer->due = TimeGetTime() + periodMs;
        timer->callback = std::move(callback);
        std::lock_guard lock(S().timerMutex);
        // The mask keeps the counter out of the flag bit, and that bit keeps the id from being 0,
        // the answer for failure.
        const TimerId id = kVirtualTimerBit | (++S().lastVirtualId & ~kVirtualTimerBit);
        S().virtualTimers.emplace_back(id, std::move(timer));
        return id;
    }

    void StopTimer(TimerId id) override {
        if ((id & kVirtualTimerBit) == 0) {
            S().realtime.StopTimer(id);
            return;
        }
        std::lock_guard lock(S().timerMutex);
        auto& timers = S().virtualTimers;
        // Drops only the list's share of the timer. A callback can stop its own timer, because
        // whoever fires it holds another share.
        timers.erase(std::remove_if(timers.begin(), timers.end(), [id](const auto& t) { return t.first == id; }),
                     timers.end());
    }
};

// The virtual timer due soonest within `within` ms of now (overdue counts
// as due now), with its distance; null when none.
std::shared_ptr<VirtualTimer> NextDue(uint32_t within, uint32_t& distance) {
    std::lock_guard lock(S().timerMutex);
    const uint32_t now = TimeGetTime();
    std::shared_ptr<VirtualTimer> best;
    for (const auto& [id, timer] : S().virtualTimers) {
        // Signed, so it works across a clock wrap: a timer due 5 ms ago gives -5 and so a distance
        // of 0.
        const int32_t d = static_cast<int32_t>(timer->due - now);
        const uint32_t dist = d < 0 ? 0u : static_cast<uint32_t>(d);
        // The strict comparison gives a tie to the timer started first.
        if (dist <= within && (!best || dist < distance)) {
            best = timer;
            distance = dist;
        }
    }
    return best;
}

void Fire(VirtualTimer& timer) {
    {
        std::lock_guard lock(S().timerMutex);
        const uint32_t now = TimeGetTime();
        // Counts from the old due time, not from now, to keep the beat: due at 100 with period 10
        // and fired at 103, it is next due at 110. Fired at 125, it finds 110 already past and
        // moves to 135.
        timer.due += timer.period;
        // No burst of calls for time that passed without them.
        if (static_cast<int32_t>(timer.due - now) <= 0) timer.due = now + timer.period;
    }
    // Called without the mutex, which isn't recursive, so the callback may start and stop timers.
    timer.callback();
}

class HeadlessWindow final : public Window {
public:
    explicit HeadlessWindow(std::shared_ptr<WindowData> data) : data_(std::move(data)) {}
    // Only marks the data closed; they stay in State::windows until ClearRecords.
    ~HeadlessWindow() override {
        std::lock_guard lock(S().windowMutex);
        data_->open = false;
    }

    void SetCaption(const char* text) override {
        std::lock_guard lock(S().windowMutex);
        data_->caption = text ? text : "";
    }

    void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) override {
        std::lock_guard lock(S().windowMutex);
        data_->x = x;
        data_->y = y;
        Resize(*data_, clientWidth, clientHeight);
    }

    FrameBorders Borders() const override {
        // A plausible caption and frame, so that placement arithmetic is exercised.
        return data_->decorated ? FrameBorders{3, 22, 3, 3} : FrameBorders{};
    }

    void Show() override {
        std::lock_guard lock(S().windowMutex);
        data_->visible = true;
        // One focus flag serves the whole backend; HasFocus joins it with the window's own
        // visibility.
        S().focus = true;
    }

    bool HasFocus() const override {
        std::lock_guard lock(S().windowMutex);
        return S().focus && data_->visible;
    }

    bool SetFullScreen(bool on) override {
        std::lock_guard lock(S().windowMutex);
        data_->fullScreen = on;
        return true;
    }

    void Present(const Picture& picture, const Rect* rects, uint32_t count) override {
        std::lock_guard lock(S().windowMutex);
        ++data_->presents;
        // Resize never stores a negative size, so these casts can't wrap.
        const auto w = static_cast<uint32_t>(data_->width), h = static_cast<uint32_t>(data_->height);
        DrawPicture(picture, rects, count, data_->pixels.data(), w, h, w);
    }

    // Static, so that OpenWindow can size the data before there is a window. Negative sizes become
    // 0.
    static void Resize(WindowData& data, int32_t width, int32_t height) {
        width = std::max(width, 0);
        height = std::max(height, 0);
        // Keeps the picture when the size is unchanged, so Place can move a window without
        // blanking it.
        if (width == data.width && height == data.height) return;
        data.width = width;
        data.height = height;
        data.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    }

private:
    std::shared_ptr<WindowData> data_;
};

class HeadlessWindows final : public WindowSystem {
public:
    ScreenInfo Screen() override {
        std::lock_guard lock(S().windowMutex);
        return S().screen;
    }

    std::unique_ptr<Window> OpenWindow(const WindowOptions& options) override {
        auto data = std::make_shared<WindowData>();
        data->caption = options.title ? options.title : "";
        data->decorated = options.decorated;
        // Needs no lock yet, as the data join the shared list only below.
        HeadlessWindow::Resize(*data, options.clientWidth, options.clientHeight);
        std::lock_guard lock(S().windowMutex);
        S().windows.push_back(data);
        return std::make_unique<HeadlessWindow>(std::move(data));
    }

    bool PollEvent(Event& event) override {
        std::lock_guard lock(S().windowMutex);
        if (S().events.empty()) return false;
        event = S().events.front();
        S().events.pop_front();
        return true;
    }
};

class HeadlessMessages final : public MessageBoxes {
public:
    void ShowMessage(const Window*, const char* title, const char* text, MessageIcon icon) override {
        MessageRecord record{title ? title : "", text ? text : "", icon};
        std::string shown;
        // Carriage returns are left out of the printed text only; the record keeps them.
        for (char c : record.text)
            if (c != '\r') shown += c;
        std::fprintf(stderr, "%s%s: %s\n", icon == MessageIcon::Error ? "error: " : "", record.title.c_str(),
                     shown.c_str());
        std::lock_guard lock(S().windowMutex);
        S().messages.push_back(std::move(record));
    }
};

}  // namespace

// The service objects are made on the first call and never deleted; later calls return the same
// Backend.
Backend* Start() {
    static HeadlessAudio* audio = new HeadlessAudio;
    static HeadlessTimers* timers = new HeadlessTimers;
    static HeadlessWindows* windows = new HeadlessWindows;
    static HeadlessMessages* messages = new HeadlessMessages;
    static Backend backend{"headless", audio, timers, windows, messages};
    return &backend;
}

std::vector<AudioRecord> AudioRecords() {
    std::lock_guard lock(S().audioMutex);
    for (LiveDevice* device : S().live) device->CatchUp();
    std::vector<AudioRecord> out;
    // Copies the bytes, so the caller can read them without the mutex while devices play on.
    for (const auto& r : S().records) out.push_back({r->format, r->soundBuffer, r->open, r->played});
    return out;
}

void SetAudioOpenFails(bool fails) {
    std::lock_guard lock(S().audioMutex);
    S().openFails = fails;
}

void SetAudioStalls(bool stalls) {
    std::lock_guard lock(S().audioMutex);
    S().stalls = stalls;
}

void AdvanceTime(uint32_t ms) {
    uint32_t left = ms;
    for (;;) {
        uint32_t distance = 0;
        // Looked up afresh each round, so timers that a callback starts or stops are taken into
        // account. For 25 ms and a new timer of period 10, the rounds step 10 and 10 with a call
        // after each, and the last 5 follow the loop.
        auto timer = NextDue(left, distance);
        if (!timer) break;
        StepVirtualTime(distance);
        left -= distance;
        Fire(*timer);
    }
    StepVirtualTime(left);
}

void RunDueTimers() {
    // Each timer that is due now is called once; Fire moves it a period on.
    std::vector<std::shared_ptr<VirtualTimer>> due;
    {
        // Due timers are gathered under the mutex and fired after its release, since Fire takes it
        // again and callbacks may change the list.
        std::lock_guard lock(S().timerMutex);
        const uint32_t now = TimeGetTime();
        for (const auto& [id, timer] : S().virtualTimers)
            if (static_cast<int32_t>(timer->due - now) <= 0) due.push_back(timer);
    }
    for (const auto& timer : due) Fire(*timer);
}

void SetScreen(const ScreenInfo& screen) {
    std::lock_guard lock(S().windowMutex);
    S().screen = screen;
}

WindowState CurrentWindow() {
    std::lock_guard lock(S().windowMutex);
    // OpenWindow appends, so going backwards meets the newest window first.
    for (auto it = S().windows.rbegin(); it != S().windows.rend(); ++it) {
        const WindowData& d = **it;
        if (!d.open) continue;
        return {true, d.caption, d.x, d.y, d.width, d.height, d.decorated, d.visible, d.fullScreen, d.presents,
                d.pixels};
    }
    return {};
}

void PushEvent(const Event& event) {
    std::lock_guard lock(S().windowMutex);
    // Focus changes when the event is queued, so HasFocus can answer differently before PollEvent
    // has delivered it.
    if (event.type == EventType::FocusGained) S().focus = true;
    if (event.type == EventType::FocusLost) S().focus = false;
    S().events.push_back(event);
}

std::vector<MessageRecord> Messages() {
    std::lock_guard lock(S().windowMutex);
    return S().messages;
}

void ClearRecords() {
    {
        std::lock_guard lock(S().audioMutex);
        auto& records = S().records;
        // Consumes the bytes due so far, so they are cleared too and don't appear in the next
        // reading.
        for (LiveDevice* device : S().live) device->CatchUp();
        records.erase(std::remove_if(records.begin(), records.end(), [](const auto& r) { return !r->open; }),
                      records.end());
        for (auto& r : records) r->played.clear();
        S().openFails = false;
        S().stalls = false;
    }
    // The audio mutex is free again by now, so the two are not held together.
    std::lock_guard lock(S().windowMutex);
    auto& windows = S().windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const auto& w) { return !w->open; }),
                  windows.end());
    S().events.clear();
    S().messages.clear();
    S().focus = false;
    // The same values State starts with.
    S().screen = ScreenInfo{1024, 768, 32, {0, 0, 1024, 768}};
}

}  // namespace movra::platform::headless
