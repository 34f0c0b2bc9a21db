// The playable window: input and bindings from hand-built SDL events and virtual pads,
// pacing and rate control as pure rules, the sound path, the picture layout and the
// scalers, and the game test harness run in a real window (under Xvfb in CI).
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "config.h"
#include "hle.h"
#include "input.h"
#include "io.h"
#include "main.h"
#include "platform.h"
#include "state.h"
#include "test_util.h"
#include "ui.h"
#include "video.h"
#include "window.h"
#include "zcd.h"

namespace {

SDL_Event key_event(bool down, SDL_Keycode key, SDL_Scancode sc, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = key;
    e.key.scancode = sc;
    e.key.repeat = repeat;
    e.key.down = down;
    return e;
}

void send(const SDL_Event& e) { input_event(&e); }

// SDL keeps its own copy of the environment: the sound tests change that copy.
void sdl_env(const char* name, const char* value) {
    if (value) SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value, true);
    else SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), name);
}

struct InputFixture : testing::Test {
    void SetUp() override {
        input_reset();
        cfg_defaults(&cfg);
    }
    void TearDown() override { input_reset(); }
};

using Input = InputFixture;

TEST_F(Input, KeyTranslationAndNames) {
    struct {
        uint32_t key;
        int scancode;
        int vk;
    } cases[] = {
        {'z', SDL_SCANCODE_W, 90},   // the key that types "z" wherever it sits
        {'7', SDL_SCANCODE_7, 55},  {'\'', SDL_SCANCODE_APOSTROPHE, 222},
        {'`', SDL_SCANCODE_GRAVE, 192}, {SDLK_F1, SDL_SCANCODE_F1, 112},
        {SDLK_F24, SDL_SCANCODE_F24, 135}, {SDLK_KP_5, SDL_SCANCODE_KP_5, 101},
        {SDLK_KP_0, SDL_SCANCODE_KP_0, 96}, {SDLK_RETURN, SDL_SCANCODE_RETURN, 13},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 13}, {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 161},
        {SDLK_RGUI, SDL_SCANCODE_RGUI, 91}, {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0},
        {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, 0}, {0, 300, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sdl_vk(c.key, c.scancode), c.vk) << c.key;
    struct {
        int vk;
        const char* name;
    } names[] = {{222, "'"}, {65, "A"}, {200, "Key 200"}, {0, "-"}, {96, "Num 0"}, {123, "F12"},
                 {186, ";"}, {192, "`"}, {220, "\\"}, {161, "Right Shift"}, {27, "Esc"}};
    for (const auto& n : names) EXPECT_STREQ(key_name(n.vk), n.name);
}

TEST_F(Input, ShortPressIsSeenForExactlyOnePass) {
    send(key_event(true, 'x', SDL_SCANCODE_X));
    send(key_event(false, 'x', SDL_SCANCODE_X));
    EXPECT_EQ(input_key(88), 0);   // not before the poll
    input_poll();
    EXPECT_EQ(input_key(88), 1);
    EXPECT_EQ(input_bind_down(BIND_B), 1);
    input_poll();
    EXPECT_EQ(input_key(88), 0);
    EXPECT_EQ(input_key(0), 0);
    EXPECT_EQ(input_key(256), 0);
}

TEST_F(Input, RepeatsAndFocusLoss) {
    send(key_event(true, 'a', SDL_SCANCODE_A));
    EXPECT_EQ(input_last_key_pressed(), 65);
    send(key_event(true, 'a', SDL_SCANCODE_A, true));
    EXPECT_EQ(input_last_key_pressed(), 0);   // auto-repeat is no fresh press
    send(key_event(true, 's', SDL_SCANCODE_S));
    EXPECT_EQ(input_last_key_pressed(), 83);
    input_poll();
    input_poll();
    EXPECT_EQ(input_key(65), 1);
    SDL_Event focus{};
    focus.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    send(focus);
    input_poll();
    EXPECT_EQ(input_key(65), 0);   // not stuck
    send(key_event(true, 'd', SDL_SCANCODE_D));
    input_flush_edges();
    EXPECT_EQ(input_last_key_pressed(), 0);
}

TEST_F(Input, PadWordFromKeys) {
    send(key_event(true, SDLK_UP, SDL_SCANCODE_UP));
    send(key_event(true, SDLK_RETURN, SDL_SCANCODE_RETURN));
    send(key_event(true, 'd', SDL_SCANCODE_D));   // Z: only on a six-button pad
    input_poll();
    EXPECT_EQ(input_zd_mask(), 0x81);
    cfg.six_button = 1;
    EXPECT_EQ(input_zd_mask(), 0x181);
    EXPECT_EQ(input_bind_down(BIND_MENU), 0);
}

// Virtual gamepads: SDL's own virtual joystick driver, no device needed.
struct HostPads : InputFixture {
    std::vector<SDL_JoystickID> ids;
    void SetUp() override {
        InputFixture::SetUp();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    }
    void TearDown() override {
        input_reset();
        for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
        pump();
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    }
    SDL_JoystickID attach(const char* name) {
        SDL_VirtualJoystickDesc d;
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.name = name;
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
        EXPECT_NE(id, 0u) << SDL_GetError();
        ids.push_back(id);
        return id;
    }
    void detach(SDL_JoystickID id) {
        SDL_DetachVirtualJoystick(id);
        ids.erase(std::find(ids.begin(), ids.end(), id));
    }
    static SDL_Joystick* joy(SDL_JoystickID id) { return SDL_GetJoystickFromID(id); }
    static void pump() {
        SDL_UpdateJoysticks();
        SDL_Event e;
        while (SDL_PollEvent(&e)) input_event(&e);
    }
    void button(SDL_JoystickID id, SDL_GamepadButton b, bool down) {
        SDL_SetJoystickVirtualButton(joy(id), b, down);
        pump();
    }
};

