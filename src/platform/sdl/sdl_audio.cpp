/*
 * Mixes several sound sources into one stereo float stream that SDL pulls from its audio thread.
 * Opening a wave-out or creating a sound buffer first passes Admit, which opens the shared device
 * on demand; the new object then registers itself with the mixer. On each callback the mixer asks
 * its sources in turn to add their frames, and a source gets its raw bytes through its own Fetch.
 * The state shared with the callback is guarded by the mixer's recursive mutex, so a caller that
 * holds it long delays the sound.
 */
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/common/ring_regions.h"

namespace movra::platform::sdl {
namespace {

constexpr int kMixRate = 44100;
constexpr uint64_t kOne = uint64_t{1} << 32;  // phase units per source frame

// One input of the mixer, read frame by frame and resampled linearly.
class Source {
public:
    // The step is the source's advance per output frame in 32.32 fixed point. A 22050 Hz source
    // steps 2^31, half a source frame, so it takes two output frames to use up one of its own.
    explicit Source(const AudioFormat& format) : format_(format), step_((uint64_t{format.sampleRate} << 32) / kMixRate) {}
    virtual ~Source() = default;

    void SetGain(uint16_t left, uint16_t right) {
        gain_[0] = static_cast<float>(left) / 65535.0f;
        gain_[1] = static_cast<float>(right) / 65535.0f;
    }

    // Adds the source's output to frames stereo float frames.
    void MixInto(float* out, int frames) {
        if (!Playing()) return;
        // Room for one frame of two 16-bit channels; a format with a larger BlockAlign would
        // overrun it.
        uint8_t raw[4];
        for (int i = 0; i < frames; ++i) {
            // The first frame goes into both ends of the interpolation, so playing starts level
            // with it and blends in nothing left from before.
            if (!primed_) {
                if (!Fetch(raw)) return;
                Decode(raw, next_);
                std::memcpy(cur_, next_, sizeof cur_);
                phase_ = 0;
                primed_ = true;
            }
            const float t = static_cast<float>(phase_) / static_cast<float>(kOne);
            out[2 * i] += (cur_[0] + (next_[0] - cur_[0]) * t) * gain_[0];
            out[2 * i + 1] += (cur_[1] + (next_[1] - cur_[1]) * t) * gain_[1];
            phase_ += step_;
            // Brings the phase back below one source frame, which keeps t under 1. A source above
            // 44100 Hz may pass several frames here: at 88200 Hz the step is two frames, so two
            // are fetched for each output frame.
            while (phase_ >= kOne) {
                phase_ -= kOne;
                std::memcpy(cur_, next_, sizeof cur_);
                if (!Fetch(raw)) {
                    primed_ = false;  // starved: start afresh when data come
                    return;
                }
                Decode(raw, next_);
            }
        }
    }

protected:
    virtual bool Playing() const = 0;
    // One frame of BlockAlign bytes; false when there is none.
    virtual bool Fetch(uint8_t* frame) = 0;
    // Makes the next mixing pass fetch a fresh frame. Needed after any jump in the data, or the
    // frames held from the old place would be blended into the new.
    void Unprime() { primed_ = false; }

    const AudioFormat format_;

private:
    // Brings samples to the range -1 to just under 1. 8-bit samples are unsigned around 128, so 0
    // gives -1 and 128 gives 0; 16-bit ones are signed with the low byte first, so the bytes 00 80
    // give -1. Mono is copied to the right channel.
    void Decode(const uint8_t* raw, float* lr) const {
        for (uint32_t c = 0; c < format_.channels; ++c) {
            lr[c] = format_.bitsPerSample == 8
                        ? (static_cast<float>(raw[c]) - 128.0f) / 128.0f
                        : static_cast<float>(static_cast<int16_t>(raw[2 * c] | (raw[2 * c + 1] << 8))) / 32768.0f;
        }
        if (format_.channels == 1) lr[1] = lr[0];
    }

    const uint64_t step_;
    uint64_t phase_ = 0;
    float cur_[2] = {0, 0};
    float next_[2] = {0, 0};
    float gain_[2] = {1, 1};
    bool primed_ = false;
};

class Mixer {
public:
    // The audio callback takes the same mutex, so sources change only
    // between two mixing passes. Recursive: a locked sound buffer holds it.
    std::recursive_mutex mutex;

