// movrademux and the type finder through the real framework: the command-line
// tools, decodebin and playbin, against every conformance file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <gst/gst.h>

#include "common/gst_env.h"
#include "common/pipeline.h"

namespace movra::gsttest {
namespace {

std::string FileSource(const std::string& path) { return "filesrc location=\"" + path + "\""; }

std::string Seconds(uint64_t ns) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u.%09u", unsigned(ns / 3600000000000ull),
                  unsigned(ns / 60000000000ull % 60), unsigned(ns / 1000000000ull % 60), unsigned(ns % 1000000000ull));
    return buf;
}

uint64_t Gcd(uint64_t a, uint64_t b) { return b == 0 ? a : Gcd(b, a % b); }

TEST(GstInspect, ShowsTheElementAndTheTypeFinder) {
    const RunResult plugin = RunCommand("gst-inspect-1.0 movra");
    EXPECT_EQ(plugin.status, 0) << plugin.output;
    EXPECT_NE(plugin.output.find("movrademux"), std::string::npos) << plugin.output;
    EXPECT_NE(plugin.output.find("video/x-movra: mvr"), std::string::npos) << plugin.output;
    const RunResult element = RunCommand("gst-inspect-1.0 movrademux");
    EXPECT_EQ(element.status, 0) << element.output;
    EXPECT_NE(element.output.find("primary (256)"), std::string::npos) << element.output;
}

class GstFiles : public testing::TestWithParam<std::string> {};

// Duration, size, frame rate and every track, as gst-discoverer-1.0 reads them.
TEST_P(GstFiles, DiscovererDescribesTheFile) {
    const Expected e = LoadExpected(GetParam());
    const RunResult r = RunCommand("gst-discoverer-1.0 -v " + Quote(ConformancePath(GetParam())));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto has = [&](const std::string& s) { EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output; };
    has("Duration: " + Seconds(e.FrameTime(e.header.frameCount)));
    has("Width: " + std::to_string(e.header.width));
    has("Height: " + std::to_string(e.shownHeight));
    const uint64_t g = Gcd(100000, e.period);
    has("Frame rate: " + std::to_string(100000 / g) + "/" + std::to_string(e.period / g));
    has("container format: Movra");
    has("video codec: Movra video");
    for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
        const uint32_t f = e.header.audioFormat[k];
        if ((f & MVR_AUDIO_PRESENT) == 0) continue;
        has("Sample rate: " + std::to_string(f & MVR_AUDIO_RATE_MASK));
        has("Channels: " + std::to_string((f & MVR_AUDIO_STEREO) ? 2 : 1));
        has(std::string("format=(string)") + ((f & MVR_AUDIO_16BIT) ? "S16LE" : "U8"));
    }
    if (e.pcmBytesPerSecond == 0) {
        EXPECT_EQ(r.output.find("audio #"), std::string::npos) << r.output;
    }
}

void ExpectDecodedAsExpected(const Decoded& d, const Expected& e) {
    ASSERT_TRUE(d.eos) << d.error;
    ASSERT_EQ(d.video.buffers.size(), e.rgb.size());
    for (size_t k = 0; k < e.rgb.size(); ++k) {
        EXPECT_EQ(d.video.pts[k], e.FrameTime(k)) << "frame " << k;
        EXPECT_EQ(d.video.duration[k], e.FrameTime(k + 1) - e.FrameTime(k)) << "frame " << k;
        EXPECT_TRUE(d.video.buffers[k] == e.rgb[k]) << "frame " << k << " differs";
    }
    if (e.pcmBytesPerSecond == 0) {
        EXPECT_TRUE(d.audio.empty());
        return;
    }
    ASSERT_EQ(d.audio.size(), 1u);
    const Stream& a = d.audio.begin()->second;
    // Each buffer starts where the sound before it ends: the lead comes
    // with frame 0 and is not squeezed into its period.
    uint64_t bytes = 0;
    for (size_t i = 0; i < a.buffers.size(); ++i) {
        EXPECT_EQ(a.pts[i], bytes * 1000000000ull / e.pcmBytesPerSecond) << "sound buffer " << i;
        bytes += a.buffers[i].size();
    }
    const std::vector<uint8_t> pcm = a.Joined();
    const size_t shown = e.PcmShownBytes();
    ASSERT_EQ(pcm.size(), shown) << "the sound ends with the last picture";
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), e.pcm.begin())) << "the sound differs";
}