TEST_F(HostPads, ButtonsAxesAndMerge) {
    const SDL_JoystickID a = attach("Pad A"), b = attach("Pad B");
    pump();
    ASSERT_EQ(input_pad_count(), 2);
    EXPECT_STREQ(input_pad_name(1), "Pad B");
    EXPECT_STREQ(input_pad_name(2), "");
    button(a, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(joy(b), SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);   // released
    SDL_SetJoystickVirtualAxis(joy(b), SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    SDL_SetJoystickVirtualAxis(joy(b), SDL_GAMEPAD_AXIS_LEFTX, 16001);
    SDL_SetJoystickVirtualAxis(joy(b), SDL_GAMEPAD_AXIS_LEFTY, -16000);
    pump();
    input_poll();
    EXPECT_EQ(input_pad_buttons(), (1u << 0) | (1u << 7) | (1u << 20));
    EXPECT_EQ(input_last_pad_pressed(), 0);
    EXPECT_EQ(input_zd_mask(), 0x10 | 0x08);   // B from South, Right from the stick
    // Back and Start pressed together: the guide chord; the lowest new bit is taken.
    button(b, SDL_GAMEPAD_BUTTON_START, true);
    button(a, SDL_GAMEPAD_BUTTON_BACK, true);
    input_poll();
    EXPECT_TRUE(input_pad_buttons() & (1u << 12));
    EXPECT_EQ(input_last_pad_pressed(), 8);
    EXPECT_EQ(input_bind_down(BIND_MENU), 1);
}

TEST_F(HostPads, TapShorterThanAPassIsLatched) {
    const SDL_JoystickID a = attach("Pad");
    pump();
    button(a, SDL_GAMEPAD_BUTTON_EAST, true);
    button(a, SDL_GAMEPAD_BUTTON_EAST, false);
    input_poll();
    EXPECT_EQ(input_pad_buttons(), 1u << 1);
    EXPECT_EQ(input_bind_down(BIND_C), 1);
    input_poll();
    EXPECT_EQ(input_pad_buttons(), 0u);
}

TEST_F(HostPads, HotPlugLimitAndSlotMove) {
    std::vector<SDL_JoystickID> v;
    for (int i = 0; i < 9; ++i) v.push_back(attach(("Pad " + std::to_string(i)).c_str()));
    pump();
    EXPECT_EQ(input_pad_count(), 8);   // the ninth is ignored
    detach(v[8]);
    detach(v[7]);
    detach(v[6]);
    detach(v[5]);
    detach(v[4]);
    detach(v[3]);
    pump();
    ASSERT_EQ(input_pad_count(), 3);
    detach(v[0]);
    pump();
    ASSERT_EQ(input_pad_count(), 2);
    EXPECT_STREQ(input_pad_name(0), "Pad 2");   // the last pad moved into slot 0
    EXPECT_STREQ(input_pad_name(1), "Pad 1");
}

// The default map: each button alone gives its own bit and, through the default bindings,
// its console button (on a six-button pad) or its hot key.
TEST_F(HostPads, EveryButtonOfTheDefaultMap) {
    cfg.six_button = 1;
    const SDL_JoystickID id = attach("Pad");
    pump();
    ASSERT_EQ(input_pad_count(), 1);
    struct {
        SDL_GamepadButton button;
        int bit;
        uint16_t pad_word;
        int action;   // a hot key it holds, or -1
    } cases[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, 0, PAD_B, -1},          {SDL_GAMEPAD_BUTTON_EAST, 1, PAD_C, -1},
        {SDL_GAMEPAD_BUTTON_WEST, 2, PAD_A, -1},           {SDL_GAMEPAD_BUTTON_NORTH, 3, PAD_Y, -1},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 4, PAD_X, -1},  {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 5, PAD_Z, -1},
        {SDL_GAMEPAD_BUTTON_BACK, 8, PAD_MODE, -1},        {SDL_GAMEPAD_BUTTON_START, 9, PAD_START, -1},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, 10, 0, -1},        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, 11, 0, -1},
        {SDL_GAMEPAD_BUTTON_GUIDE, 12, 0, BIND_MENU},      {SDL_GAMEPAD_BUTTON_DPAD_UP, 13, PAD_UP, -1},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, 14, PAD_DOWN, -1},  {SDL_GAMEPAD_BUTTON_DPAD_LEFT, 15, PAD_LEFT, -1},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 16, PAD_RIGHT, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pad_button_names[c.bit]);
        button(id, c.button, true);
        input_poll();
        EXPECT_EQ(input_pad_buttons(), 1u << c.bit);
        EXPECT_EQ(input_last_pad_pressed(), c.bit);
        EXPECT_EQ(input_zd_mask(), c.pad_word);
        if (c.action >= 0) {
            EXPECT_EQ(input_bind_down(c.action), 1);
        }
        button(id, c.button, false);
        input_poll();
        EXPECT_EQ(input_pad_buttons(), 0u);
    }
}

// Back and Start make the guide button only together; either alone is itself.
TEST_F(HostPads, GuideChordNeedsBackAndStart) {
    const SDL_JoystickID id = attach("Pad");
    pump();
    struct {
        std::vector<SDL_GamepadButton> held;
        bool guide;
        int first;   // the lowest new bit
    } cases[] = {
        {{SDL_GAMEPAD_BUTTON_BACK}, false, 8},
        {{SDL_GAMEPAD_BUTTON_START}, false, 9},
        {{SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_BACK}, true, 8},
        {{SDL_GAMEPAD_BUTTON_GUIDE}, true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held.size() << " buttons, first " << c.first);
        for (SDL_GamepadButton b : c.held) button(id, b, true);
        input_poll();
        EXPECT_EQ((input_pad_buttons() >> 12) & 1, c.guide ? 1u : 0u);
        EXPECT_EQ(input_bind_down(BIND_MENU), c.guide ? 1 : 0);
        EXPECT_EQ(input_last_pad_pressed(), c.first);
        for (SDL_GamepadButton b : c.held) button(id, b, false);
        input_poll();
    }
}

