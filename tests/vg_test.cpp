// The vector rasterizer: exact coverage, clipping, the non-zero rule with clamped
// coverage, blending, and the transform stack.
#include <gtest/gtest.h>

#include <vector>

#include "vg.h"

namespace {

constexpr argb_pixel kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000;

struct Canvas {
    int w, h;
    std::vector<argb_pixel> px;
    Canvas(int width, int height, argb_pixel fill = kWhite) : w(width), h(height), px(size_t(width) * height, fill) {
        vg_target(px.data(), w, h);
        vg_reset();
    }
    argb_pixel at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// Source-over of an opaque colour at k/255 over an opaque destination, per channel.
argb_pixel over_opaque(argb_pixel dst, argb_pixel src, uint32_t k) {
    uint32_t out = 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
        out |= (((255 - k) * (dst >> s & 0xFF) + k * (src >> s & 0xFF) + 127) / 255) << s;
    return out;
}

TEST(Vg, IntegerRectangleFillsExactlyItsPixels) {
    Canvas c(8, 8);
    vg_begin();
    vg_rect(2, 3, 4, 2);
    vg_fill(kRed);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
            EXPECT_EQ(c.at(x, y), inside ? kRed : kWhite) << x << "," << y;
        }
}

TEST(Vg, FractionalEdgeGivesPartialCoverage) {
    Canvas c(16, 4);
    vg_begin();
    vg_rect(10.5f, 0, 3, 4);
    vg_fill(kRed);
    EXPECT_EQ(c.at(9, 1), kWhite);
    EXPECT_EQ(c.at(10, 1), over_opaque(kWhite, kRed, 128));   // half covered: k = trunc(127.5 + 0.5)
    EXPECT_EQ(c.at(11, 1), kRed);
    EXPECT_EQ(c.at(13, 1), over_opaque(kWhite, kRed, 128));
}

TEST(Vg, ClipsAtTheTargetAndDiscardsWhatLiesOutside) {
    Canvas c(6, 6);
    vg_begin();
    vg_rect(-5, -5, 9, 9);   // right and bottom edges at 4
    vg_fill(kRed);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(c.at(x, y), x < 4 && y < 4 ? kRed : kWhite) << x << "," << y;

    Canvas d(6, 6);
    vg_begin();
    vg_rect(20, 20, 5, 5);
    vg_fill(kRed);
    vg_rect(0, 0, 1, 1);   // the next fill starts with an empty path
    vg_fill(kRed);
    EXPECT_EQ(d.at(0, 0), kRed);
    int red = 0;
    for (argb_pixel p : d.px) red += p == kRed;
    EXPECT_EQ(red, 1);
}

TEST(Vg, OverlapsUniteAndHolesCut) {
    const argb_pixel half = 0x80FF0000;
    Canvas c(12, 4);
    vg_begin();
    vg_rect(0, 0, 6, 4);
    vg_push();
    vg_translate(10, 0);
    vg_scale(-1, 1);   // mirrored: the winding fix keeps the contour positive
    vg_rect(0, 0, 6, 4);
    vg_pop();
    vg_fill(half);
    const argb_pixel once = over_opaque(kWhite, 0xFFFF0000, 128);
    EXPECT_EQ(c.at(1, 1), once);
    EXPECT_EQ(c.at(5, 1), once);   // overlap blended once
    EXPECT_EQ(c.at(8, 1), once);
    EXPECT_EQ(c.at(11, 1), kWhite);

    Canvas r(40, 40);
    vg_begin();
    vg_ring(20, 20, 15, 4);
    vg_fill(kRed);
    EXPECT_EQ(r.at(20, 20), kWhite);   // the middle stays empty
    EXPECT_EQ(r.at(20, 7), kRed);      // inside the band
    EXPECT_EQ(r.at(0, 0), kWhite);
}

TEST(Vg, DegenerateEdgesEncloseNothing) {
    Canvas c(8, 8);
    const float line[4] = {1, 1, 6, 6};
    vg_begin();
    vg_poly(line, 2);
    vg_move(0, 3);
    vg_line(7, 3);   // horizontal, two points
    vg_fill(kRed);
    for (argb_pixel p : c.px) EXPECT_EQ(p, kWhite);
}

TEST(Vg, BlendsOverTransparentAndTinyCoverage) {
    // Over a transparent destination a partly covered pixel takes the colour with alpha k.
    Canvas c(4, 1, 0x00000000);
    vg_begin();
    vg_rect(0.5f, 0, 2, 1);
    vg_fill(0xFF336699);
    EXPECT_EQ(c.at(0, 0), 0x80336699u);
    EXPECT_EQ(c.at(1, 0), 0xFF336699u);

    // Coverage 0.001 leaves the pixel alone; 0.9999 at alpha 255 gives the plain colour.
    Canvas d(4, 1);
    vg_begin();
    vg_rect(0.999f, 0, 0.9991f, 1);   // 0.001 of pixel 0, then 0.9991 of pixel 1
    vg_fill(kRed);
    EXPECT_EQ(d.at(0, 0), kWhite);
    EXPECT_EQ(d.at(1, 0), kRed);
}

TEST(Vg, TransformStackHoldsSixteen) {
    Canvas c(40, 2);
    for (int i = 0; i < 17; ++i) {   // the seventeenth push saves nothing
        vg_push();
        vg_translate(1, 0);
    }
    // The first pop restores the sixteenth saved transform: 15 translations, not 16.
    vg_pop();
    vg_begin();
    vg_rect(0, 0, 1, 1);
    vg_fill(kRed);
    EXPECT_EQ(c.at(15, 0), kRed);
    EXPECT_EQ(c.at(16, 0), kWhite);
    // After the other pops the transform is the one saved first: identity plus nothing.
    for (int i = 0; i < 20; ++i) vg_pop();
    vg_begin();
    vg_rect(0, 0, 1, 1);
    vg_fill(kRed);
    EXPECT_EQ(c.at(0, 0), kRed);

    // Sixteen pops restore the sixteen saved transforms in reverse order.
    vg_reset();
    for (int i = 0; i < 16; ++i) {
        vg_push();
        vg_translate(2, 0);
    }
    vg_pop();   // back to 15 translations of 2
    vg_begin();
    vg_rect(0, 1, 1, 1);
    vg_fill(kRed);
    EXPECT_EQ(c.at(30, 1), kRed);
}

TEST(Vg, StrokeAndCurvesCoverTheirShapes) {
    Canvas c(32, 32);
    const float pts[4] = {4, 16, 28, 16};
    vg_begin();
    vg_stroke(pts, 2, 0, 4);
    vg_fill(kRed);
    EXPECT_EQ(c.at(16, 15), kRed);
    EXPECT_EQ(c.at(16, 16), kRed);
    EXPECT_EQ(c.at(16, 20), kWhite);
    EXPECT_EQ(c.at(3, 15), kRed);   // round end beyond the first point

    Canvas q(32, 32);
    vg_begin();
    vg_move(0, 0);
    vg_quad(32, 0, 32, 32);   // the curve passes (24, 8); the closing edge is the diagonal
    vg_fill(kRed);
    EXPECT_EQ(q.at(24, 14), kRed);
    EXPECT_EQ(q.at(28, 3), kWhite);
    EXPECT_EQ(q.at(3, 28), kWhite);
}

// Deferred fills draw what direct fills draw, and a recording tells whether it differs
// from the one before; the damage record covers every changed pixel.
TEST(Vg, DeferredFillsAndDamage) {
    auto shapes = [](argb_pixel colour, float x) {
        vg_begin();
        vg_circle(x, 12.5f, 9.3f);
        vg_fill(colour);
        vg_begin();
        vg_rect(3.25f, 20, 40, 7.5f);
        vg_fill(0x80336699);
    };
    Canvas direct(64, 40, 0x40FFFFFF);
    shapes(kRed, 20.4f);
    Canvas deferred(64, 40, 0x40FFFFFF);
    std::vector<int> lo(40, 64), hi(40, 0);
    vg_defer(deferred.px.data());
    shapes(kRed, 20.4f);
    EXPECT_TRUE(vg_defer_end());
    EXPECT_EQ(deferred.px, std::vector<argb_pixel>(size_t(64 * 40), 0x40FFFFFF));  // nothing drawn yet
    vg_damage(deferred.px.data(), lo.data(), hi.data(), 40);
    vg_defer_draw();
    vg_damage(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(deferred.px, direct.px);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 64; x++)
            if (direct.at(x, y) != 0x40FFFFFF) {
                EXPECT_TRUE(x >= lo[y] && x < hi[y]) << x << "," << y;
            }

    vg_defer(deferred.px.data());
    shapes(kRed, 20.4f);
    EXPECT_FALSE(vg_defer_end());
    for (const argb_pixel colour : {kRed, 0xFFFF0001u}) {
        vg_defer(deferred.px.data());
        shapes(colour, colour == kRed ? 20.5f : 20.4f);
        EXPECT_TRUE(vg_defer_end());
    }
}

}  // namespace
