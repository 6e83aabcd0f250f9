/*
 * Opens a Movra file and runs its decode loop, handing each decoded frame to a FrameSink. PlayFile
 * covers a whole run: open, play, finish the sink, close. Play calls Prepare on first use, then
 * for each frame decodes, drains the changed rectangles, calls the sink and advances. The frames
 * share the one buffer picture_, so a sink that keeps pixels must copy them.
 */
#include "common/frame_player.h"

namespace movra::tools {

Movra* OpenForDecoding(const std::string& path, const OpenSettings& settings, std::string& error) {
    const uint32_t options = settings.options & ~uint32_t{MOVRA_OPT_ALL_TRACKS | MOVRA_OPT_FILE_HANDLE |
                                                          MOVRA_OPT_CALLER_STRUCT};
    Movra* movra = MovraOpen(path.c_str(), options, settings.extraBuffer);
    if (movra == nullptr) error = MovraOpenError();
    return movra;
}

FramePlayer::FramePlayer(Movra* movra) : movra_(movra) {}

bool FramePlayer::Prepare(std::string& error) {
    // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass the limit.
    const uint64_t pixels = uint64_t{movra_->header.width} * movra_->header.height;
    if (pixels > kMaxPicturePixels) {
        error = "the picture (" + std::to_string(movra_->header.width) + " x " +
                std::to_string(movra_->header.height) + ") is too large";
        return false;
    }
    picture_.assign(static_cast<size_t>(pixels), 0);
    // An empty picture has no storage to point the decoder at, so no output buffer is set.
    if (pixels != 0)
        MovraSetOutputBuffer(movra_, 0, 0, movra_->header.width, movra_->header.height, picture_.data(), 0);
    prepared_ = true;
    return true;
}

bool FramePlayer::Play(uint64_t count, FrameSink& sink, bool advanceAfterLast, std::string& error) {
    if (!prepared_ && !Prepare(error)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (movra_->readFailed) {
            error = "read failed at record " + std::to_string(movra_->currentFrame) +
                    " (the file is shorter than its tables say)";
            return false;
        }
        MovraFrameDecode(movra_);
        // The change map is walked as a player would, so that pending
        // rectangles never pile up across frames.
        while (MovraNextChangedRect(movra_, 0) != 0) {
        }
        const FrameView view{shown_, movra_->currentFrame, movra_->palette, picture_.data(),
                             movra_->header.width, movra_->header.height};
        if (!sink.Frame(view, error)) return false;
        ++shown_;
        // With count 3 and advanceAfterLast false this runs twice, leaving the decoder on the last
        // frame shown.
        if (i + 1 < count || advanceAfterLast) MovraAdvance(movra_);
    }
    // The check inside the loop runs before decoding, so a failure during the last pass shows only
    // here.
    if (movra_->readFailed) {
        error = "read failed at record " + std::to_string(movra_->currentFrame) +
                " (the file is shorter than its tables say)";
        return false;
    }
    return true;
}

bool PlayFile(const std::string& path, const OpenSettings& settings, uint32_t loops, FrameSink& sink,
              std::string& error) {
    Movra* movra = OpenForDecoding(path, settings, error);
    if (movra == nullptr) return false;
    FramePlayer player(movra);
    bool ok = player.Play(uint64_t{loops} * movra->header.frameCount, sink, false, error);
    // Finish is called only after complete playback; the file is closed either way.
    if (ok) ok = sink.Finish(error);
    MovraClose(movra);
    return ok;
}

}  // namespace movra::tools