// The left stick presses a direction only beyond +-16000, a trigger only above 12850;
// the stick's directions reach the console as the d-pad, the right trigger is fast
// forward, and the right stick is not read.
TEST_F(HostPads, AxesPressOnlyBeyondTheirDeadZones) {
    const SDL_JoystickID id = attach("Pad");
    pump();
    SDL_Gamepad* pad = SDL_GetGamepadFromID(id);
    ASSERT_NE(pad, nullptr);
    // SDL rescales a trigger's raw axis; find the raw values that read as 12850 and 12851.
    auto read_as = [&](int raw) {
        SDL_SetJoystickVirtualAxis(joy(id), SDL_GAMEPAD_AXIS_LEFT_TRIGGER, int16_t(raw));
        SDL_UpdateJoysticks();
        return int(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    };
    auto raw_for = [&](int want) {   // the lowest raw value that reads as want or more
        int lo = -32768, hi = 32767;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (read_as(mid) >= want) hi = mid;
            else lo = mid + 1;
        }
        return int16_t(lo);
    };
    const int16_t trigger_at = raw_for(12850), trigger_past = raw_for(12851);
    ASSERT_EQ(read_as(trigger_at), 12850);
    ASSERT_EQ(read_as(trigger_past), 12851);
    read_as(-32768);
    struct {
        SDL_GamepadAxis axis;
        int16_t value;
        uint32_t bits;
        uint16_t pad_word;
        int action;
    } cases[] = {
        {SDL_GAMEPAD_AXIS_LEFTY, -16000, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_LEFTY, -16001, 1u << 17, PAD_UP, -1},
        {SDL_GAMEPAD_AXIS_LEFTY, 16000, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_LEFTY, 16001, 1u << 18, PAD_DOWN, -1},
        {SDL_GAMEPAD_AXIS_LEFTX, -16000, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_LEFTX, -16001, 1u << 19, PAD_LEFT, -1},
        {SDL_GAMEPAD_AXIS_LEFTX, 16000, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_LEFTX, 16001, 1u << 20, PAD_RIGHT, -1},
        {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, trigger_at, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, trigger_past, 1u << 6, 0, -1},
        {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, trigger_at, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, trigger_past, 1u << 7, 0, BIND_FAST_FORWARD},
        {SDL_GAMEPAD_AXIS_RIGHTX, -32768, 0, 0, -1},
        {SDL_GAMEPAD_AXIS_RIGHTY, 32767, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << int(c.axis) << " at " << c.value);
        const bool trigger = c.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || c.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
        SDL_SetJoystickVirtualAxis(joy(id), c.axis, c.value);
        pump();
        input_poll();
        EXPECT_EQ(input_pad_buttons(), c.bits);
        EXPECT_EQ(input_zd_mask(), c.pad_word);
        EXPECT_EQ(input_last_pad_pressed(), c.bits ? std::countr_zero(c.bits) : -1);
        if (c.action >= 0) {
            EXPECT_EQ(input_bind_down(c.action), 1);
        }
        SDL_SetJoystickVirtualAxis(joy(id), c.axis, trigger ? -32768 : 0);
        pump();
        input_poll();
        EXPECT_EQ(input_pad_buttons(), 0u);
    }
}

// ---- pacing and rate control ----

TEST(Pacing, WallClock) {
    struct {
        double elapsed, acc;
        int frames;
        double acc_after;
    } cases[] = {
        {0.0, 0.0, 1, APP_FRAME_PERIOD},
        {APP_FRAME_PERIOD * 0.5, APP_FRAME_PERIOD, 0, APP_FRAME_PERIOD},
        {APP_FRAME_PERIOD * 2.5, 0.0, 3, APP_FRAME_PERIOD * 3},
        {1.0, 0.0, 4, 1.0},   // after a stall: 4 frames, the rest is dropped
        {0.2, 0.0, 4, APP_FRAME_PERIOD * 4},   // 0.25 s or less is caught up later
    };
    for (const auto& c : cases) {
        double acc = c.acc;
        EXPECT_EQ(app_pace_wall(c.elapsed, &acc), c.frames) << c.elapsed;
        EXPECT_NEAR(acc, c.acc_after, 1e-12) << c.elapsed;
    }
    double acc = 0.0;
    EXPECT_EQ(app_pace_wall(1.0, &acc, 2), 2);   // the game test's cap
}

