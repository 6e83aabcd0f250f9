#include "platform/common/mixer.h"

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/ring_regions.h"

namespace movra::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Input frames a resampler holds inside its filter; a source starved for
// longer has flushed them all and is idle until data come.
constexpr double kFlushFrames = 512;
// The fastest of the band-limited converters: flat to 80% of the lower
// rate's half (8.8 kHz for a 22050 Hz track) and 97 dB clean; the next one
// up costs twice as much for 90%.
constexpr int kConverter = SRC_SINC_FASTEST;

class Source;

}  // namespace

struct Mixer::State {
    // The output's thread renders under it, so sources change only between
    // two pulls. Recursive: a locked sound buffer holds it.
    std::recursive_mutex mutex;
    std::vector<Source*> sources;
    std::vector<float> mix;
    uint64_t rendered = 0;      // device frames rendered so far
    uint64_t heardAtPull = 0;   // device frames heard at the last pull
    uint32_t pullFrames = 0;    // its length: the most heard before the next
    SteadyClock::time_point pullTime{};
    bool pulled = false;
    uint64_t lastHeard = 0;     // never goes back
    uint64_t soundEnd = 0;      // device frames up to the end of the last pull with sound in it
};

namespace {

// One input of the mixer. Its own timeline: output frames it rendered, and
// runs of input (real frames, or the silence it was fed while starved) that
// map output frames back to real frames heard.
class Source {
public:
    Source(Mixer& mixer, const AudioFormat& format) : mixer_(mixer), format_(format) {}
    virtual ~Source() {
        if (src_) src_delete(src_);
    }

    void SetGain(uint16_t left, uint16_t right) {
        gain_[0] = static_cast<float>(left) / 65535.0f;
        gain_[1] = static_cast<float>(right) / 65535.0f;
    }

    // Adds frames output frames, starting at device frame start; true when
    // the source had sound for them.
    bool MixInto(float* out, uint32_t frames, uint64_t start) {
        if (!Playing()) return false;
        const uint64_t before = realFed_;
        const uint32_t rate = mixer_.Rate();
        if (rate != outRate_) Restart(rate);
        pulls_.push_back({start, frames, outFrames_});
        if (pulls_.size() > 512) pulls_.pop_front();
        if (passthrough_)
            MixDirect(out, frames);
        else
            MixResampled(out, frames);
        outFrames_ += frames;
        return realFed_ != before || !idle_;
    }

    // Real frames the listener has heard of this source, at device frame h.
    uint64_t HeardFrames(uint64_t h) {
        if (pulls_.empty() || runs_.empty()) return heardBase_;
        // Forget what lies well behind the ear.
        while (pulls_.size() > 1 && pulls_[1].start <= h) pulls_.pop_front();
        const Pull& p = pulls_.front();
        double o;
        if (h < p.start)
            o = static_cast<double>(p.outBefore);
        else
            o = static_cast<double>(p.outBefore + std::min<uint64_t>(h - p.start, p.frames));
        if (pulls_.size() == 1 && h >= p.start + p.frames) o = static_cast<double>(p.outBefore + p.frames);
        while (runs_.size() > 1 && OutAt(runs_[1], runs_[1].fedStart) <= o) runs_.pop_front();
        const Run& r = runs_.front();
        const double fed = (o - static_cast<double>(r.outOrigin)) / ratio_ - r.fedStart;
        const double real = std::clamp(fed, 0.0, static_cast<double>(r.realCount));
        return r.realStart + static_cast<uint64_t>(real);
    }

    uint64_t RealFed() const { return realFed_; }

protected:
    virtual bool Playing() const = 0;
    // One frame of BlockAlign bytes; false when there is none.
    virtual bool Fetch(uint8_t* frame) = 0;

    // Drops what the source holds and starts a new timeline at 0 heard.
    void Forget() {
        pulls_.clear();
        runs_.clear();
        realFed_ = 0;
        heardBase_ = 0;
        outFrames_ = 0;
        ResetConverter();
    }
    // Stops rendering: what the converter held is dropped, and what was
    // taken counts as heard once the output has played it out.
    void Halt() { ResetConverter(); }

    Mixer& mixer_;
    const AudioFormat format_;

private:
    struct Pull {
        uint64_t start;   // device frame
        uint32_t frames;
        uint64_t outBefore;  // this source's output frames before it
    };
    // Input fed to the converter from fedStart on (in frames since its
    // origin, output frame outOrigin), of which realCount real frames.
    struct Run {
        uint64_t outOrigin;
        double fedStart;
        uint64_t realStart;
        uint64_t realCount;
    };

    double OutAt(const Run& r, double fed) const { return static_cast<double>(r.outOrigin) + fed * ratio_; }

