/*
 * Plays files on the headless backend and judges the drivers by the device records: the bytes each
 * device played, whether it is still open, and how many were opened. Records pile up until they
 * are cleared, so each check notes the count at its start and measures from there.
 * ExpectConformancePlay leaves the run to PlayOnce, while the two resume checks use PlayFrames to
 * stop in mid-file and switch the sound. The caller must have installed a driver and switched to
 * the virtual clock, since the waits move time only through AdvanceTime.
 */
#include "common/play_checks.h"

#include <algorithm>
#include <cstdlib>

#include "common/sound_fixture.h"
#include "platform/clock.h"
#include "sound/track_sync.h"
#include "support/file_builder.h"

namespace sound_test {
namespace {

namespace headless = movra::platform::headless;
constexpr uint32_t kProbeBytes = 4;

// The bytes played by the devices from record first on, without the
// wave-out probes.
std::vector<uint8_t> TrackSound(size_t first, Driver driver) {
    std::vector<uint8_t> all;
    const auto records = headless::AudioRecords();
    for (size_t i = first; i < records.size(); ++i) {
        const auto& played = records[i].played;
        // The smaller of the two sizes keeps the range valid for a device that played less than a
        // whole probe: 2 played bytes skip 2 and add nothing.
        const size_t skip = driver == Driver::WaveOut ? std::min<size_t>(kProbeBytes, played.size()) : 0;
        all.insert(all.end(), played.begin() + static_cast<std::ptrdiff_t>(skip), played.end());
    }
    return all;
}

void PlayFrames(Movra* m, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        MovraFrameDecode(m);
        MovraAdvance(m);
        // The guard gives up after 5000 steps of 1 ms, so a sound clock that stands still cannot
        // hang the test. Giving up is no failure by itself; the checks that follow have to notice
        // it.
        for (int guard = 0; MovraFramePending(m) != 0 && guard < 5000; ++guard) headless::AdvanceTime(1);
    }
}

}  // namespace

void ExpectConformancePlay(const std::string& name, Driver driver) {
    SCOPED_TRACE(name);
    const auto pcm = ReadWholeFile(ConformanceFile(name + ".track0.pcm"));
    ASSERT_FALSE(pcm.empty());
    const PlayResult r = PlayOnce(ConformanceFile(name + ".mvr"), MOVRA_OPT_TRACK0);
    ASSERT_NE(r.frameBytes1024, 0u) << "the track was not opened";
    EXPECT_EQ(r.stats.soundSkips, 0u);
    EXPECT_EQ(headless::AudioRecords().size(), r.firstRecord + 1) << "one device for the whole file";

    const auto played = TrackSound(r.firstRecord, driver);
    // Must stop the test here: std::mismatch below reads pcm.size() bytes from played without
    // knowing where it ends, and the silence check starts at that offset.
    ASSERT_GE(played.size(), pcm.size());
    const auto mismatch = std::mismatch(pcm.begin(), pcm.end(), played.begin());
    EXPECT_TRUE(mismatch.first == pcm.end()) << "first difference at byte " << (mismatch.first - pcm.begin());
    // What plays after the file's sound is silence.
    const uint8_t silence = headless::AudioRecords()[r.firstRecord].format.SilenceByte();
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(pcm.size()), played.end(),
                            [&](uint8_t b) { return b == silence; }));

    // Kept as a fraction, because a rounded frame size would drift over the file: 1128960 / 1024
    // is 1102.5 bytes, and rounding down would be 50 bytes off by frame 100.
    const double frameBytes = r.frameBytes1024 / 1024.0;
    const double probe = driver == Driver::WaveOut ? kProbeBytes : 0;
    double worst = 0;
    for (size_t j = 0; j < r.frames.size(); ++j) {
        // Frame j belongs to the sound that starts j frames in, once the probe is taken off. At
        // 1102.5 bytes a frame, frame 10 is expected at 11025; 10500 bytes heard is 525 off and
        // within the limit.
        const double heard = static_cast<double>(r.frames[j].devicePlayed) - probe;
        worst = std::max(worst, std::abs(heard - frameBytes * static_cast<double>(j)));
    }
    EXPECT_LE(worst, frameBytes) << "a picture came more than a frame away from its sound";
}

