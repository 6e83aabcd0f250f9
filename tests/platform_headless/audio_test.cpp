/*
 * Plays bytes through headless audio devices on the virtual clock and checks what was played at
 * each moment. A test queues blocks on a wave-out device or fills a looping sound buffer, steps
 * the time in milliseconds, then compares the position, the done flags and the record of played
 * bytes. Playback advances only with the stepped time, so the expected counts are exact. The
 * record outlives the device it describes, and the failure switches act on devices opened while
 * they are set.
 */
#include <numeric>
#include <vector>

#include "fixture.h"

namespace {

using namespace movra::platform;

// The braces fill AudioFormat by position, so this parameter order has to match the order of its
// fields.
AudioFormat Format(uint32_t rate, uint32_t bits, uint32_t channels) { return {rate, bits, channels}; }

// Counts up one per byte, so up to 256 bytes are all different and a byte in the playback record
// shows which place in which block it came from.
std::vector<uint8_t> Ramp(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Keeps a WaveBlock together with the bytes it points to. block.data is taken once, in the
// constructor, so resizing the vector later would leave it pointing at freed storage.
struct BlockOf {
    explicit BlockOf(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        block.data = data.data();
        block.length = static_cast<uint32_t>(data.size());
    }
    std::vector<uint8_t> data;
    WaveBlock block;
};

using WaveOutTiming = Headless;

TEST_F(WaveOutTiming, PlaysWholeFramesAtTheDeviceRate) {
    struct Case {
        AudioFormat format;
        uint32_t ms;
        uint32_t bytes;  // frames played = ms x rate / 1000 rounded down, times the frame size
    };
    const Case cases[] = {
        {Format(11025, 8, 1), 10, 110},    // 110.25 frames
        {Format(11025, 8, 1), 1, 11},
        {Format(22050, 16, 2), 10, 880},   // 220.5 frames of 4 bytes
        {Format(44100, 16, 2), 1, 176},    // 44.1 frames
        {Format(8000, 8, 2), 3, 48},
        {Format(22050, 16, 1), 1000, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.sampleRate << " Hz " << c.format.bitsPerSample << " bit x"
                                        << c.format.channels << ", " << c.ms << " ms");
        auto device = backend->audio->OpenWaveOut(c.format);
        ASSERT_NE(device, nullptr);
        // More than the largest expected count, 44100 bytes, so no case runs dry and the position
        // depends on rate and time alone.
        BlockOf data(std::vector<uint8_t>(100000, 1));
        ASSERT_TRUE(device->Write(data.block));
        EXPECT_EQ(device->Position(), 0u);
        StepVirtualTime(c.ms);
        EXPECT_EQ(device->Position(), c.bytes);
    }
}

TEST_F(WaveOutTiming, SmallStepsLoseNoFractions) {
    auto device = backend->audio->OpenWaveOut(Format(11025, 8, 1));
    BlockOf data(std::vector<uint8_t>(5000, 1));
    device->Write(data.block);
    // Rounding down at every step would give 40 x 11 = 440; the expected 441 needs the fraction
    // carried from one step to the next.
    for (int i = 0; i < 40; ++i) StepVirtualTime(1);
    EXPECT_EQ(device->Position(), 441u);  // 40 ms x 11.025
}

TEST_F(WaveOutTiming, BlocksCompleteInOrderAndTheRecordHoldsEveryByte) {
    auto device = backend->audio->OpenWaveOut(Format(11025, 8, 1));  // 11.025 bytes per ms
    // The ramps join up: a holds 0..99, b 100..149, c 150..179. Played in order they equal one
    // ramp of 180 bytes, and the blocks end at positions 100, 150 and 180.
    BlockOf a(Ramp(100, 0)), b(Ramp(50, 100)), c(Ramp(30, 150));
    for (BlockOf* x : {&a, &b, &c}) ASSERT_TRUE(device->Write(x->block));
    struct Step {
        uint32_t atMs;
        bool aDone, bDone, cDone;
    };
    const Step steps[] = {
        {9, false, false, false},  // 99 bytes
        {10, true, false, false},  // 110
        {13, true, false, false},  // 143
        {14, true, true, false},   // 154
        {16, true, true, false},   // 176
        {17, true, true, true},    // 187 >= 180
    };
    uint32_t now = 0;
    for (const Step& s : steps) {
        // The table gives times since the first write, while the clock takes a difference: from 10
        // to 13 it steps 3 ms.
        StepVirtualTime(s.atMs - now);
        now = s.atMs;
        SCOPED_TRACE(s.atMs);
        EXPECT_EQ(device->Done(a.block), s.aDone);
        EXPECT_EQ(device->Done(b.block), s.bDone);
        EXPECT_EQ(device->Done(c.block), s.cDone);
    }
    EXPECT_EQ(device->Position(), 180u);  // stops at what was queued
    const auto records = headless::AudioRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].played, Ramp(180, 0));
    EXPECT_TRUE(records[0].open);
    EXPECT_FALSE(records[0].soundBuffer);
    device.reset();
    // The record stays in the list after the device is gone; only its open flag changes.
    EXPECT_FALSE(headless::AudioRecords()[0].open);
}

