// The tool-window toolkit: colours, focus and activation rules, page changes, panels.
#include <gtest/gtest.h>

#include "gfx.h"

namespace {

int activated[3];
int nbuttons = 3;

int three_buttons() {
    for (int i = 0; i < nbuttons; ++i)
        if (gfx_button(10, 10 + 20 * i, 60, "OK")) ++activated[i];
    return 0;
}

void frame(int key = 0, uint8_t shift = 0) {
    gfx_key = key;
    gfx_frame(three_buttons, shift);
}

struct Toolkit : ::testing::Test {
    void SetUp() override {
        gfx_canvas(120, 90, 2.0f);
        gfx_begin();
        gfx_mx = gfx_my = -1;
        nbuttons = 3;
        for (int& a : activated) a = 0;
        frame();   // the first frame counts the widgets
    }
};

TEST(ToolkitColour, IsDrawnOpaqueWithRedLow) { EXPECT_EQ(gfx_argb(0x002A20E4), 0xFFE4202Au); }

TEST_F(Toolkit, KeysMoveTheFocusRoundThePage) {
    frame(13);   // Enter on widget 0
    EXPECT_EQ(activated[0], 1);
    frame(40);   // Down: 0 -> 1
    frame(40);   // 1 -> 2
    frame(13);
    EXPECT_EQ(activated[2], 1);
    frame(40);   // 2 -> 0
    frame(9, 1);   // Shift+Tab: 0 -> 2
    frame(32);
    EXPECT_EQ(activated[2], 2);
    EXPECT_EQ(activated[1], 0);
}

TEST_F(Toolkit, ClickActivatesWithoutTakingFocusUnlessTheMouseMoved) {
    gfx_mx = 20;
    gfx_my = 32;   // over button 1
    gfx_click = 1;
    frame();
    EXPECT_EQ(activated[1], 1);
    frame(13);   // focus stayed on 0
    EXPECT_EQ(activated[0], 1);

    gfx_moved = 1;   // moving over button 1 takes the focus
    frame();
    EXPECT_EQ(activated[1], 1);
    frame(13);
    EXPECT_EQ(activated[1], 2);
}

TEST_F(Toolkit, NewPageResetsTheFocus) {
    frame(40);
    frame(40);   // focus on 2
    nbuttons = 2;   // the page changes
    frame();
    nbuttons = 3;
    frame();
    frame(13);
    EXPECT_EQ(activated[0], 1);
    EXPECT_EQ(activated[2], 0);
}

TEST_F(Toolkit, PanelsTallerThanThirtyCastAShadow) {
    const argb_pixel blue = 0xFF0B4FCF;
    panel(10, 10, 40, 30, 0xFFFFFF, 0x000000);
    EXPECT_NE(canvas[size_t(2 * 41) * gfx_pw + 2 * 30], blue);   // below the panel: no shadow
    panel(60, 10, 40, 31, 0xFFFFFF, 0x000000);
    EXPECT_EQ(canvas[size_t(2 * 43) * gfx_pw + 2 * 80], blue);
}

}  // namespace