    void Restart(uint32_t rate) {
        outRate_ = rate;
        ratio_ = static_cast<double>(rate) / format_.sampleRate;
        passthrough_ = rate == format_.sampleRate;
        ResetConverter();
    }

    void ResetConverter() {
        if (src_) src_reset(src_);
        in_.clear();
        idle_ = true;
        inRun_ = false;
        starvedFed_ = 0;
    }

    // A new run begins with the next real frame, at the converter's fed position.
    void BeginRun() {
        if (idle_) {
            if (src_) src_reset(src_);
            in_.clear();
            fedInRun_ = 0;
            origin_ = outFrames_ + rendering_;
            idle_ = false;
        }
        runs_.push_back({origin_, fedInRun_, realFed_, 0});
        if (runs_.size() > 4096) runs_.pop_front();
        starvedFed_ = 0;
        inRun_ = true;
    }

    bool TakeFrame(float* lr) {
        uint8_t raw[4];
        if (!Fetch(raw)) {
            inRun_ = false;
            return false;
        }
        if (!inRun_) BeginRun();
        ++runs_.back().realCount;
        ++realFed_;
        fedInRun_ += 1;
        for (uint32_t c = 0; c < format_.channels; ++c) {
            lr[c] = format_.bitsPerSample == 8
                        ? (static_cast<float>(raw[c]) - 128.0f) / 128.0f
                        : static_cast<float>(static_cast<int16_t>(raw[2 * c] | (raw[2 * c + 1] << 8))) / 32768.0f;
        }
        if (format_.channels == 1) lr[1] = lr[0];
        return true;
    }

    void MixDirect(float* out, uint32_t frames) {
        float lr[2];
        for (uint32_t i = 0; i < frames; ++i) {
            rendering_ = i;
            if (!TakeFrame(lr)) {
                idle_ = true;
                break;
            }
            out[2 * i] += lr[0] * gain_[0];
            out[2 * i + 1] += lr[1] * gain_[1];
        }
        rendering_ = 0;
    }

    void MixResampled(float* out, uint32_t frames) {
        const uint32_t channels = format_.channels;
        if (!src_) {
            int error = 0;
            src_ = src_new(kConverter, static_cast<int>(channels), &error);
            if (!src_) return;  // no converter: this source stays silent
        }
        uint32_t produced = 0;
        float lr[2];
        while (produced < frames) {
            const double want = (frames - produced) / ratio_ + 8;
            if (static_cast<double>(in_.size() / channels) < want) {
                // Top the input up: real frames, else (starved) silence until the filter is flushed.
                rendering_ = produced;
                while (static_cast<double>(in_.size() / channels) < want) {
                    if (TakeFrame(lr)) {
                        in_.insert(in_.end(), lr, lr + channels);
                    } else if (!idle_ && starvedFed_ < kFlushFrames) {
                        in_.insert(in_.end(), channels, 0.0f);
                        starvedFed_ += 1;
                        fedInRun_ += 1;
                    } else {
                        // Flushed: what is left is silence, the rest of the pull too.
                        rendering_ = 0;
                        idle_ = true;
                        in_.clear();
                        return;
                    }
                }
                rendering_ = 0;
            }
            out_.resize(static_cast<size_t>(frames - produced) * channels);
            SRC_DATA d{};
            d.data_in = in_.data();
            d.input_frames = static_cast<long>(in_.size() / channels);
            d.data_out = out_.data();
            d.output_frames = static_cast<long>(frames - produced);
            d.src_ratio = ratio_;
            if (src_process(src_, &d) != 0) return;
            in_.erase(in_.begin(), in_.begin() + d.input_frames_used * channels);
            for (long i = 0; i < d.output_frames_gen; ++i) {
                const float l = out_[static_cast<size_t>(i) * channels];
                const float r = channels == 2 ? out_[static_cast<size_t>(i) * 2 + 1] : l;
                out[2 * (produced + i)] += l * gain_[0];
                out[2 * (produced + i) + 1] += r * gain_[1];
            }
            produced += static_cast<uint32_t>(d.output_frames_gen);
            if (d.output_frames_gen == 0 && d.input_frames_used == 0) return;
        }
    }