TEST_F(WaveOutTiming, AnIdleDeviceStartsAgainWhenDataArrive) {
    auto device = backend->audio->OpenWaveOut(Format(1000, 8, 1));  // 1 byte per ms
    BlockOf a(Ramp(10, 0)), b(Ramp(10, 10));
    device->Write(a.block);
    StepVirtualTime(50);  // a played out after 10 ms, then 40 ms of nothing
    EXPECT_EQ(device->Position(), 10u);
    device->Write(b.block);
    StepVirtualTime(4);
    // Timing b from the moment a ran out would put 44 ms behind it, finish it and give position
    // 20.
    EXPECT_EQ(device->Position(), 14u);  // b started at its write, not back at the dry moment
    EXPECT_FALSE(device->Done(b.block));
}

TEST_F(WaveOutTiming, ResetDropsEverythingQueuedAndRestartsTheCount) {
    auto device = backend->audio->OpenWaveOut(Format(1000, 8, 1));
    BlockOf a(Ramp(10, 0)), b(Ramp(10, 10));
    device->Write(a.block);
    device->Write(b.block);
    StepVirtualTime(4);
    device->Reset();
    // Neither block had played to its end, a having reached byte 4 of 10, yet a reset reports both
    // as done so that their owner can use them again.
    EXPECT_TRUE(device->Done(a.block));
    EXPECT_TRUE(device->Done(b.block));
    EXPECT_EQ(device->Position(), 0u);
    StepVirtualTime(100);
    EXPECT_EQ(device->Position(), 0u);  // nothing left to play
    BlockOf c(Ramp(10, 100));
    device->Write(c.block);
    StepVirtualTime(3);
    EXPECT_EQ(device->Position(), 3u);
    // The reset sets the position back to 0 but does not clear the record: four bytes of a are
    // followed directly by three of c, with nothing for the idle 100 ms.
    EXPECT_EQ(headless::AudioRecords()[0].played, (std::vector<uint8_t>{0, 1, 2, 3, 100, 101, 102}));
}

TEST_F(WaveOutTiming, PauseHoldsThePositionAndRestartGoesOn) {
    auto device = backend->audio->OpenWaveOut(Format(1000, 8, 1));
    BlockOf a(Ramp(20, 0));
    device->Write(a.block);
    StepVirtualTime(5);
    device->Pause();
    StepVirtualTime(100);
    EXPECT_EQ(device->Position(), 5u);
    device->Restart();
    device->Restart();  // a second restart changes nothing
    StepVirtualTime(5);
    // The 100 ms spent paused do not count: 5 bytes before the pause and 5 after the restart.
    EXPECT_EQ(device->Position(), 10u);
    device->Pause();
    device->Reset();  // a reset keeps the pause
    BlockOf b(Ramp(5, 50));
    device->Write(b.block);
    StepVirtualTime(10);
    EXPECT_EQ(device->Position(), 0u);
    EXPECT_FALSE(device->Done(b.block));
}

TEST_F(WaveOutTiming, ClosingMarksQueuedBlocksDone) {
    auto device = backend->audio->OpenWaveOut(Format(1000, 8, 1));
    BlockOf a(Ramp(20, 0));
    device->Write(a.block);
    EXPECT_EQ(a.block.done.load(), 0u);
    device.reset();
    // Reads the flag in the block itself, as there is no device left to ask.
    EXPECT_EQ(a.block.done.load(), 1u);
}