TEST(Pacing, DisplayLock) {
    const double p = APP_FRAME_PERIOD;
    struct {
        bool vsync;
        int n;
        double refresh;
        int x;
    } cases[] = {
        {true, 120, p, 1},        {true, 119, p, 0},          {false, 500, p, 0},
        {true, 120, p / 2, 2},    {true, 120, 1.0 / 50, 0},   {true, 120, 1.0 / 144, 0},
        {true, 120, p / 1.0039, 1}, {true, 120, p / 1.0041, 0}, {true, 120, p / 5, 0},
        {true, 120, 1.0 / 60, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(app_lock_multiple(c.vsync, c.n, c.refresh), c.x) << c.refresh;

    int counter = 0;   // no device: one frame every X presents
    EXPECT_EQ(app_pace_locked(2, &counter, -1), 0);
    EXPECT_EQ(app_pace_locked(2, &counter, -1), 1);
    EXPECT_EQ(counter, 0);
    counter = 0;   // with a device the queue decides
    EXPECT_EQ(app_pace_locked(1, &counter, 7680), 0);
    EXPECT_EQ(app_pace_locked(1, &counter, 7679), 1);
    EXPECT_EQ(app_pace_locked(2, &counter, 511), 1);   // early frame for a starving queue
    EXPECT_EQ(app_pace_locked(2, &counter, 512), 0);
    EXPECT_EQ(app_pace_locked(2, &counter, 512), 1);

    double r = 0.0;
    int n = 0;
    EXPECT_FALSE(app_refresh_update(0.001, &r, &n));
    EXPECT_FALSE(app_refresh_update(0.051, &r, &n));
    EXPECT_TRUE(app_refresh_update(0.02, &r, &n));
    EXPECT_DOUBLE_EQ(r, 0.02);
    EXPECT_TRUE(app_refresh_update(0.03, &r, &n));
    EXPECT_DOUBLE_EQ(r, 0.02 + 0.02 * 0.01);
    EXPECT_EQ(n, 2);
}

// A swap that waits for the display returns on its beat whatever the drawing costs; one
// that does not is found out however long it takes, once enough swaps come off the beat.
TEST(Pacing, SwapIsJudgedByTheDisplaysBeat) {
    const double p = 1.0 / 60;
    const struct {
        const char* name;
        std::vector<double> intervals;   // repeated in turn
        int found_by;                    // judged not to wait by this swap; 0: never
    } cases[] = {
        {"waits, every refresh", {p}, 0},
        {"waits, a missed refresh now and then", {p, p, 2 * p, p, p + 0.001, p - 0.0015, 3 * p}, 0},
        {"waits, the compositor late one time in four", {p, p, p, p * 1.4}, 0},
        {"waits, with stalls", {p, 0.5, p, 0.2}, 0},
        {"quick swaps", {0.003}, 8},
        {"software swap and drawing, 9 ms", {0.009}, 8},
        {"slow software swap, 25 ms", {0.025}, 8},
        {"software swaps now and then on the beat", {0.011, 0.016, 0.021, 0.025, 0.013}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int off_beat = 0, judged_waiting = 0;
        for (int i = 0; i < 600; i++) {
            if (!app_swap_judge(c.intervals[size_t(i) % c.intervals.size()], p, &off_beat)) break;
            ++judged_waiting;
        }
        if (c.found_by > 0) EXPECT_LT(judged_waiting, c.found_by);
        else EXPECT_EQ(judged_waiting, 600);
    }
    int off_beat = 0;
    EXPECT_TRUE(app_swap_judge(p, 0.0, &off_beat)) << "no known period: nothing judged";
    EXPECT_EQ(off_beat, 0);
}

TEST(Pacing, MenuFramesAreAtLeastOneRefreshApart) {
    const double p = 1.0 / 60;
    struct {
        double due, now, wait, due_after;
    } cases[] = {
        {0.0, 10.0, 0.0, 10.0 + p},              // the first frame: at once
        {10.0 + p, 10.004, p - 0.004, 10.0 + 2 * p},   // drawn fast: wait out the period
        {10.0 + p, 10.0 + p, 0.0, 10.0 + 2 * p}, // on time
        {10.0 + p, 10.5, 0.0, 10.5 + p},         // late: no catching up with quick frames
    };
    for (const auto& c : cases) {
        double due = c.due;
        EXPECT_NEAR(plat_pace_step(&due, c.now, p), c.wait, 1e-12) << c.now;
        EXPECT_NEAR(due, c.due_after, 1e-12) << c.now;
    }
    // Whatever the drawing takes, frames never come closer than one period.
    double due = 0.0, t = 0.0, last = -1.0;
    for (double work : {0.0, 0.001, 0.03, 0.0, 0.0, 0.016, 0.002}) {
        t += plat_pace_step(&due, t, p);
        if (last >= 0.0) {
            EXPECT_GE(t - last, p - 1e-12);
        }
        last = t;
        t += work;
    }
}

TEST(Pacing, EdgeLatches) {
    uint8_t latch = 0;
    EXPECT_TRUE(app_edge(true, &latch));
    EXPECT_FALSE(app_edge(true, &latch));
    EXPECT_FALSE(app_edge(false, &latch));
    EXPECT_TRUE(app_edge(true, &latch));
}

// ---- sound path ----

struct SoundPath : testing::Test {
    audio_path_state saved{};
    void SetUp() override {
        saved = audio_path_get();
        cfg_defaults(&cfg);
        app_set_sound_open(false);
        audio_path_set({1.0, 0.0, APP_TARGET_QUEUE, {0, 0}, 0});
    }
    void TearDown() override { audio_path_set(saved); }
};

std::vector<int16_t> ramp(int n, int start) {
    std::vector<int16_t> v(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        v[size_t(i) * 2] = int16_t(start + i);
        v[size_t(i) * 2 + 1] = int16_t(-(start + i));
    }
    return v;
}

// History filled with one frame, then a ramp at step 1 from a whole position.
audio_path_state path_with_history(double step, int16_t left, int16_t right) {
    audio_path_state s{step, 0.0, APP_TARGET_QUEUE, {}, 0};
    for (auto& f : s.hist) f[0] = left, f[1] = right;
    return s;
}

TEST_F(SoundPath, ResamplerDelaysAndKeepsState) {
    audio_path_set(path_with_history(1.0, -7, 7));
    const auto in = ramp(800, 100);
    audio_ring_add(in.data(), 800);
    ASSERT_EQ(audio_ring_frames(), 800);
    const int16_t* r = audio_ring_data();
    for (int i = 0; i < APP_DRC_DELAY; ++i) {   // the history comes out first
        ASSERT_EQ(r[i * 2], -7);
        ASSERT_EQ(r[i * 2 + 1], 7);
    }
    for (int i = APP_DRC_DELAY; i < 800; ++i) ASSERT_EQ(r[i * 2], 100 + i - APP_DRC_DELAY);
    EXPECT_EQ(audio_path_get().hist[APP_DRC_HIST - 1][0], 899);
    EXPECT_EQ(audio_path_get().hist[0][0], 899 - APP_DRC_HIST + 1);
    const auto big = ramp(10000, 0);
    audio_path_set(path_with_history(1.0, 0, 0));
    audio_ring_add(big.data(), 10000);
    EXPECT_EQ(audio_ring_frames(), 8000);   // only the first 8000 frames count
    EXPECT_EQ(audio_path_get().hist[APP_DRC_HIST - 1][0], 7999);
    audio_path_set(path_with_history(1.005, 0, 0));
    audio_ring_add(in.data(), 800);
    EXPECT_EQ(audio_ring_frames(), 797);   // positions 0, 1.005, ... below 800
    EXPECT_NEAR(audio_path_get().pos, 797 * 1.005 - 800, 1e-9);
}

// A sine through the stage at a fixed step, as the rate control leaves it: the output
// must be the same sine at the stepped frequency and nothing else. Returns everything
// that is not that sine, in dB below it (spurs, images and noise together).
double stage_spurs_dbc(double freq, double step) {
    audio_path_state s = audio_path_get();
    s.step = step;
    audio_path_set(s);
    std::vector<double> out;
    std::vector<int16_t> block(800 * 2);
    double phase = 0;
    for (int b = 0; b < 40; ++b) {
        for (int i = 0; i < 800; ++i) {
            const int16_t v = int16_t(std::lround(16000 * std::sin(phase)));
            block[size_t(i) * 2] = v;
            block[size_t(i) * 2 + 1] = int16_t(-v);
            phase += 2 * M_PI * freq / 48000;
        }
        audio_ring_add(block.data(), 800);
        const int16_t* r = audio_ring_data();
        if (b >= 8)
            for (int i = 0; i < audio_ring_frames(); ++i) out.push_back(r[i * 2]);
        audio_submit();   // no device: the ring is emptied
    }
    // Least-squares fit of a sine and a cosine at the output frequency; the rest is spurs.
    const double w = 2 * M_PI * freq * step / 48000;
    double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const double sk = std::sin(w * double(k)), ck = std::cos(w * double(k));
        ss += sk * sk, cc += ck * ck, sc += sk * ck, sy += sk * out[k], cy += ck * out[k];
    }
    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det, c = (cy * ss - sy * sc) / det;
    double carrier = 0, rest = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const double fit = a * std::sin(w * double(k)) + c * std::cos(w * double(k));
        carrier += fit * fit;
        rest += (out[k] - fit) * (out[k] - fit);
    }
    return 10 * std::log10(rest / carrier);
}

// The rate control's steps (0.995 to 1.005) keep everything but the tone at least 70 dB
// below it up to 16 kHz; the figures are printed for the record.
TEST_F(SoundPath, SweepStaysCleanAtEveryStep) {
    for (double step : {0.995, 0.9975, 0.9995, 1.0005, 1.0025, 1.005}) {
        for (double freq : {100.0, 1000.0, 5000.0, 10000.0, 14000.0, 16000.0}) {
            const double dbc = stage_spurs_dbc(freq, step);
            printf("step %.4f  %5.0f Hz  %6.1f dBc\n", step, freq, dbc);
            EXPECT_LE(dbc, -70.0) << freq << " Hz at step " << step;
        }
    }
}

// At step 1 from a whole position the stage passes its input unchanged, only delayed.
TEST_F(SoundPath, StepOneIsTransparent) {
    std::vector<int16_t> in(3 * 800 * 2);
    uint32_t x = 12345;
    for (int16_t& v : in) {
        x = x * 1103515245 + 12345;
        v = int16_t(x >> 16);
    }
    std::vector<int16_t> out;
    for (int b = 0; b < 3; ++b) {
        audio_ring_add(in.data() + size_t(b) * 1600, 800);
        out.insert(out.end(), audio_ring_data(), audio_ring_data() + audio_ring_frames() * 2);
        audio_submit();
    }
    ASSERT_EQ(out.size(), in.size());
    const size_t d = size_t(APP_DRC_DELAY) * 2;
    for (size_t i = d; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - d]) << i;
}