    // Tries to open the device at most once. A failure is remembered like a success, so later
    // calls answer at once. The separate openMutex_ keeps a slow opening from holding up users of
    // the mixing mutex.
    bool EnsureDevice() {
        std::lock_guard lock(openMutex_);
        if (device_) return true;
        if (failed_) return false;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failed_ = true;
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = kMixRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &Mixer::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware wants.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) {
            failed_ = true;
            return false;
        }
        // SDL opens devices paused; the callback doesn't run before this call.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Add(Source* source) {
        std::lock_guard lock(mutex);
        sources_.push_back(source);
    }

    void Remove(Source* source) {
        std::lock_guard lock(mutex);
        sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    }

private:
    static void Callback(void* user, Uint8* stream, int len) {
        auto& mixer = *static_cast<Mixer*>(user);
        // A stereo float frame takes 8 bytes, so the 1024 frames asked for arrive as a len of
        // 8192.
        const int frames = len / static_cast<int>(2 * sizeof(float));
        std::lock_guard lock(mixer.mutex);
        mixer.mix_.assign(static_cast<size_t>(frames) * 2, 0.0f);
        for (Source* source : mixer.sources_) source->MixInto(mixer.mix_.data(), frames);
        // Sources are summed without scaling, so the sum can leave the output range: two at 0.7
        // make 1.4, cut to 1.
        for (float& v : mixer.mix_) v = std::clamp(v, -1.0f, 1.0f);
        std::memcpy(stream, mixer.mix_.data(), mixer.mix_.size() * sizeof(float));
    }

    std::mutex openMutex_;
    SDL_AudioDeviceID device_ = 0;
    bool failed_ = false;
    std::vector<Source*> sources_;
    std::vector<float> mix_;
};

// Never destroyed: the audio thread may still call in while the process exits.
Mixer& TheMixer() {
    static Mixer* mixer = new Mixer;
    return *mixer;
}

// Plays the caller's blocks in the order written. The queue holds pointers, not copies, so a block
// and its data must stay alive and unchanged until Done reports it, or until Reset or the
// destructor drops it.
class SdlWaveOut final : public WaveOut, public Source {
public:
    explicit SdlWaveOut(const AudioFormat& format) : Source(format) { TheMixer().Add(this); }
    ~SdlWaveOut() override {
        // Held across both steps, so no mixing pass falls between dropping the blocks and leaving
        // the mixer. Remove locks again, which the recursive mutex allows.
        std::lock_guard lock(TheMixer().mutex);
        DropAll();
        TheMixer().Remove(this);
    }

    bool Write(WaveBlock& block) override {
        if (!block.data || block.length == 0) return false;
        std::lock_guard lock(TheMixer().mutex);
        // Cleared before the block is queued, so a block used a second time doesn't look finished
        // at once. Done reads the flag without the mutex; its acquire pairs with the release store
        // made when the block is finished.
        block.done.store(0, std::memory_order_release);
        queue_.push_back(&block);
        return true;
    }

    bool Done(const WaveBlock& block) override { return block.done.load(std::memory_order_acquire) != 0; }

    uint32_t Position() override {
        std::lock_guard lock(TheMixer().mutex);
        // Counts bytes taken by the mixer since the last Reset, not frames; what SDL has yet to
        // send to the speakers is included.
        return played_;
    }

    void Reset() override {
        std::lock_guard lock(TheMixer().mutex);
        DropAll();
        played_ = 0;
        Unprime();
    }

    void Pause() override {
        std::lock_guard lock(TheMixer().mutex);
        paused_ = true;
    }

    void Restart() override {
        std::lock_guard lock(TheMixer().mutex);
        paused_ = false;
    }

    void SetVolume(uint16_t left, uint16_t right) override {
        std::lock_guard lock(TheMixer().mutex);
        SetGain(left, right);
    }

private:
    bool Playing() const override { return !paused_; }

    bool Fetch(uint8_t* frame) override {
        const uint32_t align = format_.BlockAlign();
        uint32_t got = 0;
        // A frame may straddle blocks: with 4-byte frames and 2 bytes left in the first block, the
        // other 2 come from the next.
        while (got < align && !queue_.empty()) {
            WaveBlock* block = queue_.front();
            const uint32_t n = std::min(align - got, block->length - offset_);
            std::memcpy(frame + got, block->data + offset_, n);
            got += n;
            offset_ += n;
            played_ += n;
            if (offset_ == block->length) {
                // From this store on the caller may reuse or free the block, so nothing after it
                // reads through the pointer.
                block->done.store(1, std::memory_order_release);
                queue_.pop_front();
                offset_ = 0;
            }
        }
        if (got == 0) return false;
        // A short frame at the end of what was queued is padded with silence.
        std::memset(frame + got, format_.SilenceByte(), align - got);
        return true;
    }

