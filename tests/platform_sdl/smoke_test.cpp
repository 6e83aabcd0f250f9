// The sdl backend on SDL's dummy drivers: no display needed, nothing shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/backend.h"

namespace {

using namespace movra::platform;
using Clock = std::chrono::steady_clock;

Backend* DummySdl() {
    // Forced, so that a developer's display or sound card is never touched.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return StartBackend("sdl");
}

TEST(SdlSmoke, WindowAudioTimerAndMessageBoxWorkOnTheDummyDrivers) {
    Backend* backend = DummySdl();
    if (!backend) GTEST_SKIP() << "this build has no sdl backend";
    EXPECT_STREQ(backend->name, "sdl");

    auto window = backend->windows->OpenWindow({"MovraPlay", 64, 48, true});
    ASSERT_NE(window, nullptr);
    window->SetCaption("MovraPlay - Frame: 1");
    window->Place(10, 10, 128, 96);
    window->Show();
    std::vector<uint8_t> pixels(64 * 48, 7);
    std::vector<uint8_t> table(1024, 0x40);
    const Picture picture{pixels.data(), 64, 64, 48, PixelFormat::Indexed8, false, table.data()};
    const Rect rect{8, 8, 16, 16};
    window->Present(picture, &rect, 1);
    window->Present(picture, nullptr, 0);
    Event event;
    for (int i = 0; i < 100 && backend->windows->PollEvent(event);) ++i;  // drains without blocking

    auto device = backend->audio->OpenWaveOut({22050, 16, 2});
    ASSERT_NE(device, nullptr);
    const uint8_t probe[4] = {0, 0, 0, 0};
    WaveBlock block;
    block.data = probe;
    block.length = 4;
    ASSERT_TRUE(device->Write(block));
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!device->Done(block) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(device->Done(block));
    EXPECT_EQ(device->Position(), 4u);
    auto buffer = backend->audio->CreateSoundBuffer({11025, 8, 1}, 8192);
    ASSERT_NE(buffer, nullptr);
    buffer->Play();
    const auto later = Clock::now() + std::chrono::seconds(2);
    while (buffer->PlayCursor() == 0 && Clock::now() < later) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(buffer->PlayCursor(), 0u);

    std::atomic<int> calls{0};
    const TimerId id = backend->timers->StartTimer(5, [&] { ++calls; });
    const auto timerDeadline = Clock::now() + std::chrono::seconds(2);
    while (calls < 2 && Clock::now() < timerDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    backend->timers->StopTimer(id);
    EXPECT_GE(calls, 2);

    // No desktop to show it on: the text goes to stderr and the call returns.
    backend->messages->ShowMessage(window.get(), "MovraPlay", " Error opening graphics buffer.", MessageIcon::Error);
}

}  // namespace
