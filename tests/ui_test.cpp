// Menu logic driven by synthetic input through ui_frame: navigation with key repeat,
// editing each kind of entry, the Controls page with capture, the actions and pages,
// the mouse, and the on-screen message timing. Checks cfg and the returned action.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app.h"
#include "config.h"
#include "ui.h"
#include "vg.h"

namespace {

struct fake_input {
    bool keys[256];
    uint32_t pads;
    int last_key;
    int last_pad;
    double now;
};
fake_input in;

int f_key(int vk) { return vk > 0 && vk < 256 && in.keys[vk]; }
uint32_t f_pads() { return in.pads; }
int f_last_key() {
    int k = in.last_key;
    in.last_key = 0;
    return k;
}
int f_last_pad() {
    int p = in.last_pad;
    in.last_pad = -1;
    return p;
}
double f_now() { return in.now; }

ui_test_io io{f_key, f_pads, f_last_key, f_last_pad, f_now, 0, 0};

constexpr int VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESC = 27, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39,
              VK_DOWN = 40;

// Start-menu entry indices (the pause menu adds Reset before Quit).
constexpr int E_START = 0, E_FILTER = 1, E_GLOW = 4, E_ASPECT = 6, E_FILL = 7, E_VOLUME = 10, E_FF = 14,
              E_INTRO = 15, E_CONTROLS = 17, E_QUIT_START = 18, E_RESET_PAUSE = 18, E_QUIT_PAUSE = 19;

class Menu : public ::testing::Test {
protected:
    std::string saved_prefix;
    void SetUp() override {
        saved_prefix = uitest_prefix;
        uitest_prefix = "menu-test";   // no update check; the selection bar jumps
        cfg_defaults(&cfg);
        memset(&in, 0, sizeof in);
        in.last_pad = -1;
        in.now = 100.0;
        io.width = io.height = 0;
        ui_test_set_io(&io);
        ui_init();
        idle(0.1);   // inputs count as held when the menu opens; let them go
    }
    void TearDown() override {
        ui_test_set_io(nullptr);
        uitest_prefix = saved_prefix;
    }

