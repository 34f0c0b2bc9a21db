// Menu art: the page mapping, the highlighted row, the update button's rectangle and
// the caption's size.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui_art.h"

namespace {

TEST(MenuArt, PageIsCentredAndScaled) {
    struct Case {
        int w, h;
        art_rect page;
    };
    // The smaller of the two window-to-page ratios sets the scale. For 1920 x 1080 that is
    // min(1.5, 1.35) = 1.35, so the page is 1728 wide and (1920 - 1728) / 2 = 96 from the left.
    const Case cases[] = {
        {1280, 800, {0, 0, 1280, 800}},
        {1920, 1080, {96, 0, 1728, 1080}},
        {1000, 1000, {0, 188, 1000, 625}},   // OY 187.5 rounds to 188
    };
    for (const Case& c : cases) {
        std::vector<argb_pixel> px(size_t(c.w) * c.h);
        art_begin(px.data(), c.w, c.h);
        art_rect r = art_dev(0, 0, 1280, 800);
        EXPECT_EQ(r.x, c.page.x) << c.w;
        EXPECT_EQ(r.y, c.page.y) << c.w;
        EXPECT_EQ(r.w, c.page.w) << c.w;
        EXPECT_EQ(r.h, c.page.h) << c.w;
        // Back from device to page, within half a pixel.
        art_rect m = art_dev(650, 182, 560, 420);
        float px_, py_;
        art_page_pos(m.x, m.y, &px_, &py_);
        // Device positions are whole pixels, so the way back may be off by half a pixel, or 0.5 /
        // s page units: 0.64 in the 1000-pixel window.
        const float s = float(c.page.w) / 1280;
        EXPECT_NEAR(px_, 650, 0.5 / s + 1e-3);
        EXPECT_NEAR(py_, 182, 0.5 / s + 1e-3);
    }
}

// The argument is the bar's position in rows. Distances of 0.2 and 0.24 from row 2 still select
// it; halfway between two rows gives -1.
TEST(MenuArt, RowIsHighlightedOnlyNearTheBar) {
    EXPECT_EQ(art_highlighted_row(2.2f), 2);
    EXPECT_EQ(art_highlighted_row(2.5f), -1);
    EXPECT_EQ(art_highlighted_row(0.0f), 0);
    EXPECT_EQ(art_highlighted_row(1.76f), 2);
}

TEST(MenuArt, UpdateButtonExistsOnlyWhenDrawn) {
    std::vector<argb_pixel> px(1280 * 800);
    art_begin(px.data(), 1280, 800);
    const char* keys[] = {"ENTER"};
    const char* words[] = {"Select"};
    art_band(keys, words, 1, "Update", 1);
    art_rect b = art_band_button();
    EXPECT_GT(b.w, 24);
    EXPECT_EQ(b.y, 756);
    EXPECT_EQ(b.h, 30);
    // At 1280 x 800 the scale is 1, so these are page units too; the button ends 40 short of the
    // page's right edge.
    EXPECT_EQ(b.x + b.w, 1240);
    // Drawing the band without a label must clear the rectangle left by the call before.
    art_band(keys, words, 1, nullptr, 0);
    b = art_band_button();
    EXPECT_EQ(b.x | b.y | b.w | b.h, 0);
    art_band(keys, words, 1, "v1.1", 0);   // a status line is no button
    b = art_band_button();
    EXPECT_EQ(b.w, 0);
}

TEST(MenuArt, CaptionSizeFollowsTheText) {
    int w, h;
    art_caption_size("Remastered intro", &w, &h, 2);
    EXPECT_EQ(h, 72);
    // Text width at size 16 plus 40 of padding, times the scale of 2, rounded up so that no
    // fraction of a pixel is cut off.
    EXPECT_EQ(w, int(std::ceil((vg_text_w(3, "Remastered intro", 16) + 40) * 2)));
    std::vector<argb_pixel> px(size_t(w) * h, 0);
    art_caption(px.data(), w, h, "Remastered intro", 2);
    int white = 0;
    for (argb_pixel p : px) white += p == 0xFFFFFFFF;
    EXPECT_GT(white, 50);   // the text is there
}

}  // namespace
