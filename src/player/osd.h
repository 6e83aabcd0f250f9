// Where playback is, over the picture: the position and duration as text and
// a progress bar across the picture's bottom rows. It is a small picture of
// its own presented over the window's, so the decoder's picture (which the
// next frame draws over) is never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"

namespace movra::player {

// "0:12 / 1:30" (h:mm:ss from an hour on) for frame of count frames of
// period hundredths of a millisecond.
std::string PositionText(uint32_t frame, uint32_t count, uint32_t period);

class Osd {
public:
    // Whether the window can show it over the picture: a windowed buffer with
    // room for the bar, and on a palette screen a light and a dark colour
    // far enough apart among the system's.
    static bool Fits(const GraphicsBuffer* b);
    // Whether the text fits too (else it belongs in the caption).
    static bool TextFits(const GraphicsBuffer* b, const std::string& text);
    // The picture's bottom rows it takes.
    static uint32_t Rows(const GraphicsBuffer* b);

    // Presents it for frame of count (the text only when TextFits).
    void Draw(const GraphicsBuffer* b, const std::string& text, uint32_t frame, uint32_t count);
    // Presents the picture's rows under it again; false when it was not shown.
    bool Hide(GraphicsBuffer* b);
    // Forgets it (the window shows a new buffer).
    void Forget() { shown_ = false; }
    bool Shown() const { return shown_; }

    // The frame of count a press at picture point (x, y) seeks to: on its
    // rows, by the position along the bar. False elsewhere.
    static bool FrameAt(const GraphicsBuffer* b, int32_t x, int32_t y, uint32_t count, uint32_t& frame);

private:
    bool shown_ = false;
    uint32_t rows_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace movra::player