void ExpectPauseAndFailedResume(Driver driver) {
    const size_t first = headless::AudioRecords().size();
    Movra* m = MovraOpen(ConformanceFile("anim_160x120.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->masterTrack, 0);
    MovraTrack* t = m->tracks[0];
    PlayFrames(m, 4);

    {
        SCOPED_TRACE("pause");
        EXPECT_EQ(MovraSetSound(m, 0), 1u);
        EXPECT_FALSE(headless::AudioRecords().back().open) << "the device is let go";
        // Read while the sound is off, so that the restarted clock can be compared with a count
        // that the 700 ms without a device should not have pushed ahead.
        const uint32_t before = MovraSoundDriverTable()->SoundPlayedBytes(t);
        headless::AdvanceTime(700);
        EXPECT_EQ(MovraFramePending(m), 0u) << "no sound clock while the sound is off";
        EXPECT_EQ(MovraSetSound(m, 1), 1u);
        EXPECT_EQ(m->soundOff, 0u);
        // One record from MovraOpen and one from the resume. Playing on afterwards must not add a
        // third.
        ASSERT_EQ(headless::AudioRecords().size(), first + 2);
        EXPECT_TRUE(headless::AudioRecords().back().open);
        EXPECT_GE(t->dueBase, before) << "the clock restarts from the played count";
        PlayFrames(m, 3);
        EXPECT_EQ(headless::AudioRecords().size(), first + 2);
    }
    {
        SCOPED_TRACE("a resume that fails, retried as the play loop does");
        EXPECT_EQ(MovraSetSound(m, 0), 1u);
        PlayFrames(m, 2);  // pictures go on without sound
        headless::SetAudioOpenFails(true);
        // Each failed try has to leave the sound off and the pictures due, or the play loop would
        // wait on a clock that no device moves.
        for (int retry = 0; retry < 5; ++retry) {
            EXPECT_EQ(MovraSetSound(m, 1), 0u);
            EXPECT_EQ(m->soundOff, 1u);
            EXPECT_EQ(MovraFramePending(m), 0u);
            SoundPoll();
            headless::AdvanceTime(100);
        }
        headless::SetAudioOpenFails(false);
        EXPECT_EQ(MovraSetSound(m, 1), 1u);
        EXPECT_EQ(MovraSetSound(m, 1), 1u) << "already on";
        // The third record is the resume that worked. Neither the five failed tries nor the second
        // switch to a state already on may add one.
        EXPECT_EQ(headless::AudioRecords().size(), first + 3) << "one device for the resume that worked";
        PlayFrames(m, 3);
        headless::AdvanceTime(1500);
        SoundPoll();
        // The restart plays a lead of silence (frames went by while off).
        const auto played = headless::AudioRecords().back().played;
        const size_t skip = driver == Driver::WaveOut ? kProbeBytes : 0;
        // Guards the range below, which reads 1000 bytes after the skipped probe. Comparing with 0
        // suits 16-bit samples; 8-bit sound rests at 128.
        ASSERT_GT(played.size(), skip + 1000);
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(skip),
                                played.begin() + static_cast<std::ptrdiff_t>(skip + 1000),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(headless::AudioRecords().size(), first + 3);
    }
    MovraClose(m);
    EXPECT_FALSE(headless::AudioRecords().back().open);
}

void ExpectRetriedResumesKeepTheirDevices() {
    using namespace movra::test;
    FileSpec spec;
    spec.framePeriod = 100;
    for (int k = 0; k < 2; ++k) {
        spec.audioFormat[k] = MVR_AUDIO_PRESENT | 11025;
        spec.leadSize[k] = 4096;
    }
    for (uint32_t r = 0; r < 20; ++r) {
        // The first record fills the 4096 byte lead. The others carry slightly more than the
        // 1102.5 samples that last 100 ms at 11025 Hz. Fill bytes run from 0x81 to 0x94, one value
        // for each record.
        const Bytes sound(r == 0 ? 4096 : 1104, static_cast<uint8_t>(0x81 + r));
        spec.records.push_back(MakeRecord({}, {AudioChunk(sound), AudioChunk(sound)}, {0, 0, 0, 0}));
    }
    TempFile file(BuildFile(spec));
    const size_t first = headless::AudioRecords().size();
    Movra* m = MovraOpen(file.path().c_str(), MOVRA_OPT_TRACK(0) | MOVRA_OPT_TRACK(1), MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->tracks[1], nullptr);
    ASSERT_EQ(headless::AudioRecords().size(), first + 2);
    PlayFrames(m, 3);
    ASSERT_EQ(MovraSetSound(m, 0), 1u);
    // With one device allowed, the first track's resume takes it and the second track's fails, so
    // MovraSetSound answers 0 as a whole.
    headless::SetAudioDeviceLimit(1);
    for (int retry = 0; retry < 4; ++retry) {
        EXPECT_EQ(MovraSetSound(m, 1), 0u) << "the second track finds no device";
        SoundPoll();
        headless::AdvanceTime(50);
    }
    // Zero lifts the limit, so both tracks can hold a device again.
    headless::SetAudioDeviceLimit(0);
    EXPECT_EQ(MovraSetSound(m, 1), 1u);
    const auto records = headless::AudioRecords();
    // Two records from the open and two from the resumes. A first track that took a new device on
    // each of the four failed tries would push the count past this.
    EXPECT_EQ(records.size(), first + 4) << "one device for each track's resume";
    size_t open = 0;
    for (size_t i = first; i < records.size(); ++i) open += records[i].open ? 1 : 0;
    EXPECT_EQ(open, 2u) << "no device left behind";
    PlayFrames(m, 3);
    MovraClose(m);
}

}  // namespace sound_test