TEST_F(SoundPath, VolumeAndRingLimit) {
    const auto in = ramp(100, 1000);
    struct {
        int volume, expect;
    } cases[] = {{0, 0}, {50, 1000 / 2}, {100, 1000}, {300, 3000}};
    for (const auto& c : cases) {
        cfg.volume = c.volume;
        audio_path_set(path_with_history(1.0, 1000, -1000));
        audio_ring_add(in.data(), 100);
        EXPECT_EQ(audio_ring_data()[0], c.expect) << c.volume;
    }
    cfg.volume = 1000;   // hand-edited: saturated, never wrapped
    audio_path_set(path_with_history(1.0, 30000, -30000));
    audio_ring_add(in.data(), 1);
    EXPECT_EQ(audio_ring_data()[0], 32767);
    EXPECT_EQ(audio_ring_data()[1], -32768);
    cfg.volume = 100;
    audio_path_set({1.0, 0.0, APP_TARGET_QUEUE, {0, 0}, 16000});
    const auto block = ramp(1000, 0);
    audio_ring_add(block.data(), 1000);
    EXPECT_EQ(audio_ring_frames(), APP_RING_FRAMES);   // 384 taken, the rest dropped
    audio_submit();   // without a device the ring is emptied
    EXPECT_EQ(audio_ring_frames(), 0);
}

TEST_F(SoundPath, RateControl) {
    double step = 0;
    for (int i = 0; i < 400; ++i) step = audio_rate_update(3840);
    EXPECT_NEAR(step, 1.005, 1e-9);
    audio_path_set({1.0, 0.0, APP_TARGET_QUEUE, {0, 0}, 0});
    for (int i = 0; i < 2000; ++i) step = audio_rate_update(3000);
    EXPECT_NEAR(step, 1.0 - 72.0 / 3072 * 0.02, 1e-9);
    audio_path_set({1.0, 0.0, 1000.0, {0, 0}, 0});
    EXPECT_DOUBLE_EQ(audio_rate_update(1000), 0.995);
}

// A game start as the main loop sees it, without a device stream (everything stays in
// the ring): some frames come in a burst, then each frame's sound arrives while the
// device takes one frame period's worth. A second later the step is within 0.05 % of 1,
// whether the burst overfilled the queue or the start left it short.
TEST_F(SoundPath, PitchSettlesWithinASecondOfAStart) {
    for (int burst : {7, 1}) {
        SCOPED_TRACE(burst);
        audio_path_set({1.0, 0.0, APP_TARGET_QUEUE, {}, 0});
        app_set_sound_open(true);
        audio_game_start();
        const double per_frame = 48000 * APP_FRAME_PERIOD;   // 801.03 frames
        std::vector<int16_t> block(1024 * 2, 0);
        double made = 0, taken = 0;
        for (int f = 0; f < 60; ++f) {
            const int n = int(std::floor((f + 1) * per_frame) - std::floor(f * per_frame));
            audio_ring_add(block.data(), n);
            audio_frame_end();
            made += n;
            if (f + 1 < burst) continue;   // nothing played during the burst
            // The device plays a frame period's worth (from the end: only counts matter).
            taken += per_frame;
            audio_path_state s = audio_path_get();
            s.ring_n = std::max(0, s.ring_n - int(std::lround(taken)));
            taken -= std::lround(taken);
            audio_path_set(s);
        }
        EXPECT_NEAR(audio_path_get().step, 1.0, 0.0005);
        app_set_sound_open(false);
    }
}

// The sound device through SDL's dummy driver: the queue limit and a full chunk path.
TEST(SoundDevice, QueueLimitsWithDummyDriver) {
    sdl_env("SDL_AUDIO_DRIVER", "dummy");
    ASSERT_TRUE(snd_open()) << SDL_GetError();
    SDL_Delay(1);
    std::vector<int16_t> frames(8192 * 2, 0);
    // The dummy device consumes slowly: a full queue stays far above a second put.
    EXPECT_EQ(snd_busy(), 0);
    EXPECT_TRUE(snd_put(frames.data(), 8192));    // exactly the limit
    EXPECT_LE(snd_busy(), 8192);                  // counted in frames
    EXPECT_GE(snd_busy(), 4096);
    EXPECT_FALSE(snd_put(frames.data(), 8192));   // would exceed 8192 frames
    snd_close();
    EXPECT_EQ(snd_busy(), 0);
    EXPECT_FALSE(snd_put(frames.data(), 1));
    sdl_env("SDL_AUDIO_DRIVER", nullptr);
}

