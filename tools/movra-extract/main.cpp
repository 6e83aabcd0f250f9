// movra-extract [options] FILE: decodes the frames of a Movra video (all of
// them in playback order, or a part through the seek) and exports pictures,
// palettes and sound.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/decode_bench.h"
#include "common/file_check.h"
#include "common/frame_player.h"
#include "common/frame_sinks.h"
#include "common/png_sink.h"
#include "common/track_audio.h"
#include "common/wav_writer.h"
#include "range.h"
#include "y4m_sink.h"

namespace {

using namespace movra::tools;

// The defaults named in this text are set in Options, the accepted values in ParseArgument and the
// allowed pairings in CheckCombinations, so a change in one of those needs a matching change here.
const char kUsage[] =
    "usage: movra-extract [options] FILE\n"
    "Decodes every frame of a Movra video in playback order, none skipped.\n"
    "  --frames OUT      per frame: 768 palette bytes, then the picture\n"
    "                    (width x shown height indices, rows top-down);\n"
    "                    OUT may be - for standard output\n"
    "  --loops N         play the file N times as a loop does (default 1)\n"
    "  --png DIR         the same frames as DIR/frame_00000.png, ... (indexed);\n"
    "                    DIR is made when missing and must be empty\n"
    "  --force           let --png write into a folder that holds files; its\n"
    "                    old frame_NNNNN.png files are removed first\n"
    "  --pcm K OUT       raw sound of track K (16-bit little-endian or 8-bit\n"
    "                    unsigned, stereo left then right); OUT may be -\n"
    "  --wav DIR         DIR/trackK.wav for every present track\n"
    "  --y4m OUT         the pictures as a YUV4MPEG2 stream for a video encoder\n"
    "                    (BT.601, limited range, square pixels, the file's exact\n"
    "                    frame rate); OUT may be -\n"
    "  --chroma 420|444  --y4m chroma: 4:2:0 with JPEG siting (default) or 4:4:4\n"
    "  --start TIME      begin at the frame showing at TIME seconds\n"
    "  --start-frame N   begin at frame N (from 0)\n"
    "  --count N         decode N frames (at most to the end of the file); with\n"
    "                    a start or a count every output holds only that part,\n"
    "                    the sound cut to the time those frames show\n"
    "  --trim            cut --pcm and --wav sound to the pictures' duration;\n"
    "                    without it they also hold the sound the file sends\n"
    "                    ahead of the pictures (the lead), which outlasts the\n"
    "                    last picture by up to a second\n"
    "  --bench [SECONDS] decode all frames repeatedly in memory for about\n"
    "                    SECONDS (default 3) and print the speed beside memcpy\n"
    "  -h, --help        show this text\n"
    "  --version         show the program's version\n"
    "Without an output option the frames are decoded as a check.\n";

// Returns 1 so that Run and its helpers can write return Fail(...) and have the message and the
// exit status in one step. Helpers that return bool fill error instead and leave the printing to
// their caller.
int Fail(const std::string& message) {
    std::fprintf(stderr, "movra-extract: %s\n", message.c_str());
    return 1;
}

// The first character must be a digit because strtoull would also take leading spaces and a sign,
// and would turn "-1" into a huge number. errno is cleared first since strtoull sets it on
// overflow but does not reset it on success. Text after the digits, as in "12x", is refused, and
// value is left alone on failure.
bool ParseCount(const char* text, uint64_t max, uint64_t& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

// Takes "2", "1.5" and ".5"; the test of the first character keeps out signs, spaces, "nan" and
// "inf", which strtod accepts. A lone "." converts nothing, so end still points at it and it is
// refused. The upper limit is one day, and value changes only on success.
bool ParseSeconds(const char* text, double& value) {
    if (text == nullptr || ((*text < '0' || *text > '9') && *text != '.')) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !(v >= 0) || v > 86400) return false;
    value = v;
    return true;
}

struct PcmRequest {
    int track;
    std::string out;
};

// The has... flags tell an option that was given from one left at its default: --start 0 still
// selects the seek-based path in Run, although startTime is 0 either way. The largest count stands
// for no limit and is clipped to the file by PlayRange.
struct Options {
    std::string path;
    std::string framesOut;
    std::string pngDir;
    std::string wavDir;
    std::vector<PcmRequest> pcm;
    std::string y4mOut;
    bool chroma444 = false;
    bool hasStartTime = false, hasStartFrame = false, hasCount = false;
    double startTime = 0;
    uint32_t startFrame = 0;
    uint64_t count = UINT64_MAX;
    uint32_t loops = 1;
    bool force = false, trim = false;
    bool bench = false;
    double benchSeconds = 3;
};

// track indexes the header's array unchecked; the one caller passes a --pcm track, which
// ParseArgument has limited to 0 to 6.
uint32_t ProbeFormat(const std::string& path, int track) {
    HeaderProbe probe;
    ProbeMovraFile(path, probe);
    return probe.header.audioFormat[track];
}

bool WriteAll(const std::string& out, const std::vector<uint8_t>& bytes, std::string& error) {
    const bool toStdout = out == "-";
    std::FILE* file = toStdout ? stdout : std::fopen(out.c_str(), "wb");
    const std::string name = toStdout ? std::string("standard output") : out;
    if (file == nullptr) {
        error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    // Without sound there is nothing to pass to fwrite, but the file has been created all the same
    // and stays empty.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The flush or close stands before "&& ok" so that it also runs after a failed write; the
    // other way round the file would stay open. Its result counts too, because buffered bytes may
    // fail to reach the disk only at this point. Standard output is flushed but left open.
    ok = (toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0) && ok;
    if (!ok) error = "cannot write " + name + ": " + std::strerror(errno);
    return ok;
}

// Makes a folder ready for --png: refused when it holds files, unless
// --force, which removes the frames an earlier run left.
bool PreparePngDir(const Options& o, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder that does not exist yet passes as well; PngDirSink::Open makes it later.
    if (!fs::is_directory(o.pngDir, ec) || fs::is_empty(o.pngDir, ec)) return true;
    if (!o.force) {
        error = o.pngDir + " is not empty; give --force to write into it (its frame_NNNNN.png files are replaced)";
        return false;
    }
    for (const auto& entry : fs::directory_iterator(o.pngDir, ec)) {
        const std::string name = entry.path().filename().string();
        // Matches exactly six characters of prefix, five digits and ".png", 15 in all: in
        // frame_00012.png the first character after the prefix that is no digit is the dot at
        // position 11. The removal is the last operand, so it runs for matching names only and
        // other files in the folder stay.
        if (name.size() == 15 && name.rfind("frame_", 0) == 0 && name.ends_with(".png") &&
            name.find_first_not_of("0123456789", 6) == 11 && !fs::remove(entry.path(), ec)) {
            error = "cannot remove " + entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// With --trim: the bytes of sound that play while the pictures show.
void Trim(const Options& o, uint64_t pictureHundredths, const TrackFormat& format, std::vector<uint8_t>& pcm) {
    // A track without a byte rate has no length to compute, so its sound is left whole.
    if (!o.trim || format.bytesPerSecond == 0) return;
    const uint64_t frameBytes = (format.sixteenBit ? 2u : 1u) * (format.stereo ? 2u : 1u);
    // Times are in hundredths of a millisecond, 100000 to the second. The multiplication comes
    // first to keep precision, and the last two steps round down to whole sample frames. Ten
    // frames of 6667 at 88200 bytes a second give 66670 * 88200 / 100000 = 58802, which 16-bit
    // stereo cuts to 58800; a split sample frame would end the sound in half a sample.
    const uint64_t keep = pictureHundredths * format.bytesPerSecond / 100000 / frameBytes * frameBytes;
    // Only shortens: sound that ends before the pictures is not padded.
    if (pcm.size() > keep) pcm.resize(keep);
}

// The tracks --wav writes: the present ones with a sample rate (the others
// are reported on standard error).
std::vector<int> WavTracks(const std::string& path, const MovraHeader& header) {
    std::vector<int> tracks;
    for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
        const TrackFormat format = DescribeTrackFormat(header.audioFormat[k]);
        if (!format.present) continue;
        // Reported but no failure: the other tracks are still written and the exit status is not
        // affected. The same holds for the empty list below, over which the callers' loops simply
        // do nothing.
        if (format.sampleRate == 0) {
            std::fprintf(stderr, "movra-extract: %s: track %d has a sample rate of 0; no WAV file written\n",
                         path.c_str(), k);
            continue;
        }
        tracks.push_back(k);
    }
    if (tracks.empty())
        std::fprintf(stderr, "movra-extract: %s: no audio track present; no WAV file written\n", path.c_str());
    return tracks;
}

bool WriteTrackWav(const std::string& dir, int k, const MovraHeader& header, const std::vector<uint8_t>& pcm,
                   std::string& error) {
    // Opened for each track, and before WriteWav, which needs the folder to exist. With no track
    // to write the folder is not made.
    PngDirSink folder(dir);  // only for its directory creation
    return folder.Open(error) && WriteWav(dir + "/track" + std::to_string(k) + ".wav",
                                          DescribeTrackFormat(header.audioFormat[k]), pcm, error);
}

// The picture outputs one decode loop feeds; with none of them and no
// sound output, the frames are only counted as a check.
struct PictureSinks {
    // OpenSinks hands tee the plain addresses of the sinks owned here, among them that of check, a
    // direct member. The struct therefore has to stay in place once OpenSinks has run, which is
    // why it is passed by reference.
    TeeSink tee;
    std::unique_ptr<FramesFileSink> frames;
    std::unique_ptr<PngDirSink> png;
    std::unique_ptr<Y4mSink> y4m;
    NullSink check;
    bool checkOnly = false;

    // False when only sound was asked for; Run then skips PlayFile, and RunRange passes a null
    // sink.
    bool Any() const { return frames || png || y4m || checkOnly; }
};

// Opens each requested output before the first frame is decoded, so a path that cannot be written
// is reported at once and not after a long decode.
bool OpenSinks(const Options& o, uint32_t period, PictureSinks& s, std::string& error) {
    if (!o.framesOut.empty()) {
        s.frames = std::make_unique<FramesFileSink>(o.framesOut);
        if (!s.frames->Open(error)) return false;
        s.tee.Add(s.frames.get());
    }
    if (!o.pngDir.empty()) {
        s.png = std::make_unique<PngDirSink>(o.pngDir);
        if (!s.png->Open(error)) return false;
        s.tee.Add(s.png.get());
    }
    if (!o.y4mOut.empty()) {
        s.y4m = std::make_unique<Y4mSink>(o.y4mOut, period, o.chroma444);
        if (!s.y4m->Open(error)) return false;
        s.tee.Add(s.y4m.get());
    }
    // Sound options count as outputs too: with --pcm alone this stays false, and no frame is
    // decoded just to be counted.
    s.checkOnly = !s.frames && !s.png && !s.y4m && o.pcm.empty() && o.wavDir.empty();
    if (s.checkOnly) s.tee.Add(&s.check);
    return true;
}

// Called only when checkOnly is set, that is without any output option, so this line cannot end up
// inside data sent to standard output.
void PrintDecoded(const std::string& path, uint64_t frames) {
    std::printf("%s: %llu frame%s decoded\n", path.c_str(), static_cast<unsigned long long>(frames),
                frames == 1 ? "" : "s");
}

// --start, --start-frame or --count: one seek-based pass gives the pictures
// and the sound of that part.
int RunRange(const Options& o, uint32_t period, PictureSinks& sinks) {
    const std::string& path = o.path;
    std::string error;
    RangeRequest request;
    request.start = o.startFrame;
    if (o.hasStartTime) {
        // The frame showing at a time is the quotient rounded down: --start 2 with a period of
        // 6667 gives 200000 / 6667 = 29.998, so frame 29, which shows from 1.93343 to 2.0001
        // seconds. The small addend keeps a quotient that rounding left just below a whole number
        // from falling to the frame before. Run has already refused a period of 0.
        const double frame = std::floor(o.startTime * 100000.0 / period + 1e-9);
        // A late time with a short period exceeds 32 bits (86400 seconds at period 1 is frame
        // 8640000000), and converting such a double would be undefined. The largest value is past
        // the end of any file, so PlayRange reports it as a bad start.
        request.start = frame >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frame);
    }
    request.count = o.count;
    for (const PcmRequest& r : o.pcm) request.tracks.push_back(r.track);
    HeaderProbe probe;
    ProbeMovraFile(path, probe);
    const std::vector<int> wavTracks = o.wavDir.empty() ? std::vector<int>() : WavTracks(path, probe.header);
    request.tracks.insert(request.tracks.end(), wavTracks.begin(), wavTracks.end());
    // The same track can come from both --pcm and --wav. unique drops only neighbouring
    // duplicates, hence the sort; both outputs later read the one buffer result.pcm[k].
    std::sort(request.tracks.begin(), request.tracks.end());
    request.tracks.erase(std::unique(request.tracks.begin(), request.tracks.end()), request.tracks.end());
    RangeResult result;
    if (!PlayRange(path, request, sinks.Any() ? &sinks.tee : nullptr, result, error)) return Fail(path + ": " + error);
    // The sound is written from memory after the whole range has decoded, so a failed decode
    // leaves no partial sound file. Trim is not called here, as PlayRange cuts the sound itself
    // when the file has a frame period.
    for (const PcmRequest& r : o.pcm)
        if (!WriteAll(r.out, result.pcm[r.track], error)) return Fail(error);
    for (int k : wavTracks)
        if (!WriteTrackWav(o.wavDir, k, probe.header, result.pcm[k], error)) return Fail(error);
    if (sinks.checkOnly) PrintDecoded(path, result.frames);
    return 0;
}

// The whole file's sound for --pcm and --wav.
int WriteSound(const Options& o, uint64_t pictureHundredths) {
    const std::string& path = o.path;
    std::string error;
    // Each request decodes its track anew and frees the bytes before the next, so one track at a
    // time is held in memory.
    for (const PcmRequest& request : o.pcm) {
        std::vector<uint8_t> pcm;
        if (!ExtractTrackPcm(path, request.track, pcm, error)) return Fail(path + ": " + error);
        Trim(o, pictureHundredths, DescribeTrackFormat(ProbeFormat(path, request.track)), pcm);
        if (!WriteAll(request.out, pcm, error)) return Fail(error);
    }
    if (o.wavDir.empty()) return 0;
    HeaderProbe probe;
    const std::string problem = ProbeMovraFile(path, probe);
    // The text the probe returns stops the work only when the magic does not match, for then the
    // audio formats read below would mean nothing.
    if (std::memcmp(probe.header.magic, "MVR2", 4) != 0) return Fail(path + ": " + problem);
    for (int k : WavTracks(path, probe.header)) {
        std::vector<uint8_t> pcm;
        if (!ExtractTrackPcm(path, k, pcm, error)) return Fail(path + ": " + error);
        Trim(o, pictureHundredths, DescribeTrackFormat(probe.header.audioFormat[k]), pcm);
        if (!WriteTrackWav(o.wavDir, k, probe.header, pcm, error)) return Fail(error);
    }
    return 0;
}

int Run(const Options& o) {
    const std::string& path = o.path;
    std::string error;
    // Every command refuses a file the decoder does not open.
    uint64_t pictureHundredths = 0;
    uint32_t period = 0;
    {
        // Opened only to prove that the file decodes and to read its timing; it is closed again
        // before the passes below, which open the path themselves.
        Movra* movra = OpenForDecoding(path, OpenSettings{}, error);
        if (movra == nullptr) return Fail(path + ": " + error);
        // Widened before multiplying: 300000 frames of 20000 make 6000000000, more than 32 bits
        // hold.
        pictureHundredths = uint64_t{movra->header.frameCount} * movra->period;
        period = movra->period;
        MovraClose(movra);
    }
    // RunRange divides by the period, and the Y4M header needs it for the frame rate. A start
    // given as a frame number needs neither.
    if (period == 0 && (o.hasStartTime || !o.y4mOut.empty()))
        return Fail(path + ": the file has no frame period (it plays as fast as possible); " +
                    (o.hasStartTime ? "give --start-frame" : "--y4m needs one"));
    // Comes after the test opening above, so that --force does not delete earlier frames for a
    // file that cannot be decoded.
    if (!o.pngDir.empty() && !PreparePngDir(o, error)) return Fail(error);
    if (o.bench) {
        BenchResult result;
        if (!RunDecodeBench(path, o.benchSeconds, result, error)) return Fail(path + ": " + error);
        std::fputs(FormatBenchResult(result).c_str(), stdout);
        return 0;
    }

    PictureSinks sinks;
    if (!OpenSinks(o, period, sinks, error)) return Fail(error);
    // Any one of the three selects the seek path, which delivers pictures and sound together; a
    // count alone starts at frame 0. Without them, pictures and sound are made in separate passes
    // over the file.
    if (o.hasStartTime || o.hasStartFrame || o.hasCount) return RunRange(o, period, sinks);
    // --loops repeats the pictures only: WriteSound runs once, and pictureHundredths covers a
    // single pass.
    if (sinks.Any() && !PlayFile(path, OpenSettings{}, o.loops, sinks.tee, error)) return Fail(path + ": " + error);
    if (const int status = WriteSound(o, pictureHundredths); status != 0) return status;
    if (sinks.checkOnly) PrintDecoded(path, sinks.check.frames);
    return 0;
}

// What the command line gave beyond the options themselves.
struct Given {
    bool path = false;
    bool chroma = false;
};

// One argument (the file or an option with its values) into the options.
void ParseArgument(CommandLine& cl, Options& o, Given& given) {
    uint64_t number = 0;
    const std::string& arg = cl.Name();
    if (!cl.IsOption()) {
        if (given.path) cl.Fail("more than one file given");
        o.path = cl.Operand();
        given.path = true;
    } else if (arg == "--frames") {
        o.framesOut = cl.Value("an output file");
    } else if (arg == "--png") {
        o.pngDir = cl.Value("a directory");
    } else if (arg == "--wav") {
        o.wavDir = cl.Value("a directory");
    } else if (arg == "--loops") {
        const std::string v = cl.Value("a count from 1 to 1000000");
        if (!ParseCount(v.c_str(), 1000000, number) || number == 0) cl.Fail("--loops needs a count from 1 to 1000000");
        o.loops = static_cast<uint32_t>(number);
    } else if (arg == "--pcm") {
        const std::string track = cl.Value("a track number from 0 to 6 and an output file");
        if (!ParseCount(track.c_str(), 6, number)) cl.Fail("--pcm needs a track number from 0 to 6 and an output file");
        // The track is checked before the second Value call takes the file name. Requests add up,
        // so --pcm may be given several times, whereas a repeated --wav or --y4m replaces the
        // earlier path.
        o.pcm.push_back({static_cast<int>(number), cl.Value("a track number from 0 to 6 and an output file")});
    } else if (arg == "--y4m") {
        o.y4mOut = cl.Value("an output file");
    } else if (arg == "--chroma") {
        const std::string v = cl.Value("420 or 444");
        if (v != "420" && v != "444") cl.Fail("--chroma needs 420 or 444");
        o.chroma444 = v == "444";
        given.chroma = true;
    } else if (arg == "--start") {
        const std::string v = cl.Value("a time in seconds");
        if (!ParseSeconds(v.c_str(), o.startTime)) cl.Fail("--start needs a time in seconds from 0 to 86400");
        o.hasStartTime = true;
    } else if (arg == "--start-frame") {
        const std::string v = cl.Value("a frame number");
        if (!ParseCount(v.c_str(), 0xFFFFFFFFu, number)) cl.Fail("--start-frame needs a frame number from 0");
        o.startFrame = static_cast<uint32_t>(number);
        o.hasStartFrame = true;
    } else if (arg == "--count") {
        const std::string v = cl.Value("a number of frames");
        if (!ParseCount(v.c_str(), 0xFFFFFFFFu, number) || number == 0)
            cl.Fail("--count needs a number of frames from 1");
        o.count = number;
        o.hasCount = true;
    } else if (arg == "--bench") {
        o.bench = true;
        std::string seconds;
        // A number followed by more arguments is the duration.
        const auto isSeconds = [](const char* t) {
            double v = 0;
            return ParseSeconds(t, v);
        };
        // When no duration is taken, benchSeconds keeps its default of 3.
        if (cl.OptionalValue(seconds, isSeconds) && !ParseSeconds(seconds.c_str(), o.benchSeconds))
            cl.Fail("--bench takes a number of seconds");
    } else if (arg == "--force" || arg == "--trim") {
        cl.Flag();
        (arg == "--force" ? o.force : o.trim) = true;
    } else {
        cl.Unknown();
    }
}

// Options that cannot go together, or that need one another.
void CheckCombinations(const CommandLine& cl, const Options& o, const Given& given) {
    // Runs after the last argument, so the order of options does not matter: --chroma 444 may
    // stand before its --y4m.
    if (!given.path) cl.Fail("no file given");
    const bool range = o.hasStartTime || o.hasStartFrame || o.hasCount;
    if (o.bench && (!o.framesOut.empty() || !o.pngDir.empty() || !o.pcm.empty() || !o.wavDir.empty() ||
                    !o.y4mOut.empty() || range))
        cl.Fail("--bench cannot be combined with output options");
    if (o.hasStartTime && o.hasStartFrame) cl.Fail("give --start or --start-frame, not both");
    // Tests the value and not the presence of the option, so an explicit --loops 1 passes together
    // with a range.
    if (range && o.loops != 1) cl.Fail("--loops cannot be combined with --start, --start-frame or --count");
    if (given.chroma && o.y4mOut.empty()) cl.Fail("--chroma goes with --y4m");
    // Two streams sharing standard output could not be told apart by the reader. Each --pcm
    // request counts for itself, so "--pcm 0 - --pcm 1 -" makes two and is refused.
    int stdoutUsers = (o.framesOut == "-" ? 1 : 0) + (o.y4mOut == "-" ? 1 : 0);
    for (const PcmRequest& r : o.pcm) stdoutUsers += r.out == "-" ? 1 : 0;
    if (stdoutUsers > 1) cl.Fail("only one output can go to standard output");
    if (o.force && o.pngDir.empty()) cl.Fail("--force goes with --png");
    if (o.trim && o.pcm.empty() && o.wavDir.empty()) cl.Fail("--trim goes with --pcm or --wav");
}

}  // namespace

// Nothing is opened or written until all arguments are parsed and their combinations checked; the
// result of Run, 0 or 1, is the exit status.
int main(int argc, char** argv) {
    Options o;
    Given given;
    CommandLine cl("movra-extract", kUsage, argc, argv);
    while (cl.Next()) ParseArgument(cl, o, given);
    CheckCombinations(cl, o, given);
    return Run(o);
}