    void DropAll() {
        // Dropped blocks count as done though they weren't played, so a caller waiting on them is
        // released.
        for (WaveBlock* block : queue_) block->done.store(1, std::memory_order_release);
        queue_.clear();
        offset_ = 0;
    }

    std::deque<WaveBlock*> queue_;
    uint32_t offset_ = 0;
    uint32_t played_ = 0;
    bool paused_ = false;
};

// A ring of bytes that plays round and round until Stop. The caller refills it through Lock and
// Unlock while PlayCursor tells where the mixer reads.
class SdlSoundBuffer final : public SoundBuffer, public Source {
public:
    SdlSoundBuffer(const AudioFormat& format, uint32_t bytes) : Source(format), data_(bytes, format.SilenceByte()) {
        TheMixer().Add(this);
    }
    ~SdlSoundBuffer() override {
        std::lock_guard lock(TheMixer().mutex);
        // Gives back the extra level taken by Lock when a buffer is destroyed while locked;
        // otherwise the audio callback would wait forever.
        if (locked_) TheMixer().mutex.unlock();
        TheMixer().Remove(this);
    }

    uint32_t Size() const override { return static_cast<uint32_t>(data_.size()); }

    bool Lock(uint32_t offset, uint32_t bytes, BufferRegions& regions) override {
        regions = {};
        if (!RingLockValid(Size(), offset, bytes)) return false;
        // Stays held after a successful return, so the callback can't read half-written data.
        // Unlock must therefore come soon and from the same thread. A second Lock on that thread
        // fails and gives back only its own level.
        TheMixer().mutex.lock();
        if (locked_) {
            TheMixer().mutex.unlock();
            return false;
        }
        locked_ = true;
        regions = RingRegions(data_.data(), Size(), offset, bytes);
        return true;
    }

    void Unlock() override {
        std::lock_guard lock(TheMixer().mutex);
        if (!locked_) return;
        locked_ = false;
        // Releases the level Lock took; the guard above releases its own on return.
        TheMixer().mutex.unlock();
    }

    void Play() override {
        std::lock_guard lock(TheMixer().mutex);
        playing_ = true;
    }

    void Stop() override {
        std::lock_guard lock(TheMixer().mutex);
        // The cursor stays where it is, so a later Play goes on from there.
        playing_ = false;
        Unprime();
    }

    uint32_t PlayCursor() override {
        std::lock_guard lock(TheMixer().mutex);
        return cursor_;
    }

    void SetPlayCursor(uint32_t offset) override {
        std::lock_guard lock(TheMixer().mutex);
        // Wraps an offset past the end: 600 in a 400-byte buffer becomes 200. Size isn't zero,
        // since Admit refuses empty buffers.
        cursor_ = offset % Size();
        Unprime();
    }

    void SetVolume(uint16_t left, uint16_t right) override {
        std::lock_guard lock(TheMixer().mutex);
        SetGain(left, right);
    }

private:
    bool Playing() const override { return playing_; }

    bool Fetch(uint8_t* frame) override {
        for (uint32_t i = 0; i < format_.BlockAlign(); ++i) {
            frame[i] = data_[cursor_];
            cursor_ = (cursor_ + 1) % Size();
        }
        return true;
    }

    std::vector<uint8_t> data_;
    uint32_t cursor_ = 0;
    bool playing_ = false;
    bool locked_ = false;
};

class SdlAudio final : public AudioOutput {
public:
    std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat& format) override {
        // A wave-out has no size of its own; the 1 merely passes the check for zero bytes.
        if (!Admit(format, 1)) return nullptr;
        return std::make_unique<SdlWaveOut>(format);
    }

    std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat& format, uint32_t bytes) override {
        if (!Admit(format, bytes)) return nullptr;
        return std::make_unique<SdlSoundBuffer>(format, bytes);
    }

private:
    // Sets the thread's last error for the answer; SDL reports its own
    // failures only as text, hence no code of its own.
    static bool Admit(const AudioFormat& format, uint32_t bytes) {
        int32_t error = kAudioOk;
        // The format is checked first, so a bad one is refused without opening the device.
        if (!format.Valid() || bytes == 0)
            error = kAudioBadFormat;
        else if (!TheMixer().EnsureDevice())
            error = kAudioUnknownError;
        SetAudioLastError(error);
        return error == kAudioOk;
    }
};

}  // namespace

AudioOutput* Audio() {
    static SdlAudio* audio = new SdlAudio;
    return audio;
}

}  // namespace movra::platform::sdl