TEST_F(WaveOutTiming, RefusesWhatNoDeviceWouldTake) {
    EXPECT_EQ(backend->audio->OpenWaveOut(Format(0, 8, 1)), nullptr);
    EXPECT_EQ(backend->audio->OpenWaveOut(Format(22050, 12, 1)), nullptr);
    EXPECT_EQ(backend->audio->OpenWaveOut(Format(22050, 16, 3)), nullptr);
    auto device = backend->audio->OpenWaveOut(Format(22050, 16, 2));
    ASSERT_NE(device, nullptr);
    // A block without data or length is refused by Write, even on a device that opened properly.
    WaveBlock empty;
    EXPECT_FALSE(device->Write(empty));
    EXPECT_TRUE(headless::AudioRecords().size() == 1);  // refused opens leave no record
}

TEST_F(WaveOutTiming, FailedOpensSayWhyAndVolumesAreRecorded) {
    EXPECT_EQ(backend->audio->OpenWaveOut(Format(22050, 12, 1)), nullptr);
    EXPECT_EQ(AudioLastError(), kAudioBadFormat);
    headless::SetAudioOpenFails(true);
    EXPECT_EQ(backend->audio->OpenWaveOut(Format(22050, 16, 1)), nullptr);
    EXPECT_EQ(AudioLastError(), kAudioNoDevice);
    headless::SetAudioOpenFails(false);
    auto device = backend->audio->OpenWaveOut(Format(22050, 16, 1));
    ASSERT_NE(device, nullptr);
    // A successful open clears the error left by the failed one before it.
    EXPECT_EQ(AudioLastError(), kAudioOk);
    // A new device starts at 65535, the top of the 16-bit range, until SetVolume is called.
    EXPECT_EQ(headless::AudioRecords()[0].volumeLeft, 65535u);
    device->SetVolume(100, 200);
    EXPECT_EQ(headless::AudioRecords()[0].volumeLeft, 100u);
    EXPECT_EQ(headless::AudioRecords()[0].volumeRight, 200u);
}

TEST_F(WaveOutTiming, TestsCanMakeDevicesFailOrStall) {
    headless::SetAudioOpenFails(true);
    EXPECT_EQ(backend->audio->OpenWaveOut(Format(11025, 8, 1)), nullptr);
    EXPECT_EQ(backend->audio->CreateSoundBuffer(Format(11025, 8, 1), 8192), nullptr);
    headless::SetAudioOpenFails(false);

    // A device that accepts data but never plays: the 4-byte probe never completes.
    headless::SetAudioStalls(true);
    auto device = backend->audio->OpenWaveOut(Format(11025, 8, 1));
    // Cleared straight after the open, yet the device stays stalled below: the setting is taken
    // over when the device is opened.
    headless::SetAudioStalls(false);
    ASSERT_NE(device, nullptr);
    const uint8_t silence[4] = {0x80, 0x80, 0x80, 0x80};
    WaveBlock probe;
    probe.data = silence;
    probe.length = 4;
    device->Write(probe);
    StepVirtualTime(1000);
    EXPECT_FALSE(device->Done(probe));
    EXPECT_EQ(device->Position(), 0u);

    auto healthy = backend->audio->OpenWaveOut(Format(11025, 8, 1));  // the setting applies at open
    WaveBlock probe2;
    probe2.data = silence;
    probe2.length = 4;
    healthy->Write(probe2);
    StepVirtualTime(1);
    // One millisecond at 11025 Hz is 11 whole frames, more than the 4 bytes of the probe.
    EXPECT_TRUE(healthy->Done(probe2));
}

using SoundBufferTiming = Headless;

TEST_F(SoundBufferTiming, StartsStoppedAndSilent) {
    auto buffer = backend->audio->CreateSoundBuffer(Format(1000, 8, 1), 16);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Size(), 16u);
    StepVirtualTime(100);
    EXPECT_EQ(buffer->PlayCursor(), 0u);
    buffer->Play();
    StepVirtualTime(3);
    EXPECT_EQ(buffer->PlayCursor(), 3u);
    // Silence in unsigned 8-bit sound is the midpoint 0x80, while signed 16-bit sound, checked
    // below, uses 0. Only three bytes are recorded, so the 100 ms before Play left no trace.
    EXPECT_EQ(headless::AudioRecords()[0].played, std::vector<uint8_t>(3, 0x80));
    auto wide = backend->audio->CreateSoundBuffer(Format(1000, 16, 2), 16);
    BufferRegions r;
    ASSERT_TRUE(wide->Lock(0, 16, r));
    EXPECT_EQ(std::vector<uint8_t>(r.first, r.first + r.firstLength), std::vector<uint8_t>(16, 0));
    wide->Unlock();
}