TEST(SoundDevice, MissingDeviceIsReportedOnce) {
    sdl_env("SDL_AUDIO_DRIVER", "no-such-driver");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(snd_open());
    EXPECT_FALSE(snd_open());
    const std::string err = testing::internal::GetCapturedStderr();
    sdl_env("SDL_AUDIO_DRIVER", nullptr);
    size_t lines = 0;   // the sound libraries may add their own complaints
    for (size_t at = err.find("no sound: "); at != std::string::npos; at = err.find("no sound: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_EQ(snd_busy(), 0);
    // The device found on a later try.
    sdl_env("SDL_AUDIO_DRIVER", "dummy");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(snd_open());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sound: dummy, "), std::string::npos);
    snd_close();
    sdl_env("SDL_AUDIO_DRIVER", nullptr);
}

// An attempt to open the device runs on a worker thread; the main thread takes its
// stream over once it is done, and closing waits for an attempt still running.
TEST(SoundDevice, AttemptRunsOnAWorkerThread) {
    static std::atomic<SDL_ThreadID> tried_on{0};
    static std::atomic<bool> answer{false};
    static std::atomic<int> ended{0};
    snd_set_opener([]() -> SDL_AudioStream* {
        tried_on = SDL_GetCurrentThreadID();
        for (int i = 0; i < 2000 && !answer; i++) SDL_Delay(1);
        ++ended;
        return snd_open_stream();
    });
    sdl_env("SDL_AUDIO_DRIVER", "dummy");
    snd_open_begin();
    EXPECT_EQ(snd_open_result(), -1);
    EXPECT_EQ(snd_busy(), 0);
    snd_open_begin();   // one attempt at a time
    answer = true;
    int result = -1;
    for (int i = 0; i < 3000 && (result = snd_open_result()) < 0; i++) SDL_Delay(1);
    EXPECT_EQ(result, 1);
    EXPECT_NE(tried_on.load(), SDL_GetCurrentThreadID());
    std::vector<int16_t> frames(1024 * 2, 0);
    EXPECT_TRUE(snd_put(frames.data(), 1024));
    EXPECT_GT(snd_busy(), 0);
    snd_open_begin();   // a stream is open: nothing to try
    EXPECT_EQ(snd_open_result(), 1);
    snd_close();
    // Closing while an attempt runs waits for it and closes what it opened.
    answer = false;
    snd_open_begin();
    std::thread later([] {
        SDL_Delay(50);
        answer = true;
    });
    snd_close();
    EXPECT_EQ(ended, 2);
    later.join();
    EXPECT_EQ(snd_open_result(), 0);
    EXPECT_EQ(snd_busy(), 0);
    // No device anywhere: the attempt ends with none.
    sdl_env("SDL_AUDIO_DRIVER", "no-such-driver");
    snd_set_opener(nullptr);
    testing::internal::CaptureStderr();
    snd_open_begin();
    for (int i = 0; i < 3000 && (result = snd_open_result()) < 0; i++) SDL_Delay(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    sdl_env("SDL_AUDIO_DRIVER", nullptr);
}

// ---- layout and scalers ----

TEST(Picture, LayoutRules) {
    cfg_record s{};
    cfg_defaults(&s);
    s.screen = 0;
    video_layout L = video_game_layout(s, 320, 224, 0, 0, 1920, 1080, true);
    EXPECT_EQ(L.dh, 1080);
    EXPECT_EQ(L.dw, 1440);
    EXPECT_EQ(L.dx, 240);
    s.integer_scale = 1;
    L = video_game_layout(s, 320, 224, 0, 0, 1920, 1080, true);
    EXPECT_EQ(L.dh, 896);
    EXPECT_EQ(L.dw, 1195);
    s.integer_scale = 0;
    s.screen = 2;
    L = video_game_layout(s, 428, 224, 0, 0, 1920, 1080, true);
    EXPECT_EQ(L.dh, 1076);
    EXPECT_EQ(L.dw, 1919);
    L = video_game_layout(s, 320, 224, 0, 0, 1920, 1080, true);
    EXPECT_EQ(L.dh, 1076);
    EXPECT_EQ(L.dw, 1435);   // 4:3 with its sides filled ...
    EXPECT_TRUE(L.side_fill);
    s.wide_fill = 0;
    EXPECT_FALSE(video_game_layout(s, 320, 224, 0, 0, 1920, 1080, true).side_fill);   // ... or black
    s.screen = 0;
    const video_layout a = video_game_layout(s, 256, 224, 0, 0, 1920, 1080, true);
    EXPECT_EQ(a.dw, 1440);   // same shape as 320 wide
    const video_layout i = video_game_layout(s, 1280, 896, 0, 0, 1920, 1080, true);
    EXPECT_EQ(i.dw, 1440);
    s.integer_scale = 1;
    const video_layout c = video_game_layout(s, 320, 224, 10, 20, 300, 100, false);
    EXPECT_EQ(c.dw, 300);   // a crop fills its rectangle
    EXPECT_EQ(c.dh, 100);
    EXPECT_FALSE(c.side_fill);
    EXPECT_FLOAT_EQ(video_sharp_region(0.5f), 0.0f);   // never negative below 1:1
    EXPECT_FLOAT_EQ(video_sharp_region(4.0f), 0.375f);
}

TEST(Picture, Scale2xRulesAndFactors) {
    // A diagonal edge: the corner pixels follow the published Scale2x rule.
    const argb_pixel W = 0xFFFFFFFF, K = 0xFF000000;
    const argb_pixel src[9] = {W, W, K, W, K, K, K, K, K};
    argb_pixel out2[36], out3[81], out4[144], copy[9];
    scale_epx(src, 3, 3, out2, 2);
    // Centre pixel E=K with B=W above, D=W left, F=K right, H=K below.
    EXPECT_EQ(out2[2 * 6 + 2], W);   // top-left: B == D
    EXPECT_EQ(out2[2 * 6 + 3], K);
    EXPECT_EQ(out2[3 * 6 + 2], K);
    EXPECT_EQ(out2[3 * 6 + 3], K);
    scale_epx(src, 3, 3, out3, 3);
    EXPECT_EQ(out3[3 * 9 + 3], W);   // Scale3x top-left of the centre
    EXPECT_EQ(out3[4 * 9 + 4], K);
    scale_epx(src, 3, 3, out4, 4);
    argb_pixel twice[144];
    scale_epx(out2, 6, 6, twice, 2);
    EXPECT_EQ(0, memcmp(out4, twice, sizeof twice));
    for (int f : {1, 5}) {
        scale_epx(src, 3, 3, copy, f);
        EXPECT_EQ(0, memcmp(copy, src, sizeof src)) << f;
    }
    // A flat picture stays flat at every factor.
    std::vector<argb_pixel> flat(16 * 8, 0xFF123456), big(64 * 32);
    scale_epx(flat.data(), 16, 8, big.data(), 4);
    for (argb_pixel p : big) ASSERT_EQ(p, 0xFF123456u);
}

}  // namespace

namespace {

// Runs the hot-key actions in a scratch working directory, capturing the messages.
struct Slots : testing::Test {
    std::string old_dir;
    void SetUp() override {
        char buf[4096];
        old_dir = getcwd(buf, sizeof buf) ? buf : ".";
        ASSERT_EQ(chdir(testutil::scratch_dir().c_str()), 0);
        app_set_slot(0);
    }
    void TearDown() override {
        app_set_slot(0);
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
    }
    template <typename F>
    static std::string said(F f) {
        osd_message("%s", "");
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr() + osd_current();   // the on-screen message
    }
};

TEST_F(Slots, SlotKeysMessagesAndFiles) {
    app_set_slot(9);
    EXPECT_NE(said(app_key_next_slot).find("State slot 0"), std::string::npos);
    EXPECT_EQ(app_slot(), 0);
    app_set_slot(4);
    EXPECT_NE(said(app_key_load_state).find("State 4 is empty"), std::string::npos);
    struct stat st{};
    EXPECT_EQ(stat("saves", &st), 0);   // the folder is made on the way
    testutil::write_text("saves/slot4.state", "not a state");
    EXPECT_NE(said(app_key_load_state).find("State 4 is from another version"), std::string::npos);
    zcd_init();   // a machine in its start-up state, as a game begins
    EXPECT_NE(said(app_key_save_state).find("Saved state 4"), std::string::npos);
    ASSERT_EQ(stat("saves/slot4.state", &st), 0);
    EXPECT_GE(size_t(st.st_size), STATE_FIXED_BYTES);
    EXPECT_NE(said(app_key_load_state).find("Loaded state 4"), std::string::npos);
    // The new file does not fit on the disk: the save fails, the old state stays.
    {
        testutil::FileSizeLimit full(0);
        EXPECT_NE(said(app_key_save_state).find("Couldn't save state 4"), std::string::npos);
    }
    struct stat kept{};
    ASSERT_EQ(stat("saves/slot4.state", &kept), 0);
    EXPECT_EQ(kept.st_size, st.st_size);
    // A FIFO in a slot's place is neither waited on nor replaced.
    app_set_slot(5);
    ASSERT_EQ(mkfifo("saves/slot5.state", 0600), 0);
    EXPECT_NE(said(app_key_load_state).find("Couldn't read state 5: not a regular file"), std::string::npos);
    EXPECT_NE(said(app_key_save_state).find("Couldn't save state 5"), std::string::npos);
    ASSERT_EQ(lstat("saves/slot5.state", &kept), 0);
    EXPECT_TRUE(S_ISFIFO(kept.st_mode));
}

// F4 says what the loader found: a state of another version, a damaged one (cut short,
// empty, or holding values no machine has), or a slot it could not read at all.
TEST_F(Slots, LoadSaysWhatTheLoaderFound) {
    zcd_init();
    app_set_slot(4);
    ASSERT_NE(said(app_key_save_state).find("Saved state 4"), std::string::npos);
    const std::string path = "saves/slot4.state";
    const std::vector<uint8_t> good = testutil::read_file(path);
    ASSERT_GE(good.size(), STATE_FIXED_BYTES);
    auto changed = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> v = good;
        memcpy(v.data() + at, &value, 4);
        return v;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "State 4 is damaged"},
        {"cut inside its header", std::vector<uint8_t>(good.begin(), good.begin() + 6), "State 4 is damaged"},
        {"empty", {}, "State 4 is damaged"},
        {"a line number no frame has", changed(8 + 0xF2298, 9999), "State 4 is damaged"},
        {"version 3", changed(4, 3), "State 4 is from another version"},
        {"version 1", changed(4, 1), "State 4 is from another version"},
        {"another format", {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'}, "State 4 is from another version"},
        {"whole", good, "Loaded state 4"},
    };
    for (const auto& c : cases) {
        testutil::write_file(path, c.bytes);
        EXPECT_NE(said(app_key_load_state).find(c.says), std::string::npos) << c.what;
    }
    // A folder in the slot's place cannot be read at all.
    ASSERT_EQ(remove(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const std::string folder = said(app_key_load_state);
    EXPECT_NE(folder.find("Couldn't read state 4"), std::string::npos) << folder;
    EXPECT_NE(folder.find(strerror(EISDIR)), std::string::npos) << folder;
}

// A screenshot or a settings file that cannot be written says so on the screen, with why.
TEST_F(Slots, FailedScreenshotAndSettingsSavesSayWhy) {
    testutil::write_text("screenshots", "a file where the folder would be");
    std::string s = said(app_key_screenshot);
    EXPECT_NE(s.find("Couldn't save screenshot: " + std::string(strerror(ENOTDIR))), std::string::npos) << s;
    ASSERT_EQ(remove("screenshots"), 0);
    EXPECT_NE(said(app_key_screenshot).find("Screenshot saved: screenshots/zelko_"), std::string::npos);

    // The settings, where their folder is gone: every failed save says so.
    const std::string here = std::filesystem::current_path().string(), gone = here + "/gone";
    std::filesystem::create_directory(gone);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    const std::string want = "Couldn't save settings to orvane.ini: " + std::string(strerror(ENOENT));
    for (int i = 0; i < 2; ++i) {
        s = said([] { EXPECT_FALSE(app_save_settings()); });
        EXPECT_NE(s.find(want), std::string::npos) << s;
    }
    // A settings file that could not be read was said when it was loaded: the first save
    // puts it on the screen, the next says nothing more.
    ASSERT_EQ(chdir(here.c_str()), 0);
    ASSERT_EQ(mkdir("orvane.ini", 0755), 0);
    testutil::write_text("orvane.ini/keep", "x");
    testing::internal::CaptureStderr();
    cfg_load("orvane.ini");
    testing::internal::GetCapturedStderr();
    s = said([] { EXPECT_FALSE(app_save_settings()); });
    EXPECT_NE(s.find("Can't read orvane.ini"), std::string::npos) << s;
    EXPECT_EQ(said([] { EXPECT_FALSE(app_save_settings()); }), "");
    EXPECT_TRUE(std::filesystem::is_directory("orvane.ini"));
    std::filesystem::remove_all("orvane.ini");
    cfg_load("orvane.ini");   // missing now: later saves of this name are not refused
    EXPECT_TRUE(app_save_settings());
}

// A FIFO in the place of the backup RAM (there at the start) or of the settings (put there
// later) is never written over, and every message about it gives the reason in words.
TEST_F(Slots, SavesOverAFifoSayWhyInWords) {
    const uint8_t boxes = plat_no_boxes;
    plat_no_boxes = 1;   // the quit's message box goes to the standard error stream, and quits
    testing::internal::CaptureStderr();
    cfg_load("orvane.ini");   // none yet
    ASSERT_EQ(mkfifo("backup_ram.bin", 0600), 0);
    EXPECT_FALSE(bram_load("backup_ram.bin"));   // refused, and kept as it is
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(mkfifo("orvane.ini", 0600), 0);
    const struct {
        const char* what;
        void (*save)();
    } cases[] = {
        {"backup RAM at the menu", [] { bram_touch(); EXPECT_FALSE(app_bram_save_point(false)); }},
        {"backup RAM at quit", [] { bram_touch(); EXPECT_FALSE(app_quit_saves(true)); }},
        {"settings", [] { EXPECT_FALSE(app_save_settings()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string s = said(c.save);
        EXPECT_NE(s.find("not a regular file"), std::string::npos) << s;
        EXPECT_EQ(s.find("Unknown error"), std::string::npos) << s;
    }
    for (const char* name : {"backup_ram.bin", "orvane.ini"}) {
        struct stat st{};
        ASSERT_EQ(lstat(name, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
        ASSERT_EQ(remove(name), 0);
    }
    // Gone again: the saves are written.
    bram_load("backup_ram.bin");
    bram_touch();
    cfg_load("orvane.ini");
    EXPECT_TRUE(app_bram_save_point(false));
    EXPECT_TRUE(app_save_settings());
    plat_no_boxes = boxes;
}

TEST_F(Slots, ScreenshotIsNamedByDate) {
    const std::string path = app_screenshot();
    EXPECT_EQ(path.rfind("screenshots/zelko_", 0), 0u) << path;
    EXPECT_EQ(path.size(), std::string("screenshots/zelko_20240101_120000.bmp").size());
    const std::vector<uint8_t> b = testutil::read_file(path);
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
}

// Shots taken within one second each get a file of their own.
TEST_F(Slots, ScreenshotsInTheSameSecondKeepTheirOwnNames) {
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string path = app_screenshot();
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> b = testutil::read_file(path);
        ASSERT_GE(b.size(), 54u) << path;
        EXPECT_EQ(b[0], 'B');
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 3u);
}

// A dropped path that does not fit the drop buffer is refused with a message, not cut.
TEST(ToolWindow, OverLongDroppedPathIsRefused) {
    const uint8_t boxes = plat_no_boxes;
    plat_no_boxes = 1;   // the message goes to the standard error stream
    gfx_drop[0] = 0;
    const std::string longest(sizeof gfx_drop - 1, 'a'), too_long = "/" + longest;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gfx_take_drop(too_long.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
    EXPECT_STREQ(gfx_drop, "");
    EXPECT_TRUE(gfx_take_drop(longest.c_str()));
    EXPECT_EQ(std::string(gfx_drop), longest);
    gfx_drop[0] = 0;
    plat_no_boxes = boxes;
}

// A real OpenGL window: the smooth filter below 1:1 stays a plain bilinear mix.
// An idle menu draws nothing on the GPU: a frame that would show the same picture with the
// same settings is neither drawn nor presented, however long it stays, until the window
// loses what it showed (uncovered or resized: the platform layer reports it once).
TEST(Presentation, UnchangedMenuIsNotDrawnAgain) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(plat_open());
    cfg_defaults(&cfg);
    const std::string saved = uitest_prefix;
    uitest_prefix.clear();
    ui_init();
    ui_frame(1);
    EXPECT_TRUE(ui_presented());
    ui_frame(1);
    EXPECT_FALSE(ui_presented());
    cfg.volume = 50;   // shown in the list
    ui_frame(1);
    EXPECT_TRUE(ui_presented());
    cfg.filter = 2;    // shown in the list and in the preview
    ui_frame(1);
    EXPECT_TRUE(ui_presented());
    ui_frame(1);
    EXPECT_FALSE(ui_presented());
    SDL_Delay(550);    // the page is drawn again from its inputs, to the same picture
    ui_frame(1);
    EXPECT_FALSE(ui_presented());
    plat_events();
    (void)plat_take_exposed();
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_EXPOSED;
    e.window.windowID = 0;
    ASSERT_TRUE(SDL_PushEvent(&e));
    plat_events();
    ASSERT_TRUE(plat_take_exposed());
    EXPECT_FALSE(plat_take_exposed()) << "one uncovering is reported once";
    ui_show_again();
    ui_frame(1);
    EXPECT_TRUE(ui_presented());
    ui_frame(1);
    EXPECT_FALSE(ui_presented());
    ui_init();         // the menu opens again over the game
    ui_frame(1);
    EXPECT_TRUE(ui_presented());
    uitest_prefix = saved;
    cfg_defaults(&cfg);
    plat_close();
}

TEST(Presentation, SmoothFilterBelowOneToOneBlends) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(plat_open());
    if (!video_have_shaders()) {
        plat_close();
        GTEST_SKIP() << "no GLSL programs here";
    }
    std::vector<argb_pixel> stripes(size_t(640) * 448);
    for (int y = 0; y < 448; ++y)
        for (int x = 0; x < 640; ++x) stripes[size_t(y) * 640 + size_t(x)] = (x & 1) ? 0xFFFFFFFF : 0xFF000000;
    video_upload_game(stripes.data(), 640, 448);
    cfg_record s{};
    cfg_defaults(&s);
    s.screen = 0;
    s.filter = 1;
    cfg.vsync = 0;
    video_clear(0, 0, 0);
    video_draw_game(s, 0, 0, 320, 240);   // half size: every output pixel covers two stripes
    std::vector<argb_pixel> back(size_t(video_width()) * size_t(video_height()));
    video_read(back.data());
    const video_layout L = video_game_layout(s, 640, 448, 0, 0, 320, 240, true);
    int far = 0;
    for (int y = L.dy + 2; y < L.dy + L.dh - 2; y += 7)
        for (int x = L.dx + 2; x < L.dx + L.dw - 2; ++x) {
            const int g = int((back[size_t(y) * size_t(video_width()) + size_t(x)] >> 8) & 0xFF);
            if (g < 64 || g > 192) ++far;
        }
    EXPECT_EQ(far, 0);
    plat_close();
}

}  // namespace
