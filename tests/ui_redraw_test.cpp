// The menu redraws only what the last frame drew over its background: after any run
// of frames the picture must equal the one a frame drawn from scratch gives for the
// same state (a new window size redraws everything).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app.h"
#include "config.h"
#include "ui.h"

namespace {

bool held[256];
double clock_now = 100;

int key(int vk) { return vk > 0 && vk < 256 && held[vk]; }
uint32_t pads() { return 0; }
int last_key() { return 0; }
int last_pad() { return -1; }
double now() { return clock_now; }

constexpr int VK_DOWN = 40, VK_RIGHT = 39;

ui_test_io io{key, pads, last_key, last_pad, now, 0, 0};

uint32_t picture_hash() {
    int w, h;
    const argb_pixel* px = ui_debug_pixels(&w, &h);
    if (!px) return 0;
    uint32_t f = 2166136261u;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(px);
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i++) f = (f ^ b[i]) * 16777619u;
    return f;
}

class MenuRedraw : public ::testing::TestWithParam<int> {
protected:
    std::string saved_prefix;
    uint8_t kind = 0;
    void SetUp() override {
        saved_prefix = uitest_prefix;
        uitest_prefix = "menu-test";
        cfg_defaults(&cfg);
        io.width = 800;
        io.height = 500;
        ui_test_set_io(&io);
        ui_init();
        for (int i = 0; i < 20; i++) frame();  // keys held at opening let go
    }
    void TearDown() override {
        ui_test_set_io(nullptr);
        uitest_prefix = saved_prefix;
    }
    void frame() {
        ui_frame(kind);
        clock_now += 0.02;
    }
    void tap(int vk) {
        held[vk] = true;
        frame();
        held[vk] = false;
        frame();
    }
    // The picture of the current state drawn from scratch.
    uint32_t fresh_hash() {
        io.width += 2;
        frame();
        io.width -= 2;
        frame();
        return picture_hash();
    }
};

TEST_P(MenuRedraw, EveryFrameEqualsAFullRedraw) {
    kind = uint8_t(GetParam());
    struct Step {
        int sel, page;
        int key;  // pressed after selecting, 0 for none
    };
    const Step steps[] = {
        {0, 0, 0},  {5, 0, 0},        {5, 0, VK_RIGHT}, {1, 0, VK_RIGHT}, {14, 0, VK_DOWN},
        {17, 0, 0}, {17, 1, VK_DOWN}, {17, 1, VK_RIGHT}, {17, 1, 0},     {3, 0, 0},
        {18, 0, 0}, {2, 0, VK_DOWN},
    };
    for (const Step& s : steps) {
        ui_debug_set(s.sel, s.page);
        frame();
        if (s.key) tap(s.key);
        frame();
        const uint32_t drawn = picture_hash();
        EXPECT_EQ(drawn, fresh_hash()) << "selection " << s.sel << " page " << s.page;
    }
}

INSTANTIATE_TEST_SUITE_P(StartAndPause, MenuRedraw, ::testing::Values(0, 1));

}  // namespace
