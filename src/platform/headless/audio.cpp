/*
 * Simulates wave-out devices and looping sound buffers without a thread: CatchUp, run by the calls
 * that need it, works out from TimeGetTime how many bytes are due and hands them to NotePlayed.
 * Anchor fixes the moment that this reckoning starts from, so state changes catch up first and
 * anchor where time must start afresh. The audio mutex guards the devices, the settings and the
 * live and record lists. It has to be recursive, since a locked sound buffer keeps it held while
 * its own methods take it again.
 */
#include <algorithm>

#include "platform/clock.h"
#include "platform/common/ring_regions.h"
#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

// Bytes a device playing since anchor has consumed by now: whole frames at
// the sample rate. A clock set back counts as no time passed.
uint64_t BytesSince(const AudioFormat& format, uint32_t anchor) {
    // Unsigned subtraction stays right when the millisecond clock wraps past 32 bits.
    const uint32_t elapsed = TimeGetTime() - anchor;
    if (static_cast<int32_t>(elapsed) < 0) return 0;
    // Dividing before multiplying by the block size drops part frames: 10 ms at 22050 Hz with
    // 2-byte frames gives 220 frames, 440 bytes. The product needs 64 bits, as at 44100 Hz it
    // passes 32 bits after about 97 seconds.
    return uint64_t{elapsed} * format.sampleRate / 1000u * format.BlockAlign();
}

void AddLive(LiveDevice* device) { S().live.push_back(device); }
void RemoveLive(LiveDevice* device) {
    auto& live = S().live;
    live.erase(std::remove(live.begin(), live.end(), device), live.end());
}

// The caller holds the audio mutex. The list shares ownership with the device, so the record can
// outlive it.
std::shared_ptr<RecordData> NewRecord(const AudioFormat& format, bool soundBuffer) {
    auto record = std::make_shared<RecordData>();
    record->format = format;
    record->soundBuffer = soundBuffer;
    record->serial = S().nextSerial++;
    S().records.push_back(record);
    return record;
}

// Plays a queue of blocks it doesn't own: the caller must keep a block and its data in place until
// done is set.
class HeadlessWaveOut final : public WaveOut, public LiveDevice {
public:
    HeadlessWaveOut(const AudioFormat& format, std::shared_ptr<RecordData> record, bool stalls)
        : format_(format), record_(std::move(record)), stalls_(stalls), anchorTime_(TimeGetTime()) {
        AddLive(this);
    }

    // Records what is due before dropping the rest, and leaves the live list under the mutex, so
    // that AudioRecords doesn't call CatchUp on a destroyed device.
    ~HeadlessWaveOut() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        RemoveLive(this);
        DropAll();
        record_->open = false;
    }

    bool Write(WaveBlock& block) override {
        if (!block.data || block.length == 0) return false;
        std::lock_guard lock(S().audioMutex);
        // Shows whether the queue has run dry by now. Without it a finished block would make the
        // device look busy, and its idle time would count as playing time for the new block.
        CatchUp();
        // Playing starts when data arrive at an idle device.
        if (queue_.empty()) Anchor();
        block.done.store(0, std::memory_order_release);
        queue_.push_back(&block);
        return true;
    }

    bool Done(const WaveBlock& block) override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        return block.done.load(std::memory_order_acquire) != 0;
    }

    // The count is cut to 32 bits, so it starts again from 0 after 4 GiB.
    uint32_t Position() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        return static_cast<uint32_t>(played_);
    }

    // Bytes due by now still reach the record; the rest are dropped and their blocks marked done.
    // A paused device stays paused.
    void Reset() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        DropAll();
        played_ = 0;
        Anchor();
    }

    void Pause() override {
        std::lock_guard lock(S().audioMutex);
        // Has to come before paused_ is set, since CatchUp does nothing on a paused device.
        CatchUp();
        paused_ = true;
    }

    void Restart() override {
        std::lock_guard lock(S().audioMutex);
        // Anchoring a running device here would lose the time since it last caught up; for a
        // paused one it leaves the pause out of the count.
        if (!paused_) return;
        paused_ = false;
        Anchor();
    }

    // The record keeps the data as written, and the gains beside them.
    void SetVolume(uint16_t left, uint16_t right) override {
        std::lock_guard lock(S().audioMutex);
        record_->volumeLeft = left;
        record_->volumeRight = right;
    }

private:
    void Anchor() {
        anchorTime_ = TimeGetTime();
        anchorBytes_ = played_;
    }

    void DropAll() {
        for (WaveBlock* block : queue_) block->done.store(1, std::memory_order_release);
        queue_.clear();
        frontOffset_ = 0;
    }

    // With anchorBytes_ and played_ at 1000 and 440 bytes due since, the target is 1440: a front
    // block of 300 is finished and the next one gives 140, kept in frontOffset_. If the queue runs
    // dry, played_ stays short of the target until Write anchors again.
    void CatchUp() override {
        if (paused_ || stalls_ || queue_.empty()) return;
        const uint64_t target = anchorBytes_ + BytesSince(format_, anchorTime_);
        while (played_ < target && !queue_.empty()) {
            WaveBlock* block = queue_.front();
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block->length - frontOffset_, target - played_));
            NotePlayed(*record_, block->data + frontOffset_, n);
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
    // Copied at opening, so SetAudioStalls doesn't change a device already open.
    const bool stalls_;
    std::deque<WaveBlock*> queue_;
    uint32_t frontOffset_ = 0;
    uint64_t played_ = 0;
    // played_ as it stood at anchorTime_.
    uint64_t anchorBytes_ = 0;
    uint32_t anchorTime_;
    bool paused_ = false;
};

