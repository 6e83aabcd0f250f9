/*
 * Hands a track's decoded bytes to libsndfile unchanged, with a header built from the track's
 * format, and reports the first failure of opening, writing or closing.
 */
#include "common/wav_writer.h"

#include <sndfile.h>

namespace movra::tools {

bool WriteWav(const std::string& path, const TrackFormat& format, const std::vector<uint8_t>& pcm,
              std::string& error) {
    if (format.sampleRate == 0) {
        error = "cannot write " + path + ": the track's sample rate is 0";
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.sampleRate);
    info.channels = format.stereo ? 2 : 1;
    info.format = SF_FORMAT_WAV | (format.sixteenBit ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // The bytes are already in the WAV sample layout; only whole sample
    // frames are written.
    const size_t frameBytes = size_t{format.sixteenBit ? 2u : 1u} * (format.stereo ? 2u : 1u);
    // sf_write_raw needs a whole number of sample frames, so a trailing part is dropped: 10 bytes
    // of 16-bit stereo become 8.
    const size_t bytes = pcm.size() / frameBytes * frameBytes;
    const sf_count_t written = bytes == 0 ? 0 : sf_write_raw(file, pcm.data(), static_cast<sf_count_t>(bytes));
    bool ok = written == static_cast<sf_count_t>(bytes);
    if (!ok) error = "cannot write " + path + ": " + sf_strerror(file);
    // Closing can fail too, as the header is completed there. An earlier write error keeps its
    // more precise message.
    if (sf_close(file) != 0 && ok) {
        error = "cannot write " + path;
        ok = false;
    }
    return ok;
}

}  // namespace movra::tools