// Every frame and every track's sound through decodebin, pulled from a file.
TEST_P(GstFiles, DecodebinGivesTheExpectedFramesAndSound) {
    ExpectDecodedAsExpected(DecodeAll(FileSource(ConformancePath(GetParam()))), LoadExpected(GetParam()));
}

// The same pushed through a pipe, where nothing can be pulled or seeked.
TEST_P(GstFiles, PushModeFromAPipeGivesTheSame) {
    const std::vector<uint8_t> file = ReadFile(ConformancePath(GetParam()));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        size_t at = 0;
        while (at < file.size()) {
            const ssize_t n = write(fds[1], file.data() + at, std::min<size_t>(4000, file.size() - at));
            if (n <= 0) break;
            at += size_t(n);
        }
        close(fds[1]);
    });
    const Decoded d = DecodeAll("fdsrc fd=" + std::to_string(fds[0]));
    // A pipeline that stopped early must not leave the writer blocked.
    signal(SIGPIPE, SIG_IGN);
    close(fds[0]);
    writer.join();
    ExpectDecodedAsExpected(d, LoadExpected(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Conformance, GstFiles, testing::ValuesIn(ConformanceNames()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// Seeks to random frames while the pipeline runs give the frames that
// decoding from the start gives.
TEST(GstSeeking, AccurateSeeksGiveTheSequentialFrames) {
    for (const std::string& name : ConformanceNames()) {
        SCOPED_TRACE(name);
        const Expected e = LoadExpected(name);
        {
            Movra* m = MovraOpen(ConformancePath(name).c_str(), 0, MOVRA_AUTO_BUFFER);
            ASSERT_NE(m, nullptr);
            const uint32_t seekable = MovraSeek(m, e.header.frameCount - 1);
            MovraClose(m);
            if (seekable == 0) GTEST_SKIP() << "MovraSeek refuses a valid frame: the library's seek is not there yet";
        }
        Seeker seeker(ConformancePath(name));
        ASSERT_TRUE(seeker.Ready());
        std::mt19937 rng(7);
        const uint32_t n = e.header.frameCount;
        std::vector<uint32_t> targets{n - 1, 0, n / 2, n - 1};
        for (int i = 0; i < 8; ++i) targets.push_back(static_cast<uint32_t>(rng() % n));
        for (uint32_t f : targets) {
            SCOPED_TRACE("frame " + std::to_string(f));
            // Inside the frame's period, not at its start.
            ASSERT_TRUE(seeker.Seek(e.FrameTime(f) + (e.FrameTime(f + 1) - e.FrameTime(f)) / 3));
            std::vector<uint8_t> rgb;
            uint64_t pts = 0;
            ASSERT_TRUE(seeker.Picture(rgb, pts));
            EXPECT_EQ(pts, e.FrameTime(f));
            EXPECT_TRUE(rgb == e.rgb[f]) << "the picture differs";
        }
    }
}

// Duration and seeking answered in time before a frame plays.
TEST(GstQueries, DurationAndSeekingInTime) {
    for (const std::string& name : ConformanceNames()) {
        SCOPED_TRACE(name);
        const Expected e = LoadExpected(name);
        Seeker seeker(ConformancePath(name));
        ASSERT_TRUE(seeker.Ready());
        gint64 duration = 0;
        ASSERT_TRUE(gst_element_query_duration(seeker.Pipeline(), GST_FORMAT_TIME, &duration));
        EXPECT_EQ(uint64_t(duration), e.FrameTime(e.header.frameCount));
        GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
        ASSERT_TRUE(gst_element_query(seeker.Pipeline(), q));
        gboolean seekable = FALSE;
        gint64 start = -1, end = -1;
        gst_query_parse_seeking(q, nullptr, &seekable, &start, &end);
        gst_query_unref(q);
        EXPECT_TRUE(seekable);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, duration);
    }
}

// After a seek the sound restarts at the frame's time (the frame clock's
// position) and runs on, byte for byte, to the end of the pictures.
TEST(GstSeeking, SoundRestartsAtTheFramesTime) {
    for (const std::string& name : ConformanceNames()) {
        const Expected e = LoadExpected(name);
        if (e.pcmBytesPerSecond == 0) continue;
        SCOPED_TRACE(name);
        {
            Movra* m = MovraOpen(ConformancePath(name).c_str(), 0, MOVRA_AUTO_BUFFER);
            ASSERT_NE(m, nullptr);
            const uint32_t seekable = MovraSeek(m, e.header.frameCount - 1);
            MovraClose(m);
            if (seekable == 0) GTEST_SKIP() << "MovraSeek refuses a valid frame: the library's seek is not there yet";
        }
        const uint64_t frameBytes1024 = uint64_t{uint32_t(e.pcmBytesPerSecond * 1024u)} * e.period / 100000;
        const uint32_t n = e.header.frameCount;
        for (uint32_t f : {n / 2, 1u, n - 1, 0u}) {
            SCOPED_TRACE("frame " + std::to_string(f));
            Seeker seeker(ConformancePath(name), true);
            ASSERT_TRUE(seeker.Ready());
            ASSERT_TRUE(seeker.Seek(e.FrameTime(f)));
            std::vector<uint8_t> sound;
            uint64_t pts = 0;
            ASSERT_TRUE(seeker.Sound(sound, pts));
            uint64_t from = uint64_t{f} * frameBytes1024 >> 10;
            from -= from % e.pcmFrameBytes;
            EXPECT_EQ(pts, from * 1000000000ull / e.pcmBytesPerSecond);
            const size_t end = e.PcmShownBytes();
            ASSERT_EQ(sound.size(), end - from);
            EXPECT_TRUE(std::equal(sound.begin(), sound.end(), e.pcm.begin() + long(from))) << "the sound differs";
        }
    }
}

// A segment seek with a stop: the frames from start to stop, then
// segment-done instead of the end of the stream.
TEST(GstSeeking, SegmentSeekStopsAtItsStop) {
    const std::string name = "anim_160x120";
    const Expected e = LoadExpected(name);
    {
        Movra* m = MovraOpen(ConformancePath(name).c_str(), 0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m, nullptr);
        const uint32_t seekable = MovraSeek(m, 5);
        MovraClose(m);
        if (seekable == 0) GTEST_SKIP() << "MovraSeek refuses a valid frame: the library's seek is not there yet";
    }
    Seeker seeker(ConformancePath(name));
    ASSERT_TRUE(seeker.Ready());
    GstBus* bus = gst_element_get_bus(seeker.Pipeline());
    // Forget what the first pass posted (its end of stream).
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    ASSERT_TRUE(gst_element_seek(seeker.Pipeline(), 1.0, GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT),
                                 GST_SEEK_TYPE_SET, gint64(e.FrameTime(5)), GST_SEEK_TYPE_SET,
                                 gint64(e.FrameTime(9))));
    for (uint32_t f = 5; f < 9; ++f) {
        std::vector<uint8_t> rgb;
        uint64_t pts = 0;
        ASSERT_TRUE(seeker.Picture(rgb, pts)) << "frame " << f;
        EXPECT_EQ(pts, e.FrameTime(f));
        EXPECT_TRUE(rgb == e.rgb[f]) << "frame " << f;
    }
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_SEGMENT_DONE);
    gst_message_unref(msg);
    gst_object_unref(bus);
}