TEST_F(SoundBufferTiming, GlobalFocusCanBeRefusedAndIsOtherwiseGranted) {
    EXPECT_NE(backend->audio->CreateSoundBufferWithFlags(Format(11025, 8, 1), 8192, kBufferGlobalFocus), nullptr);
    headless::SetAudioRefusesGlobalFocus(true);
    EXPECT_EQ(backend->audio->CreateSoundBufferWithFlags(Format(11025, 8, 1), 8192, kBufferGlobalFocus), nullptr);
    EXPECT_EQ(AudioLastError(), kAudioNoDevice);
    EXPECT_NE(backend->audio->CreateSoundBufferWithFlags(Format(11025, 8, 1), 8192, 0), nullptr);
    EXPECT_NE(backend->audio->CreateSoundBuffer(Format(11025, 8, 1), 8192), nullptr);
    // Counts the first flagged buffer and the two made without the flag; the refused one leaves no
    // record.
    EXPECT_EQ(headless::AudioRecords().size(), 3u);
}

TEST_F(SoundBufferTiming, LockGivesTwoRegionsWhenTheSpanWraps) {
    auto buffer = backend->audio->CreateSoundBuffer(Format(1000, 8, 1), 16);
    struct Case {
        uint32_t offset, bytes;
        bool ok;
        uint32_t first, second;
    };
    // A span may start anywhere inside the 16 bytes and cover at most all of them. 12 + 8 runs 4
    // bytes to the end and 4 from the start. An offset equal to the size, a length above it and a
    // length of zero are refused.
    const Case cases[] = {
        {0, 16, true, 16, 0}, {4, 8, true, 8, 0}, {12, 8, true, 4, 4},
        {15, 16, true, 1, 15}, {16, 1, false, 0, 0}, {0, 17, false, 0, 0}, {3, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
        BufferRegions r;
        ASSERT_EQ(buffer->Lock(c.offset, c.bytes, r), c.ok);
        // A refused lock holds nothing, so there are no regions to check and no Unlock to pair
        // with it.
        if (!c.ok) continue;
        EXPECT_EQ(r.firstLength, c.first);
        EXPECT_EQ(r.secondLength, c.second);
        EXPECT_EQ(r.second != nullptr, c.second != 0);
        buffer->Unlock();
    }
}

TEST_F(SoundBufferTiming, PlaysRoundAndRoundAndRecordsWhatWasThereWhenPlayed) {
    auto buffer = backend->audio->CreateSoundBuffer(Format(1000, 8, 1), 8);
    BufferRegions r;
    ASSERT_TRUE(buffer->Lock(0, 8, r));
    for (uint32_t i = 0; i < 8; ++i) r.first[i] = static_cast<uint8_t>(i);
    buffer->Unlock();
    buffer->Play();
    StepVirtualTime(6);
    EXPECT_EQ(buffer->PlayCursor(), 6u);
    // Bytes 0..3 have already been played, so the new values are heard only after the wrap. The
    // next 4 ms play 6, 7, 10, 11 and leave the cursor at (6 + 4) % 8 = 2.
    ASSERT_TRUE(buffer->Lock(0, 4, r));  // rewrite the start behind the cursor
    for (uint32_t i = 0; i < 4; ++i) r.first[i] = static_cast<uint8_t>(10 + i);
    buffer->Unlock();
    StepVirtualTime(4);
    EXPECT_EQ(buffer->PlayCursor(), 2u);  // wrapped
    buffer->Stop();
    StepVirtualTime(50);
    EXPECT_EQ(buffer->PlayCursor(), 2u);
    buffer->SetPlayCursor(0);
    buffer->Play();
    StepVirtualTime(1);
    // The last 10 comes from setting the cursor back to 0; the 50 ms while stopped add nothing.
    EXPECT_EQ(headless::AudioRecords()[0].played, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 10}));
}

TEST_F(SoundBufferTiming, CursorMovesInWholeFrames) {
    auto buffer = backend->audio->CreateSoundBuffer(Format(22050, 16, 2), 45056);
    buffer->Play();
    StepVirtualTime(75);  // 1653.75 frames
    // The cursor is in bytes: 1653 whole frames of 4 bytes give 6612, and the started frame is not
    // counted.
    EXPECT_EQ(buffer->PlayCursor(), 1653u * 4);
    StepVirtualTime(500);  // 12678.75 frames in all, 50712 bytes, past the end once
    // 50712 - 45056 = 5656, still a multiple of 4 because the buffer holds a whole number of
    // frames, 11264.
    EXPECT_EQ(buffer->PlayCursor(), (12678u * 4) % 45056);
}

}  // namespace
