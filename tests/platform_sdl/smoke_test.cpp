// The sdl backend on SDL's dummy drivers: no display needed, nothing shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/backend.h"

#ifdef MOVRA_HAVE_SDL
#include <SDL.h>
#endif

namespace {

using namespace movra::platform;
using Clock = std::chrono::steady_clock;

// Start order matters: SDL reads these variables when it picks its drivers, so they have to be in
// place before StartBackend. The result is null in a build that lacks this backend, and both tests
// then skip instead of failing.
Backend* DummySdl() {
    // Forced, so that a developer's display or sound card is never touched.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The message box step below relies on there being no desktop to show it on. X11 and Wayland
    // clients look for one through these two variables.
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
    // One byte per pixel, 64 x 48 = 3072 in all. The table's 1024 bytes give 4 to each of the 256
    // possible indices, so index 7 stays well inside it.
    std::vector<uint8_t> pixels(64 * 48, 7);
    std::vector<uint8_t> table(1024, 0x40);
    const Picture picture{pixels.data(), 64, 64, 48, PixelFormat::Indexed8, false, table.data()};
    const Rect rect{8, 8, 16, 16};
    // Both ways to call Present are tried: with a list of one changed rectangle, and with no list
    // at all.
    window->Present(picture, &rect, 1);
    window->Present(picture, nullptr, 0);
    Event event;
    // The limit of 100 keeps a queue that never runs empty from hanging the test.
    for (int i = 0; i < 100 && backend->windows->PollEvent(event);) ++i;  // drains without blocking

    auto device = backend->audio->OpenWaveOut({22050, 16, 2});
    ASSERT_NE(device, nullptr);
    const uint8_t probe[4] = {0, 0, 0, 0};
    // block and probe stay in scope through the polling below, because the device may still be
    // reading them until Done reports true.
    WaveBlock block;
    block.data = probe;
    block.length = 4;
    ASSERT_TRUE(device->Write(block));
    // The dummy driver runs in real time, so the wait polls. It ends after two seconds at the
    // latest, and the check behind it then reports the failure.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!device->Done(block) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(device->Done(block));
    // The position is in bytes: at 16 bits and 2 channels the 4 bytes written are a single sample
    // frame, which would otherwise count as 1.
    EXPECT_EQ(device->Position(), 4u);
    // At 11025 bytes per second the 8192 bytes last about 0.74 seconds. Nothing is written into
    // them, as only the cursor's movement is tested.
    auto buffer = backend->audio->CreateSoundBuffer({11025, 8, 1}, 8192);
    ASSERT_NE(buffer, nullptr);
    buffer->Play();
    const auto later = Clock::now() + std::chrono::seconds(2);
    while (buffer->PlayCursor() == 0 && Clock::now() < later) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(buffer->PlayCursor(), 0u);

    // Atomic, because SDL runs timer callbacks on a thread of its own while this one polls the
    // count.
    std::atomic<int> calls{0};
    const TimerId id = backend->timers->StartTimer(5, [&] { ++calls; });
    const auto timerDeadline = Clock::now() + std::chrono::seconds(2);
    while (calls < 2 && Clock::now() < timerDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The callback holds a reference to calls, so the timer must be stopped before the test
    // returns. Asking for two calls shows that it repeats.
    backend->timers->StopTimer(id);
    EXPECT_GE(calls, 2);

    // No desktop to show it on: the text goes to stderr and the call returns.
    backend->messages->ShowMessage(window.get(), "MovraPlay", " Error opening graphics buffer.", MessageIcon::Error);
}

#ifdef MOVRA_HAVE_SDL
SDL_Event Key(SDL_Keycode sym, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event Text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event's text field is a fixed array: SDL_strlcpy cuts longer text to fit and always ends
    // it with a zero.
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}

SDL_Event WindowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

TEST(SdlSmoke, TranslatesKeysTextFocusAndClose) {
    Backend* backend = DummySdl();
    if (!backend) GTEST_SKIP() << "this build has no sdl backend";
    Event event;
    // Empties the queue first, since a leftover event would be counted as output of the first
    // case.
    while (backend->windows->PollEvent(event)) {
    }
    struct Case {
        SDL_Event in;
        std::vector<Event> out;
    };
    // Enter, Escape and Tab must yield a Char as well as a KeyDown, while Ctrl+Q yields the
    // KeyDown alone. In the text case C3 A9 decodes to U+00E9 and comes through as one Char, but
    // E2 82 AC is U+20AC, above 0xFF, and must be dropped.
    const Case cases[] = {
        {Key(SDLK_F3, KMOD_LSHIFT), {{EventType::KeyDown, key::kF1 + 2, kModShift}}},
        {Key(SDLK_F4, KMOD_RALT), {{EventType::KeyDown, key::kF1 + 3, kModAlt}}},
        {Key(SDLK_HOME, KMOD_NONE), {{EventType::KeyDown, key::kHome, 0}}},
        {Key(SDLK_q, KMOD_LCTRL), {{EventType::KeyDown, 'Q', kModCtrl}}},
        {Key(SDLK_RETURN, KMOD_NONE), {{EventType::KeyDown, key::kEnter, 0}, {EventType::Char, 13, 0}}},
        {Key(SDLK_ESCAPE, KMOD_NONE), {{EventType::KeyDown, key::kEscape, 0}, {EventType::Char, 27, 0}}},
        {Key(SDLK_TAB, KMOD_LSHIFT), {{EventType::KeyDown, key::kTab, kModShift}, {EventType::Char, 9, kModShift}}},
        {Key(SDLK_CAPSLOCK, KMOD_NONE), {}},  // no use to the player
        {Text(". \xC3\xA9\xE2\x82\xAC"), {{EventType::Char, '.', 0}, {EventType::Char, ' ', 0}, {EventType::Char, 0xE9, 0}}},
        {WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST), {{EventType::FocusLost, 0, 0}}},
        {WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), {{EventType::FocusGained, 0, 0}}},
        {WindowEvent(SDL_WINDOWEVENT_CLOSE), {{EventType::Close, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SDL event " << c.in.type);
        // SDL_PushEvent takes a pointer to a non-const event, hence the copy. It returns 1 only if
        // the event was really queued, not filtered out.
        SDL_Event in = c.in;
        ASSERT_EQ(SDL_PushEvent(&in), 1);
        std::vector<Event> got;
        while (backend->windows->PollEvent(event)) got.push_back(event);
        // Has to be an ASSERT: the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.out[i].type);
            EXPECT_EQ(got[i].code, c.out[i].code);
            EXPECT_EQ(got[i].modifiers, c.out[i].modifiers);
        }
    }
}
#endif

}  // namespace