    uint8_t kind = 0;
    int frame() { return ui_frame(kind); }
    void idle(double seconds) {
        double end = in.now + seconds;
        while (in.now < end) {
            frame();
            in.now += 0.01;
        }
    }
    // One press and release of a key; returns the result of the frame that saw it.
    int tap(int vk) {
        in.keys[vk] = true;
        int r = frame();
        in.keys[vk] = false;
        in.now += 0.01;
        idle(0.1);
        return r;
    }
    int tap_pad(int bit) {
        in.pads = 1u << bit;
        int r = frame();
        in.pads = 0;
        in.now += 0.01;
        idle(0.1);
        return r;
    }
    void open_controls() {
        select(E_CONTROLS);
        tap(VK_RETURN);
        ASSERT_EQ(info().page, 1);
        EXPECT_EQ(info().csel, 0);
        EXPECT_EQ(info().ccol, 0);
    }
    void select(int entry) {
        ui_debug_set(entry, 0);
        frame();
    }
    ui_debug_info info() { return ui_debug_get(); }
};

TEST_F(Menu, ListWrapsAndHasTheRightEntries) {
    frame();
    EXPECT_EQ(info().nitems, 19);
    tap(VK_UP);
    EXPECT_EQ(info().sel, E_QUIT_START);
    tap(VK_DOWN);
    EXPECT_EQ(info().sel, 0);
    tap_pad(14);   // d-pad down
    EXPECT_EQ(info().sel, 1);
    tap_pad(18);   // stick down
    EXPECT_EQ(info().sel, 2);

    kind = 1;
    frame();
    EXPECT_EQ(info().nitems, 20);
    // A selection beyond the shorter list becomes its last entry.
    kind = 1;
    ui_debug_set(19, 0);
    kind = 0;
    frame();
    EXPECT_EQ(info().sel, E_QUIT_START);
}

TEST_F(Menu, ADiscThatDoesNotStartSaysSoAtOnce) {
    io.width = 640;   // drawn, so the monitor gets its note
    io.height = 400;
    const argb_pixel* const none[2] = {nullptr, nullptr};
    const int32_t zero[2] = {0, 0};
    ui_set_preview_frames(none, zero, nullptr, 0);
    ui_set_intro_still(0, nullptr, 0, 0);
    frame();
    EXPECT_STREQ(ui_debug_note(), "Warming up\xE2\x80\xA6");
    EXPECT_STREQ(ui_debug_help(), "Esc brings you back here.");

    ui_set_start_error("disc: can't open gone.cue");   // what the preview run found
    frame();
    EXPECT_STREQ(ui_debug_note(), "This disc doesn't start.");
    EXPECT_STREQ(ui_debug_help(), "disc: can't open gone.cue");   // Start's help: selected when the menu opens
    select(E_INTRO);
    EXPECT_STREQ(ui_debug_note(), "This disc doesn't start.");
    ui_set_start_error(nullptr);
    frame();
    EXPECT_STREQ(ui_debug_note(), "Warming up\xE2\x80\xA6");
}

// Every entry's help fits the help box's three lines (art_help_text: font 3 at 18 px,
// 524 units wide, lines 24 apart) and says what it has to say in the program itself.
// The Controls entry names the keys that cannot be rebound.
TEST_F(Menu, HelpTextsFitTheirBoxAndNameTheFixedKeys) {
    kind = 1;   // the pause menu: every entry
    frame();
    std::vector<std::string> helps;
    for (int e = 0; e < info().nitems; e++) {
        select(e);
        helps.emplace_back(ui_debug_help());
    }
    select(E_CONTROLS);
    const std::string controls = ui_debug_help();
    for (const char* key : {"F3", "F12", "F11"}) EXPECT_NE(controls.find(key), std::string::npos) << key;
    std::vector<argb_pixel> px(64 * 64);
    vg_target(px.data(), 64, 64);
    vg_reset();
    vg_begin();
    for (const std::string& help : helps) {
        EXPECT_LE(vg_text_wrap(3, help.c_str(), 18, 0, 18, 524, 24), 72.0f) << help;
        EXPECT_EQ(help.find("README"), std::string::npos) << help;
    }
    vg_begin();
}

TEST_F(Menu, HeldKeyRepeatsAfterDelayThenSteadily) {
    const double t0 = 200.0;
    in.keys[VK_DOWN] = true;
    std::vector<double> fired;
    int last = info().sel;
    for (int k = 0; k <= 101; k++) {
        in.now = t0 + k * 0.01;
        frame();
        if (info().sel != last) fired.push_back(in.now - t0);
        last = info().sel;
    }
    const double expect[] = {0, 0.4, 0.52, 0.64, 0.76, 0.88, 1.0};
    ASSERT_EQ(fired.size(), 7u);
    for (int i = 0; i < 7; i++) EXPECT_NEAR(fired[i], expect[i], 0.0101) << i;

    // Up for 0.05 s, then down again: the repeat goes on, no new press fires at once.
    in.keys[VK_DOWN] = false;
    const int sel = info().sel;
    for (int k = 1; k <= 5; k++) {
        in.now += 0.01;
        frame();
    }
    in.keys[VK_DOWN] = true;
    in.now += 0.01;
    frame();
    EXPECT_EQ(info().sel, sel);
}

TEST_F(Menu, InputHeldWhenTheMenuOpensDoesNothingUntilReleased) {
    in.keys[VK_RETURN] = true;
    ui_init();
    for (int i = 0; i < 100; i++, in.now += 0.01) EXPECT_EQ(frame(), 0);
    in.keys[VK_RETURN] = false;
    idle(0.1);
    EXPECT_EQ(tap(VK_RETURN), 1);
}

TEST_F(Menu, ChangingEachKindOfEntry) {
    struct change_case {
        int entry;
        int32_t* field;
        int32_t before;
        int key;
        int32_t after;
    } cases[] = {
        {E_FILTER, &cfg.filter, 0, VK_LEFT, 3},       // choices wrap
        {E_FILTER, &cfg.filter, 3, VK_RIGHT, 0},
        {E_VOLUME, &cfg.volume, 100, VK_RIGHT, 100},  // sliders clamp
        {E_VOLUME, &cfg.volume, 100, VK_LEFT, 90},    // by their step
        {E_VOLUME, &cfg.volume, 0, VK_LEFT, 0},
        {E_FF, &cfg.ff_speed, 8, VK_RIGHT, 8},
        {E_FF, &cfg.ff_speed, 2, VK_RIGHT, 3},
        {E_INTRO, &cfg.intro, 0, VK_RIGHT, 1},
        {E_ASPECT, &cfg.screen, 0, VK_LEFT, 2},
    };
    for (const change_case& c : cases) {
        cfg_defaults(&cfg);
        *c.field = c.before;
        select(c.entry);
        tap(c.key);
        EXPECT_EQ(*c.field, c.after) << "entry " << c.entry << " from " << c.before;
    }
    // Enter on a choice steps it forward; on a slider it does nothing.
    cfg_defaults(&cfg);
    cfg.filter = 1;
    select(E_FILTER);
    EXPECT_EQ(tap(VK_RETURN), 0);
    EXPECT_EQ(cfg.filter, 2);
    cfg.volume = 50;
    select(E_VOLUME);
    tap(VK_RETURN);
    EXPECT_EQ(cfg.volume, 50);
}

TEST_F(Menu, DisabledEntriesIgnoreChanges) {
    cfg.filter = 0;
    cfg.crt_glow = 50;
    select(E_GLOW);
    tap(VK_RIGHT);
    EXPECT_EQ(cfg.crt_glow, 50);
    cfg.filter = 3;   // CRT enables it
    tap(VK_RIGHT);
    EXPECT_EQ(cfg.crt_glow, 60);

    cfg.screen = 0;
    cfg.wide_fill = 0;
    select(E_FILL);
    tap(VK_RIGHT);
    EXPECT_EQ(cfg.wide_fill, 0);
    cfg.screen = 2;
    tap(VK_RIGHT);
    EXPECT_EQ(cfg.wide_fill, 1);
}

TEST_F(Menu, ValuesOutsideTheirRangeNeverIndexPastTheChoices) {
    io.width = 320, io.height = 200;   // draw the rows
    cfg.filter = 7;
    cfg.crt_mask = -3;
    cfg.volume = 250;
    cfg.ff_speed = 8;
    frame();
    EXPECT_STREQ(ui_debug_row_value(E_FILTER), "");
    EXPECT_STREQ(ui_debug_row_value(E_FILTER + 1), "");
    EXPECT_EQ(ui_debug_row_filled(E_VOLUME), 10);
    EXPECT_STREQ(ui_debug_row_value(E_FF), "8x");
    cfg.filter = 1;
    frame();
    EXPECT_STREQ(ui_debug_row_value(E_FILTER), "Smooth");
    // A change brings an out-of-range choice back into range.
    cfg.filter = 7;
    select(E_FILTER);
    tap(VK_RIGHT);
    EXPECT_EQ(cfg.filter, 0);
    cfg.filter = -5;
    tap(VK_RIGHT);
    EXPECT_EQ(cfg.filter, 3);

    EXPECT_STREQ(ui_pad_label(0), "-");
    EXPECT_STREQ(ui_pad_label(-4), "-");
    EXPECT_STREQ(ui_pad_label(22), "-");
    EXPECT_STRNE(ui_pad_label(1), "-");
    EXPECT_STRNE(ui_pad_label(21), "-");
}

TEST_F(Menu, ActionsReturnTheirResults) {
    select(E_START);
    EXPECT_EQ(tap(VK_RETURN), 1);
    select(E_QUIT_START);
    EXPECT_EQ(tap(VK_RETURN), 3);
    select(E_START);
    EXPECT_EQ(tap(VK_ESC), 0);   // Esc in the start menu changes nothing
    EXPECT_EQ(info().page, 0);
    EXPECT_EQ(info().sel, E_START);

    kind = 1;
    select(E_START);
    EXPECT_EQ(tap(VK_RETURN), 2);
    select(E_RESET_PAUSE);
    EXPECT_EQ(tap(VK_RETURN), 4);
    select(E_QUIT_PAUSE);
    EXPECT_EQ(tap(VK_RETURN), 3);
    select(E_FILTER);
    EXPECT_EQ(tap(VK_ESC), 2);
    EXPECT_EQ(tap_pad(9), 2);   // Start on the pad
    // Back overrides an OK in the same frame.
    select(E_QUIT_PAUSE);
    in.keys[VK_RETURN] = in.keys[VK_ESC] = true;
    EXPECT_EQ(frame(), 2);
}

TEST_F(Menu, TabChoosesTheOtherScene) {
    select(E_FILTER);   // default scene 0
    tap(VK_TAB);
    EXPECT_EQ(info().scene, 1);
    tap(VK_TAB);
    EXPECT_EQ(info().scene, 0);
    tap_pad(3);   // North
    EXPECT_EQ(info().scene, 1);
}

TEST_F(Menu, ControlsPageRebindsKeys) {
    const cfg_record before = cfg;
    open_controls();

    // Enter on "Up", then Backspace: unbound.
    tap(VK_RETURN);
    EXPECT_EQ(info().capture, 1);
    in.last_key = VK_BACK;
    frame();
    EXPECT_EQ(info().capture, 0);
    EXPECT_EQ(cfg.key[0], 0);

    // Esc leaves the binding as it was.
    cfg.key[0] = before.key[0];
    tap(VK_RETURN);
    in.last_key = VK_ESC;
    frame();
    EXPECT_EQ(info().capture, 0);
    EXPECT_EQ(cfg.key[0], before.key[0]);
    EXPECT_EQ(info().page, 1);

    // Any other key binds; no key keeps waiting.
    tap(VK_DOWN);
    tap(VK_RETURN);
    for (int i = 0; i < 10; i++) frame();
    EXPECT_EQ(info().capture, 1);
    in.last_key = 'K';
    frame();
    EXPECT_EQ(cfg.key[1], 'K');

    // Backspace held on a binding row clears the current column.
    in.keys[VK_BACK] = true;
    frame();
    in.keys[VK_BACK] = false;
    EXPECT_EQ(cfg.key[1], 0);

    // "Reset to defaults" restores all bindings; "Back" and Esc leave the page.
    for (int i = 0; i < 15; i++) tap(VK_DOWN);
    EXPECT_EQ(info().csel, 16);
    tap(VK_RETURN);
    EXPECT_EQ(memcmp(cfg.key, before.key, sizeof cfg.key), 0);
    tap(VK_DOWN);
    tap(VK_RETURN);
    EXPECT_EQ(info().page, 0);
    select(E_CONTROLS);
    tap(VK_RETURN);
    tap(VK_UP);
    EXPECT_EQ(info().csel, 17);   // wraps
    tap(VK_ESC);
    EXPECT_EQ(info().page, 0);
}

TEST_F(Menu, ControlsPageRebindsPadButtons) {
    open_controls();
    tap(VK_RIGHT);
    EXPECT_EQ(info().ccol, 1);
    tap_pad(0);   // South is OK
    ASSERT_EQ(info().capture, 2);
    // Binding South itself: the press ends the capture but does not act as OK again.
    in.pads = 1;
    in.last_pad = 0;
    frame();
    EXPECT_EQ(info().capture, 0);
    EXPECT_EQ(cfg.pad[0], 1);
    for (int i = 0; i < 60; i++, in.now += 0.01) frame();
    EXPECT_EQ(info().capture, 0);
    in.pads = 0;
    idle(0.1);

    // Another button; East (back) while capturing does not leave the page.
    tap_pad(0);
    ASSERT_EQ(info().capture, 2);
    in.pads = 1u << 1;
    in.last_pad = 1;
    frame();
    EXPECT_EQ(cfg.pad[0], 2);
    for (int i = 0; i < 30; i++, in.now += 0.01) frame();
    EXPECT_EQ(info().page, 1);
    in.pads = 0;
    idle(0.1);

    // Backspace while waiting for a pad button unbinds it.
    tap_pad(0);
    in.last_key = VK_BACK;
    frame();
    EXPECT_EQ(cfg.pad[0], 0);
}

TEST_F(Menu, MouseSelectsChangesAndActs) {
    io.width = 640, io.height = 400;   // half the page size
    frame();
    const int nitems = info().nitems;
    const float row_h = std::min(30.0f, 426.0f / nitems);
    auto row_y = [&](int row) { return (int)((296 + (row + 0.5f) * row_h) / 2); };

    cfg.filter = 0;
    cfg.volume = 100;
    ui_mouse(100, row_y(E_FILTER), 0, 0);
    frame();
    EXPECT_EQ(info().hover, E_FILTER);
    ui_mouse(100, row_y(E_FILTER), 1, 0);
    frame();
    EXPECT_EQ(info().sel, E_FILTER);
    EXPECT_EQ(cfg.filter, 1);
    frame();   // still held: no second click
    EXPECT_EQ(cfg.filter, 1);
    ui_mouse(100, row_y(E_FILTER), 0, 0);

    ui_mouse(100, row_y(E_VOLUME), 0, -1);
    frame();
    EXPECT_EQ(info().sel, E_VOLUME);
    EXPECT_EQ(cfg.volume, 90);

    ui_mouse(100, row_y(E_START), 1, 0);
    EXPECT_EQ(frame(), 1);
    ui_mouse(100, row_y(E_START), 0, 0);

    ui_mouse(400, row_y(E_FILTER), 0, 0);   // right of the list
    frame();
    EXPECT_EQ(info().hover, -1);
}

TEST_F(Menu, MessagesExpireAndReplace) {
    osd_message("Saved slot %d", 3);
    EXPECT_STREQ(osd_current(), "Saved slot 3");
    in.now += 2.0;
    osd_message("Loaded slot %d", 4);
    in.now += 2.0;
    EXPECT_STREQ(osd_current(), "Loaded slot 4");
    in.now += 0.6;
    EXPECT_STREQ(osd_current(), "");

    std::string longer(300, 'x');
    osd_message("%s", longer.c_str());
    EXPECT_EQ(strlen(osd_current()), 159u);

    int w, h, at;
    osd_overlay_size(400, &w, &h, &at);
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 66);
    EXPECT_EQ(at, 4);
    osd_overlay_size(1600, &w, &h, &at);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 220);
    EXPECT_EQ(at, 16);
}

TEST(Caption, AlphaScalesEveryPixel) {
    int w = 0, h = 0, w2 = 0, h2 = 0;
    EXPECT_EQ(osd_caption_test("Credit", 720, 0.0f, &w, &h), nullptr);
    const argb_pixel* full = osd_caption_test("Credit", 720, 1.0f, &w, &h);
    ASSERT_NE(full, nullptr);
    std::vector<argb_pixel> copy(full, full + (size_t)w * h);
    const argb_pixel* half = osd_caption_test("Credit", 720, 0.5f, &w2, &h2);
    ASSERT_EQ(w2, w);
    ASSERT_EQ(h2, h);
    int opaque = 0;
    for (size_t i = 0; i < copy.size(); i++) {
        EXPECT_EQ(half[i] & 0xFFFFFF, copy[i] & 0xFFFFFF);
        ASSERT_EQ(half[i] >> 24, (uint32_t)((copy[i] >> 24) * 0.5f)) << i;
        opaque += (copy[i] >> 24) == 255;
    }
    EXPECT_GT(opaque, 0);
}

}  // namespace