class HeadlessSoundBuffer final : public SoundBuffer, public LiveDevice {
public:
    HeadlessSoundBuffer(const AudioFormat& format, uint32_t bytes, std::shared_ptr<RecordData> record, bool stalls)
        : format_(format), data_(bytes, format.SilenceByte()), record_(std::move(record)), stalls_(stalls) {
        AddLive(this);
    }

    ~HeadlessSoundBuffer() override {
        std::lock_guard lock(S().audioMutex);
        CatchUp();
        RemoveLive(this);
        // Gives back the hold that Lock kept, beside the guard's own, so a locked buffer must be
        // destroyed on the thread that locked it.
        if (locked_) S().audioMutex.unlock();
        record_->open = false;
    }

    uint32_t Size() const override { return static_cast<uint32_t>(data_.size()); }

    // On success the mutex stays held after the return, so audio calls on other threads wait until
    // this thread calls Unlock. Catching up first records the old bytes before the caller writes
    // over them.
    bool Lock(uint32_t offset, uint32_t bytes, BufferRegions& regions) override {
        regions = {};
        if (!RingLockValid(Size(), offset, bytes)) return false;
        S().audioMutex.lock();
        // Reached with locked_ set when the same thread locks twice: the extra hold is undone and
        // the first one stays.
        if (locked_) {  // one lock at a time
            S().audioMutex.unlock();
            return false;
        }
        CatchUp();
        locked_ = true;
        regions = RingRegions(data_.data(), Size(), offset, bytes);
        return true;
    }

    void Unlock() override {
        std::lock_guard lock(S().audioMutex);
        if (!locked_) return;
        locked_ = false;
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
        // Wraps the offset into the ring, 1200 becoming 200 in 1000 bytes. Admit refuses a size of
        // 0, which the remainder couldn't take.
        cursor_ = offset % Size();
        Anchor();
    }

    void SetVolume(uint16_t left, uint16_t right) override {
        std::lock_guard lock(S().audioMutex);
        record_->volumeLeft = left;
        record_->volumeRight = right;
    }

private:
    void Anchor() {
        anchorTime_ = TimeGetTime();
        consumed_ = 0;
    }

    void CatchUp() override {
        if (!playing_ || stalls_) return;
        const uint64_t target = BytesSince(format_, anchorTime_);
        uint64_t left = target - consumed_;
        consumed_ = target;
        while (left > 0) {
            // A step stops at the end of the ring: with 1000 bytes, the cursor at 900 and 250
            // left, it plays 100, then 150 from the start.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, Size() - cursor_));
            NotePlayed(*record_, data_.data() + cursor_, n);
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
    // Bytes since anchorTime_ already accounted for; they can exceed the ring's size, as it loops.
    uint64_t consumed_ = 0;
};

class HeadlessAudio final : public AudioOutput {
public:
    std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat& format) override {
        std::lock_guard lock(S().audioMutex);
        // A wave-out device has no buffer size, so 1 stands in to pass the check for 0 bytes.
        if (!Admit(format, 1, 0)) return nullptr;
        return std::make_unique<HeadlessWaveOut>(format, NewRecord(format, false), S().stalls);
    }

    std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat& format, uint32_t bytes) override {
        return CreateSoundBufferWithFlags(format, bytes, 0);
    }

    std::unique_ptr<SoundBuffer> CreateSoundBufferWithFlags(const AudioFormat& format, uint32_t bytes,
                                                            uint32_t flags) override {
        std::lock_guard lock(S().audioMutex);
        if (!Admit(format, bytes, flags)) return nullptr;
        return std::make_unique<HeadlessSoundBuffer>(format, bytes, NewRecord(format, true), S().stalls);
    }

private:
    // Sets the thread's last error for the answer.
    static bool Admit(const AudioFormat& format, uint32_t bytes, uint32_t flags) {
        // A bad format is reported ahead of a refusal. The limit counts devices already open: with
        // a limit of 2, the third is refused.
        int32_t error = kAudioOk;
        if (!format.Valid() || bytes == 0)
            error = kAudioBadFormat;
        else if (S().openFails || ((flags & kBufferGlobalFocus) != 0 && S().refusesGlobalFocus) ||
                 (S().deviceLimit != 0 && S().live.size() >= S().deviceLimit))
            error = kAudioNoDevice;
        SetAudioLastError(error);
        return error == kAudioOk;
    }
};

}  // namespace

AudioOutput* detail::NewAudio() { return new HeadlessAudio; }

std::vector<AudioRecord> AudioRecords() {
    std::lock_guard lock(S().audioMutex);
    // A device that gets no calls lags behind the clock, so its record is brought up to now before
    // copying.
    for (LiveDevice* device : S().live) device->CatchUp();
    std::vector<AudioRecord> out;
    for (const auto& r : S().records) out.push_back({r->format, r->soundBuffer, r->open, r->played, r->volumeLeft, r->volumeRight, r->playedBytes});
    return out;
}

void KeepPlayedAudio(bool keep) {
    std::lock_guard lock(S().audioMutex);
    S().keepPlayed = keep;
}

void SetAudioOpenFails(bool fails) {
    std::lock_guard lock(S().audioMutex);
    S().openFails = fails;
}

void SetAudioStalls(bool stalls) {
    std::lock_guard lock(S().audioMutex);
    S().stalls = stalls;
}

// Devices already open stay open when the limit drops below their number.
void SetAudioDeviceLimit(size_t limit) {
    std::lock_guard lock(S().audioMutex);
    S().deviceLimit = limit;
}

void SetAudioRefusesGlobalFocus(bool refuses) {
    std::lock_guard lock(S().audioMutex);
    S().refusesGlobalFocus = refuses;
}

}  // namespace movra::platform::headless
