/*
 * Decodes a run of frames after a seek and gathers the sound of chosen tracks along the way.
 * PlayRange checks tracks, start and picture size first, then for each frame decodes, empties the
 * tracks' rings, passes the picture to the sink and advances. The sound collected this way can run
 * ahead of the pictures, so it is cut to their time at the end. Failures return false with error
 * set.
 */
#include "range.h"

#include <algorithm>
#include <cstring>

#include "common/frame_player.h"
#include "common/track_audio.h"
#include "sound/taking_driver.h"

namespace movra::tools {
namespace {

// Empties the track's ring in order, in two pieces when the data wraps. With a ring of 100 bytes,
// readPos at 80 and 50 available, it copies 20, returns to the start and copies 30. readPos must
// lie before ringEnd, or piece would be 0 and the loop would not end; the wrap below keeps that
// true.
void TakeSound(MovraTrack* t, std::vector<uint8_t>& pcm) {
    uint32_t left = t->available;
    while (left != 0) {
        const uint32_t piece = std::min(left, static_cast<uint32_t>(t->ringEnd - t->readPos));
        pcm.insert(pcm.end(), t->readPos, t->readPos + piece);
        t->readPos += piece;
        if (t->readPos == t->ringEnd) t->readPos = t->ringStart;
        left -= piece;
    }
    t->available = 0;
}

// Bytes of the track's sound that frame frames take (whole sample frames).
uint64_t SoundAt(const MovraTrack* t, uint64_t frames) {
    // The bytes per frame carry 10 fraction bits, and the shift applies to the whole product. At
    // 1470.5 bytes (1505792), 3 frames give 4411, cut to 4408 for 16-bit stereo.
    const uint64_t at = frames * t->frameBytes1024 >> 10;
    const uint32_t frameSize = (t->sixteenBit != 0 ? 2u : 1u) * (t->stereo != 0 ? 2u : 1u);
    return at - at % frameSize;
}

std::string ReadFailure(const Movra* movra) {
    return "read failed at record " + std::to_string(movra->currentFrame) +
           " (the file is shorter than its tables say)";
}

}  // namespace

bool PlayRange(const std::string& path, const RangeRequest& request, FrameSink* sink, RangeResult& result,
               std::string& error) {
    uint32_t options = MOVRA_OPT_NEVER_SKIP;
    if (!request.tracks.empty()) sound::InstallTakingDriver();
    for (int k : request.tracks) options |= MOVRA_OPT_TRACK(k);
    Movra* movra = MovraOpen(path.c_str(), options, MOVRA_AUTO_BUFFER);
    if (movra == nullptr) {
        error = MovraOpenError();
        return false;
    }
    // Closes the file on every return below.
    struct Closer {
        Movra* m;
        ~Closer() { MovraClose(m); }
    } closer{movra};

    for (int k : request.tracks) {
        if ((movra->header.audioFormat[k] & MVR_AUDIO_PRESENT) == 0) {
            error = "track " + std::to_string(k) + " is not present";
            return false;
        }
        // Present in the header but without a decoder track. Past this loop the tracks are used
        // without a null check.
        if (movra->tracks[k] == nullptr) {
            error = "track " + std::to_string(k) + " cannot be decoded (sample rate " +
                    std::to_string(movra->header.audioFormat[k] & MVR_AUDIO_RATE_MASK) + ")";
            return false;
        }
    }
    const uint32_t frames = movra->header.frameCount;
    if (request.start >= frames) {
        error = "the start (frame " + std::to_string(request.start) + ") is past the last frame (" +
                std::to_string(frames - 1) + ")";
        return false;
    }
    // start is below frames here, so the subtraction cannot wrap: 100 frames, start 90 and count
    // 20 give 10.
    const uint64_t count = std::min<uint64_t>(request.count, frames - request.start);

    const uint32_t width = movra->header.width, height = movra->header.height;
    if (uint64_t{width} * height > kMaxPicturePixels) {
        error = "the picture (" + std::to_string(width) + " x " + std::to_string(height) + ") is too large";
        return false;
    }
    std::vector<uint8_t> picture(size_t{width} * height, 0);
    MovraSetOutputBuffer(movra, 0, 0, width, height, picture.data(), 0);
    if (MovraSeek(movra, request.start) == 0) {
        error = ReadFailure(movra);
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        MovraFrameDecode(movra);
        if (movra->readFailed != 0) {
            error = ReadFailure(movra);
            return false;
        }
        while (MovraNextChangedRect(movra, 0) != 0) {
        }
        for (int k : request.tracks) {
            TakeSound(movra->tracks[k], result.pcm[k]);
            if (result.pcm[k].size() > kMaxTrackBytes) {
                error = "track " + std::to_string(k) + " decodes to more than " + std::to_string(kMaxTrackBytes) +
                        " bytes";
                return false;
            }
        }
        if (sink != nullptr) {
            // The view points into the one buffer that all frames share, so a sink that needs the
            // pixels later has to copy them.
            const FrameView view{request.start + i, movra->currentFrame, movra->palette, picture.data(), width, height};
            if (!sink->Frame(view, error)) return false;
        }
        ++result.frames;
        // No advance after the last frame, so a failure beyond the range cannot spoil it.
        if (i + 1 < count) MovraAdvance(movra);
    }
    if (movra->period != 0) {
        // The sound that plays while these frames show; the lead beyond goes.
        for (int k : request.tracks) {
            const MovraTrack* t = movra->tracks[k];
            // The difference of two positions in the whole track, so that adjoining ranges add up
            // without gaps. At 1470.5 bytes a frame in 16-bit stereo, frame 1 gets 2940 - 1468 =
            // 1472 bytes, not the 1468 of frame 0.
            const uint64_t keep = SoundAt(t, request.start + count) - SoundAt(t, request.start);
            if (result.pcm[k].size() > keep) result.pcm[k].resize(static_cast<size_t>(keep));
        }
    }
    return sink == nullptr || sink->Finish(error);
}

}  // namespace movra::tools