    float gain_[2] = {1, 1};
    uint32_t outRate_ = 0;
    double ratio_ = 1;
    bool passthrough_ = true;
    SRC_STATE* src_ = nullptr;
    std::vector<float> in_, out_;
    bool idle_ = true;     // the converter holds nothing: the next real frame starts afresh
    bool inRun_ = false;   // the last frame fetched was real
    double starvedFed_ = 0;
    double fedInRun_ = 0;  // frames fed since the converter's origin
    uint64_t origin_ = 0;
    uint32_t rendering_ = 0;  // output frames of the current pull already made
    uint64_t outFrames_ = 0;
    uint64_t realFed_ = 0;
    uint64_t heardBase_ = 0;
    std::deque<Pull> pulls_;
    std::deque<Run> runs_;
};

// Device frames heard now; the state's mutex held.
uint64_t HeardDeviceFrames(Mixer& mixer) {
    Mixer::State& s = *mixer.state;
    if (!s.pulled) return 0;
    const double since = std::chrono::duration<double>(SteadyClock::now() - s.pullTime).count();
    uint64_t h = s.heardAtPull + static_cast<uint64_t>(std::max(0.0, since) * mixer.Rate());
    // An output that stops pulling has stopped playing too.
    h = std::min({h, s.rendered, s.heardAtPull + s.pullFrames});
    s.lastHeard = std::max(s.lastHeard, h);
    return s.lastHeard;
}

class MixWaveOut final : public WaveOut, public Source {
public:
    MixWaveOut(Mixer& mixer, const AudioFormat& format) : Source(mixer, format) { Add(); }
    ~MixWaveOut() override {
        std::lock_guard lock(mixer_.state->mutex);
        DropAll();
        Remove();
    }

    bool Write(WaveBlock& block) override {
        if (!block.data || block.length == 0) return false;
        std::lock_guard lock(mixer_.state->mutex);
        block.done.store(0, std::memory_order_release);
        queue_.push_back(&block);
        queued_ += block.length;
        return true;
    }

    bool Done(const WaveBlock& block) override { return block.done.load(std::memory_order_acquire) != 0; }

    uint32_t Position() override {
        std::lock_guard lock(mixer_.state->mutex);
        return played_;
    }

    bool Heard(uint32_t& bytes) override {
        std::lock_guard lock(mixer_.state->mutex);
        bytes = static_cast<uint32_t>(HeardFrames(HeardDeviceFrames(mixer_)) * format_.BlockAlign());
        return true;
    }

    void Reset() override {
        std::lock_guard lock(mixer_.state->mutex);
        DropAll();
        played_ = 0;
        Forget();
    }

    void Pause() override {
        std::lock_guard lock(mixer_.state->mutex);
        paused_ = true;
    }

    void Restart() override {
        std::lock_guard lock(mixer_.state->mutex);
        paused_ = false;
    }

    void SetVolume(uint16_t left, uint16_t right) override {
        std::lock_guard lock(mixer_.state->mutex);
        SetGain(left, right);
    }

private:
    void Add() {
        std::lock_guard lock(mixer_.state->mutex);
        mixer_.state->sources.push_back(this);
    }
    void Remove() {
        auto& v = mixer_.state->sources;
        v.erase(std::remove(v.begin(), v.end(), static_cast<Source*>(this)), v.end());
    }

    bool Playing() const override { return !paused_; }

    bool Fetch(uint8_t* frame) override {
        const uint32_t align = format_.BlockAlign();
        // A frame split across blocks waits for its rest: padding it would
        // shift every later frame of the stream by the missing bytes.
        if (queued_ < align) return false;
        queued_ -= align;
        uint32_t got = 0;
        while (got < align && !queue_.empty()) {
            WaveBlock* block = queue_.front();
            const uint32_t n = std::min(align - got, block->length - offset_);
            std::memcpy(frame + got, block->data + offset_, n);
            got += n;
            offset_ += n;
            played_ += n;
            if (offset_ == block->length) {
                block->done.store(1, std::memory_order_release);
                queue_.pop_front();
                offset_ = 0;
            }
        }
        return true;
    }

    void DropAll() {
        for (WaveBlock* block : queue_) block->done.store(1, std::memory_order_release);
        queue_.clear();
        offset_ = 0;
        queued_ = 0;
    }

    std::deque<WaveBlock*> queue_;
    uint32_t offset_ = 0;
    uint64_t queued_ = 0;  // bytes queued and not yet taken
    uint32_t played_ = 0;
    bool paused_ = false;
};

class MixSoundBuffer final : public SoundBuffer, public Source {
public:
    MixSoundBuffer(Mixer& mixer, const AudioFormat& format, uint32_t bytes)
        : Source(mixer, format), data_(bytes, format.SilenceByte()) {
        std::lock_guard lock(mixer_.state->mutex);
        mixer_.state->sources.push_back(this);
    }
    ~MixSoundBuffer() override {
        std::lock_guard lock(mixer_.state->mutex);
        if (locked_) mixer_.state->mutex.unlock();
        auto& v = mixer_.state->sources;
        v.erase(std::remove(v.begin(), v.end(), static_cast<Source*>(this)), v.end());
    }

    uint32_t Size() const override { return static_cast<uint32_t>(data_.size()); }