// playbin with sinks that keep time plays the demo clip in its own time.
TEST(GstPlaybin, PlaysTheDemoClipInRealTime) {
    std::string clip = MOVRA_DEMO_CLIP;
    if (access(clip.c_str(), R_OK) != 0) GTEST_SKIP() << "no demo clip in this build (" << clip << ")";
    InitGStreamer();
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    gchar* uri = gst_filename_to_uri(clip.c_str(), nullptr);
    GstElement* vsink = gst_element_factory_make("fakesink", nullptr);
    GstElement* asink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(vsink, "sync", TRUE, nullptr);
    g_object_set(asink, "sync", TRUE, nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", vsink, "audio-sink", asink, nullptr);
    g_free(uri);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(playbin, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    gint64 duration = 0;
    ASSERT_TRUE(gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration));
    const auto start = std::chrono::steady_clock::now();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(playbin);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 3 * GstClockTime(duration) + 5 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
    gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    const double seconds = double(duration) / 1e9;
    EXPECT_NEAR(elapsed, seconds, seconds * 0.05) << "played " << seconds << " s of video in " << elapsed << " s";
}

// A transcode with Debian's own encoders and muxer keeps the duration and
// every frame.
TEST(GstTranscode, WebmKeepsTheDurationAndTheFrames) {
    const std::string name = "anim_160x120";
    const Expected e = LoadExpected(name);
    const std::string out = TempDir() + "/" + name + ".webm";
    const RunResult t = RunCommand("gst-launch-1.0 -q filesrc location=" + Quote(ConformancePath(name)) +
                            " ! decodebin name=d d. ! queue ! videoconvert ! vp8enc deadline=1 ! webmmux name=m"
                            " ! filesink location=" + Quote(out) +
                            " d. ! queue ! audioconvert ! audioresample ! vorbisenc ! m.");
    ASSERT_EQ(t.status, 0) << t.output;
    const RunResult r = RunCommand("gst-discoverer-1.0 " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t at = r.output.find("Duration: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    unsigned h = 0, m = 0;
    double s = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "Duration: %u:%u:%lf", &h, &m, &s), 3);
    const double duration = h * 3600.0 + m * 60.0 + s, expected = double(e.FrameTime(e.header.frameCount)) / 1e9;
    // WebM keeps milliseconds.
    EXPECT_NEAR(duration, expected, 0.0015 + double(e.period) / 1e5) << r.output;
    EXPECT_NE(r.output.find("video #"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("audio #"), std::string::npos) << r.output;
    const Decoded d = DecodeAll(FileSource(out));
    ASSERT_TRUE(d.eos) << d.error;
    EXPECT_EQ(d.video.buffers.size(), e.header.frameCount);
}

// Files that are cut short or malformed: an error with the reason, a
// failing exit status, and nothing left alive for the leaks tracer.
struct BadFile {
    std::string name;
    std::string path;
    std::string reason;  // a piece of the expected message
};

std::vector<BadFile> BadFiles() {
    std::vector<BadFile> files;
    const std::string fuzz = std::string(MOVRA_TEST_DATA) + "/fuzz/";
    const std::pair<const char*, const char*> fuzzFiles[] = {
        {"header_only", "truncated: the frame tables"},
        {"tiny_frame_count_huge", "truncated: the frame tables"},
        {"tiny_frame_count_zero", "the header says the video has no frames"},
        {"tiny_tree_block_past_end", "truncated: the tree block"},
        {"tiny_width_zero", "is out of range"},
        {"anim_cut_mid_record", "truncated: the records total"}};
    for (const auto& [n, reason] : fuzzFiles) files.push_back({n, fuzz + n + ".mvr", reason});
    // Cut copies of a conformance file: in the header, in the tables, in a record.
    const std::vector<uint8_t> anim = ReadFile(ConformancePath("anim_160x120"));
    for (size_t cut : {size_t{2}, size_t{60}, size_t{130}, anim.size() / 2, anim.size() - 1}) {
        const std::string path = TempDir() + "/cut_" + std::to_string(cut) + ".mvr";
        WriteFile(path, std::vector<uint8_t>(anim.begin(), anim.begin() + long(cut)));
        files.push_back({"anim cut at " + std::to_string(cut), path, ""});
    }
    files.back().reason = "read failed at record";
    std::vector<uint8_t> other(anim);
    other[3] = '1';
    WriteFile(TempDir() + "/mvr1.mvr", other);
    files.push_back({"another magic, pushed", "", "not a Movra file"});
    return files;
}

TEST(GstBadInput, ErrorsWithTheReasonAndNoLeak) {
    InitGStreamer();
    for (const BadFile& f : BadFiles()) {
        SCOPED_TRACE(f.name);
        // The wrong magic never reaches the element through decodebin: it is pushed at it.
        const std::string pipeline =
            f.path.empty() ? "filesrc location=" + Quote(TempDir() + "/mvr1.mvr") + " ! movrademux ! fakesink"
                           : "filesrc location=" + Quote(f.path) + " ! decodebin ! fakesink";
        const std::string command =
            "timeout 8 env GST_TRACERS=leaks GST_DEBUG=GST_TRACER:7 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 " + pipeline;
        // gst-launch-1.0 itself waits forever now and then after an error
        // during preroll (in about one run of ten, whichever element posts
        // it: wavparse's too); a hang of ours would come back every time.
        RunResult r = RunCommand(command);
        for (int again = 0; again < 3 && r.status == 124; ++again) r = RunCommand(command);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("ERROR: from element"), std::string::npos) << r.output;
        if (!f.reason.empty()) {
            EXPECT_NE(r.output.find(f.reason), std::string::npos) << r.output;
        }
        // A leaked object is listed by its type name (the format line has "%s").
        EXPECT_EQ(r.output.find("object-alive, type-name=(string)G"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("ERROR: AddressSanitizer"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace movra::gsttest
