// Windows on the virtual screen and the event queue.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/common/picture.h"
#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

uint32_t NextWindowId() {
    static uint32_t last = 0;
    // Ids start at 1, so the initial focusId of 0 matches no window.
    return ++last;
}

// A handle on data that the shared window list holds too. Destroying the handle only marks the
// data closed; the entry stays in the list, so code that walks it has to check open.
class HeadlessWindow final : public Window {
public:
    explicit HeadlessWindow(std::shared_ptr<WindowData> data) : data_(std::move(data)) {}
    ~HeadlessWindow() override {
        std::lock_guard lock(S().windowMutex);
        data_->open = false;
        // Closing a window that does not have the focus leaves the focus where it is.
        if (S().focusId == data_->id) S().focus = false;
    }

    void SetCaption(const char* text) override {
        std::lock_guard lock(S().windowMutex);
        data_->caption = text ? text : "";
    }

    void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) override {
        std::lock_guard lock(S().windowMutex);
        if (data_->fullScreen) {
            // While full screen, a new placement is only remembered; SetFullScreen applies it on
            // the way back.
            data_->windowed = {x, y, clientWidth, clientHeight};
            return;
        }
        data_->x = x;
        data_->y = y;
        Resize(*data_, clientWidth, clientHeight);
    }

    FrameBorders Borders() const override {
        // A plausible caption and frame, so that placement arithmetic is exercised.
        return data_->decorated && !data_->fullScreen ? FrameBorders{3, 22, 3, 3} : FrameBorders{};
    }

    void Show() override {
        std::lock_guard lock(S().windowMutex);
        data_->visible = true;
        S().focus = true;
        // There is one focusId for all windows, so showing this one takes the focus from any
        // other.
        S().focusId = data_->id;
        CanvasToScreen(S().screen, data_->canvas, {data_->x, data_->y});
    }

    bool HasFocus() const override {
        std::lock_guard lock(S().windowMutex);
        // PushEvent switches focus without naming a window, so focusId still tells whose focus was
        // lost or regained. A hidden window never has it.
        return S().focus && S().focusId == data_->id && data_->visible;
    }

    bool SetFullScreen(bool on) override {
        std::lock_guard lock(S().windowMutex);
        // A repeated call has to stop here: a second switch to full screen would save the
        // full-screen placement as the windowed one, and the real one would be lost.
        if (on == data_->fullScreen) return true;
        if (on) {
            data_->windowed = {data_->x, data_->y, data_->width, data_->height};
            data_->x = data_->y = 0;
            Resize(*data_, S().screen.Info().width, S().screen.Info().height);
        } else {
            data_->x = data_->windowed.x;
            data_->y = data_->windowed.y;
            Resize(*data_, data_->windowed.width, data_->windowed.height);
        }
        data_->fullScreen = on;
        return true;
    }

    void Present(const Picture& picture, const Rect* rects, uint32_t count) override {
        std::lock_guard lock(S().windowMutex);
        ++data_->presents;
        // The canvas and the count are updated for a hidden window too, so its picture is there
        // once it is shown. Only the changed area returned here goes on to the screen.
        const Rect changed = DrawIntoCanvas(S().screen, picture, rects, count, data_->canvas, data_->fullScreen);
        Show(*data_, &changed);
    }

    uint32_t Id() const override { return data_->id; }

    bool IsVisible() const override {
        std::lock_guard lock(S().windowMutex);
        return data_->visible;
    }

    bool IsForeground() const override { return HasFocus(); }

    Rect ClientArea() const override {
        std::lock_guard lock(S().windowMutex);
        return {data_->x, data_->y, data_->width, data_->height};
    }

    void FillBlack(const Rect& rect) override {
        std::lock_guard lock(S().windowMutex);
        FillCanvas(S().screen, data_->canvas, rect, 0);
        // Counted like a present, so the next FramePresented takes a snapshot even if the picture
        // was already black.
        ++data_->presents;
        Show(*data_, &rect);
    }

    void FramePresented(uint32_t frame) override {
        {
            std::lock_guard lock(S().windowMutex);
            // A new palette on a palette screen changes what is shown without a present.
            const bool presented = data_->presents != data_->recordedPresents;
            data_->recordedPresents = data_->presents;
            RecordScreen(*data_, frame, presented);
        }
        // Called after the window mutex is released, so that catching up the audio devices and
        // writing their files does not hold up other window calls.
        FlushRecording();
    }

    // Negative sizes become 0. Needs the window mutex, since the canvas depends on the screen's
    // current pixel size; it is static so that OpenWindow can size the data before a window object
    // exists.
    static void Resize(WindowData& data, int32_t width, int32_t height) {
        data.width = std::max(width, 0);
        data.height = std::max(height, 0);
        data.canvas.Resize(data.width, data.height, S().screen.BytesPerPixel());
    }

private:
    // Drawing reaches the screen memory where the window lies on it; the
    // desktop draws around a software cursor.
    static void Show(WindowData& data, const Rect* part = nullptr) {
        if (!data.visible) return;
        // The cursor must come off before the copy and go back after it. Otherwise the pixels
        // saved under it would be those from before this drawing, and the next hide would put them
        // over the new picture.
        HideCursorDrawing();
        CanvasToScreen(S().screen, data.canvas, {data.x, data.y}, part);
        RestoreCursorDrawing();
    }

    std::shared_ptr<WindowData> data_;
};

class HeadlessWindows final : public WindowSystem {
public:
    HeadlessWindows() {
        std::lock_guard lock(S().windowMutex);
        ResetScreen();
    }

