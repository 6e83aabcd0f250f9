#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/common/picture.h"
#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

class HeadlessWindow final : public Window {
public:
    explicit HeadlessWindow(std::shared_ptr<WindowData> data) : data_(std::move(data)) {}
    ~HeadlessWindow() override {
        std::lock_guard lock(S().windowMutex);
        data_->open = false;
    }

    void SetCaption(const char* text) override {
        std::lock_guard lock(S().windowMutex);
        data_->caption = text ? text : "";
    }

    void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) override {
        std::lock_guard lock(S().windowMutex);
        data_->x = x;
        data_->y = y;
        Resize(*data_, clientWidth, clientHeight);
    }

    FrameBorders Borders() const override {
        // A plausible caption and frame, so that placement arithmetic is exercised.
        return data_->decorated ? FrameBorders{3, 22, 3, 3} : FrameBorders{};
    }

    void Show() override {
        std::lock_guard lock(S().windowMutex);
        data_->visible = true;
        S().focus = true;
    }

    bool HasFocus() const override {
        std::lock_guard lock(S().windowMutex);
        return S().focus && data_->visible;
    }

    bool SetFullScreen(bool on) override {
        std::lock_guard lock(S().windowMutex);
        data_->fullScreen = on;
        return true;
    }

    void Present(const Picture& picture, const Rect* rects, uint32_t count) override {
        std::lock_guard lock(S().windowMutex);
        ++data_->presents;
        const auto w = static_cast<uint32_t>(data_->width), h = static_cast<uint32_t>(data_->height);
        DrawPicture(picture, rects, count, data_->pixels.data(), w, h, w);
    }

    uint32_t Id() const override { return id_; }
    bool IsVisible() const override {
        std::lock_guard lock(S().windowMutex);
        return data_->visible;
    }
    bool IsForeground() const override { return HasFocus(); }
    Rect ClientArea() const override {
        std::lock_guard lock(S().windowMutex);
        return {data_->x, data_->y, data_->width, data_->height};
    }
    void FillBlack(const Rect&) override {}

    void FramePresented(uint32_t frame) override {
        {
            std::lock_guard lock(S().windowMutex);
            if (data_->presents == data_->recordedPresents) return;
            data_->recordedPresents = data_->presents;
            RecordScreen(*data_, frame);
        }
        FlushRecording();
    }

    static void Resize(WindowData& data, int32_t width, int32_t height) {
        width = std::max(width, 0);
        height = std::max(height, 0);
        if (width == data.width && height == data.height) return;
        data.width = width;
        data.height = height;
        data.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    }

private:
    std::shared_ptr<WindowData> data_;
    uint32_t id_ = NextId();
    static uint32_t NextId() {
        static uint32_t last = 0;
        return ++last;
    }
};

class HeadlessWindows final : public WindowSystem {
public:
    ScreenInfo Screen() override {
        std::lock_guard lock(S().windowMutex);
        return S().screen;
    }

    std::unique_ptr<Window> OpenWindow(const WindowOptions& options) override {
        auto data = std::make_shared<WindowData>();
        data->caption = options.title ? options.title : "";
        data->decorated = options.decorated;
        HeadlessWindow::Resize(*data, options.clientWidth, options.clientHeight);
        std::lock_guard lock(S().windowMutex);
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

    bool WaitEvent(Event& event, uint32_t timeoutMs) override {
        if (PollEvent(event)) return true;
        if (VirtualClockInUse()) {
            StepVirtualTime(timeoutMs);
            return PollEvent(event);
        }
        // The real clock: sleep in short steps, so that a pushed event ends the wait.
        const uint32_t start = TimeGetTime();
        while (TimeGetTime() - start < timeoutMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (PollEvent(event)) return true;
        }
        return PollEvent(event);
    }

    std::unique_ptr<ScreenSurface> OpenScreenSurface() override { return nullptr; }
    void SystemPalette(uint8_t rgb[768]) override { std::fill(rgb, rgb + 768, uint8_t{0}); }
    uint32_t RealizePalette(const PaletteEntry*, uint32_t, bool) override { return 0; }
    bool SetDisplaySize(int32_t, int32_t) override { return false; }
    CursorState Cursor() override { return {}; }
    int32_t ShowCursor(bool show) override { return show ? 0 : -1; }
    uint32_t SetCursor(uint32_t) override { return 0; }
    uint32_t ScreenPixel(int32_t, int32_t) override { return 0; }
    void SetScreenPixel(int32_t, int32_t, uint32_t) override {}
};

}  // namespace

WindowSystem* detail::NewWindows() { return new HeadlessWindows; }

void SetScreen(const ScreenInfo& screen) {
    std::lock_guard lock(S().windowMutex);
    S().screen = screen;
}

WindowState CurrentWindow() {
    std::lock_guard lock(S().windowMutex);
    for (auto it = S().windows.rbegin(); it != S().windows.rend(); ++it) {
        const WindowData& d = **it;
        if (!d.open) continue;
        return {true, d.caption, d.x, d.y, d.width, d.height, d.decorated, d.visible, d.fullScreen, d.presents,
                d.pixels};
    }
    return {};
}

void PushEvent(const Event& event) {
    std::lock_guard lock(S().windowMutex);
    if (event.type == EventType::FocusGained) S().focus = true;
    if (event.type == EventType::FocusLost) S().focus = false;
    S().events.push_back(event);
}

}  // namespace movra::platform::headless