    bool Lock(uint32_t offset, uint32_t bytes, BufferRegions& regions) override {
        regions = {};
        if (!RingLockValid(Size(), offset, bytes)) return false;
        mixer_.state->mutex.lock();
        if (locked_) {
            mixer_.state->mutex.unlock();
            return false;
        }
        locked_ = true;
        regions = RingRegions(data_.data(), Size(), offset, bytes);
        return true;
    }

    void Unlock() override {
        std::lock_guard lock(mixer_.state->mutex);
        if (!locked_) return;
        locked_ = false;
        mixer_.state->mutex.unlock();
    }

    void Play() override {
        std::lock_guard lock(mixer_.state->mutex);
        playing_ = true;
    }

    void Stop() override {
        std::lock_guard lock(mixer_.state->mutex);
        playing_ = false;
        Halt();
    }

    uint32_t PlayCursor() override {
        std::lock_guard lock(mixer_.state->mutex);
        return cursor_;
    }

    void SetPlayCursor(uint32_t offset) override {
        std::lock_guard lock(mixer_.state->mutex);
        cursor_ = offset % Size();
        Halt();
    }

    uint32_t Unheard() override {
        std::lock_guard lock(mixer_.state->mutex);
        if (!playing_) return 0;
        const uint64_t heard = HeardFrames(HeardDeviceFrames(mixer_));
        const uint64_t taken = RealFed();
        return taken > heard ? static_cast<uint32_t>((taken - heard) * format_.BlockAlign()) : 0;
    }

    void SetVolume(uint16_t left, uint16_t right) override {
        std::lock_guard lock(mixer_.state->mutex);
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

Mixer* g_exitMixer = nullptr;

// The process ends with the output: what was mixed plays out first (a
// moment more than the output says it holds, at most a second).
void PlayOutAtExit() {
    Mixer* mixer = g_exitMixer;
    if (!mixer) return;
    const auto end = SteadyClock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            std::lock_guard lock(mixer->state->mutex);
            const uint64_t margin = mixer->Rate() / 33;  // 30 ms
            if (!mixer->state->pulled || HeardDeviceFrames(*mixer) >= mixer->state->soundEnd + margin) return;
        }
        if (SteadyClock::now() > end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class MixedAudio final : public AudioOutput {
public:
    explicit MixedAudio(std::unique_ptr<OutputDevice> device) : device_(std::move(device)) {
        mixer_.state = new Mixer::State;
    }

    std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat& format) override {
        if (!Admit(format, 1)) return nullptr;
        return std::make_unique<MixWaveOut>(mixer_, format);
    }

    std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat& format, uint32_t bytes) override {
        if (!Admit(format, bytes)) return nullptr;
        return std::make_unique<MixSoundBuffer>(mixer_, format, bytes);
    }

private:
    bool EnsureDevice() {
        std::lock_guard lock(openMutex_);
        if (open_) return true;
        if (failed_) return false;
        std::string why;
        open_ = device_->Open(mixer_, why);
        if (open_ && !g_exitMixer) {
            g_exitMixer = &mixer_;
            std::atexit(PlayOutAtExit);
        }
        if (!open_) {
            failed_ = true;
            ReportNoSoundDevice(why.c_str());
        }
        return open_;
    }

    // Sets the thread's last error for the answer; the outputs report their
    // failures only as text, hence no code of their own.
    bool Admit(const AudioFormat& format, uint32_t bytes) {
        int32_t error = kAudioOk;
        if (!format.Valid() || bytes == 0)
            error = kAudioBadFormat;
        else if (!EnsureDevice())
            error = kAudioUnknownError;
        SetAudioLastError(error);
        return error == kAudioOk;
    }

    Mixer mixer_;
    std::unique_ptr<OutputDevice> device_;
    std::mutex openMutex_;
    bool open_ = false, failed_ = false;
};

}  // namespace

void Mixer::Render(int16_t* out, uint32_t frames, uint32_t held) {
    State& s = *state;
    std::lock_guard lock(s.mutex);
    s.mix.assign(static_cast<size_t>(frames) * 2, 0.0f);
    // What plays now is held frames behind the start of this pull.
    if (held == kHeldUnknown) {
        s.heardAtPull = s.lastHeard;
        s.pullFrames = 0;
    } else {
        s.heardAtPull = s.rendered > held ? s.rendered - held : 0;
        s.pullFrames = frames;
    }
    s.pullTime = SteadyClock::now();
    s.pulled = true;
    bool sound = false;
    for (Source* source : s.sources) sound |= source->MixInto(s.mix.data(), frames, s.rendered);
    for (size_t i = 0; i < s.mix.size(); ++i) {
        const float v = std::nearbyint(s.mix[i] * 32768.0f);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
    s.rendered += frames;
    if (sound) s.soundEnd = s.rendered;
}

AudioOutput* NewMixedAudio(std::unique_ptr<OutputDevice> device) { return new MixedAudio(std::move(device)); }

}  // namespace movra::platform