    ScreenInfo Screen() override {
        std::lock_guard lock(S().windowMutex);
        return S().screen.Info();
    }

    std::unique_ptr<Window> OpenWindow(const WindowOptions& options) override {
        auto data = std::make_shared<WindowData>();
        data->caption = options.title ? options.title : "";
        data->decorated = options.decorated;
        data->id = NextWindowId();
        std::lock_guard lock(S().windowMutex);
        HeadlessWindow::Resize(*data, options.clientWidth, options.clientHeight);
        // The list gets its own reference before the move below gives this one to the handle. The
        // new window stays hidden at 0, 0 until it is placed and shown.
        S().windows.push_back(data);
        return std::make_unique<HeadlessWindow>(std::move(data));
    }

    bool PollEvent(Event& event) override {
        std::lock_guard lock(S().windowMutex);
        if (S().events.empty()) return false;
        event = S().events.front();
        S().events.pop_front();
        return true;
    }

    // An event already queued is returned at once; otherwise the full timeout passes before the
    // queue is looked at again.
    bool WaitEvent(Event& event, uint32_t timeoutMs) override {
        if (PollEvent(event)) return true;
        // Nothing else can push events while the clock stands still, so
        // waiting is simply the time passing.
        if (VirtualClockInUse()) {
            // No mutex is held here, so timer callbacks can push events or call window methods,
            // which lock it themselves.
            AdvanceTime(timeoutMs);  // virtual-clock timers fall due on the way, as they would in real time
        } else {
            // A plain sleep: the clock's precise wait spins through its last
            // milliseconds, which a player waiting every few milliseconds can't afford.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        }
        return PollEvent(event);
    }

    std::unique_ptr<ScreenSurface> OpenScreenSurface() override {
        std::lock_guard lock(S().windowMutex);
        return NewScreenSurface();
    }

    void SystemPalette(uint8_t rgb[768]) override {
        std::lock_guard lock(S().windowMutex);
        std::copy(S().screen.SystemPalette().begin(), S().screen.SystemPalette().end(), rgb);
    }

    uint32_t RealizePalette(const PaletteEntry* entries, uint32_t count, bool background) override {
        std::lock_guard lock(S().windowMutex);
        return S().screen.RealizePalette(entries, count, background);
    }

    void SetFullScreenPalette(const uint8_t* rgb768) override {
        std::lock_guard lock(S().windowMutex);
        S().screen.TakeWholePalette(rgb768);
    }

    bool SetDisplaySize(int32_t width, int32_t height) override {
        std::lock_guard lock(S().windowMutex);
        const bool ok = ChangeDisplaySize(width, height);
        // This runs after a failed change as well, where the windows get the size the screen still
        // has. The saved windowed placement is not touched, so leaving full screen brings back the
        // old size.
        for (auto& w : S().windows) {
            if (!w->fullScreen) continue;
            w->width = S().screen.Info().width;
            w->height = S().screen.Info().height;
            w->canvas.Resize(w->width, w->height, S().screen.BytesPerPixel());
        }
        return ok;
    }

    CursorState Cursor() override {
        std::lock_guard lock(S().windowMutex);
        return CursorNow();
    }

    int32_t ShowCursor(bool show) override {
        std::lock_guard lock(S().windowMutex);
        // The result is the new count, not whether the cursor shows: a show that brings it from -2
        // to -1 returns -1 and the cursor stays hidden.
        return MoveCursorCount(show);
    }

    uint32_t SetCursor(uint32_t shape) override {
        std::lock_guard lock(S().windowMutex);
        return ChangeCursorShape(shape);
    }

    uint32_t ScreenPixel(int32_t x, int32_t y) override {
        std::lock_guard lock(S().windowMutex);
        // A point off the screen reads as 0, the same value as black.
        if (!S().screen.Contains(x, y)) return 0;
        return S().screen.ToRgb(S().screen.PixelAt(x, y));
    }

    void SetScreenPixel(int32_t x, int32_t y, uint32_t rgb) override {
        std::lock_guard lock(S().windowMutex);
        if (!S().screen.Contains(x, y)) return;
        S().screen.FromRgb(rgb, S().screen.PixelAt(x, y));
        // The pixel went into the screen memory and not into a window, so visible windows copy it
        // from there, and each counts that as a present.
        ScreenChanged();
    }
};

}  // namespace

WindowSystem* detail::NewWindows() { return new HeadlessWindows; }

WindowState CurrentWindow() {
    std::lock_guard lock(S().windowMutex);
    // Searched from the newest to the oldest, so the window opened last that is still open is the
    // one reported, whether or not it is visible or has the focus. With none open, a default state
    // comes back.
    for (auto it = S().windows.rbegin(); it != S().windows.rend(); ++it) {
        const WindowData& d = **it;
        if (!d.open) continue;
        return {true,      d.id,         d.caption,    d.x,          d.y,
                d.width,   d.height,     d.decorated,  d.visible,    d.fullScreen,
                d.presents, CanvasRgb(S().screen, d.canvas)};
    }
    return {};
}

void PushEvent(const Event& event) {
    std::lock_guard lock(S().windowMutex);
    // The focus changes when the event is pushed, not when it is polled, so HasFocus can give the
    // new answer while the event still waits in the queue.
    if (event.type == EventType::FocusGained) S().focus = true;
    if (event.type == EventType::FocusLost) S().focus = false;
    S().events.push_back(event);
}

}  // namespace movra::platform::headless
