// VDP line renderer on small hand-built scenes. Expected pixels are computed here from
// each scene's description with the console's own colour levels.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vdp.h"
#include "vdp_scene.h"

namespace {

using namespace vdpscene;

// Output levels of the 3-bit colour channels: normal, shadow, highlight.
constexpr uint32_t LEVEL[3][8] = {
    {0, 52, 87, 116, 144, 172, 206, 255},
    {0, 29, 52, 70, 87, 101, 116, 130},
    {130, 144, 158, 172, 187, 206, 228, 255},
};
enum { NORMAL = 0, SHADOW = 1, HILITE = 2 };

// CRAM entry i holds red = i & 7, green = (i >> 3) & 7, blue = 0: 64 distinct colours.
uint16_t cram_word(int i) { return uint16_t((i & 7) << 1 | ((i >> 3) & 7) << 5); }
uint32_t rgb(int i, int level = NORMAL) {
    return LEVEL[level][i & 7] << 16 | LEVEL[level][(i >> 3) & 7] << 8 | LEVEL[level][0];
}

constexpr uint16_t PLANE_A = 0xC000, PLANE_B = 0xE000, WINDOW = 0xB000, SPRITES = 0xA800,
                   HSCROLL = 0xAC00;

// A "coordinate" plane: the cell at (row R, column C) names pattern 1 + (C + 3R) % 7 in
// palette C & 3, and pattern T's pixel (row pr, column px) has colour (T + px + 2 pr) % 15 + 1.
// Every pixel is opaque and its CRAM index follows from its plane position alone.
int coord_pattern(int C, int R) { return 1 + (C + 3 * R) % 7; }
int coord_index(uint32_t q, uint32_t r) {
    int C = int(q >> 3), R = int(r >> 3);
    int T = coord_pattern(C, R);
    int colour = (T + int(q & 7) + 2 * int(r & 7)) % 15 + 1;
    return (C & 3) * 16 + colour;
}
void coord_patterns() {
    for (int T = 1; T <= 7; T++) {
        std::vector<uint32_t> rows;
        for (int pr = 0; pr < 8; pr++) {
            uint32_t row = 0;
            for (int px = 0; px < 8; px++) row = row << 4 | uint32_t((T + px + 2 * pr) % 15 + 1);
            rows.push_back(row);
        }
        pattern(T, {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7]});
    }
}
void coord_table(uint16_t base, int w_cells, int h_cells) {
    set_reg(15, 2);
    command(VRAM_W, base);
    for (int R = 0; R < h_cells; R++)
        for (int C = 0; C < w_cells; C++) data(name(coord_pattern(C, R), C & 3));
}

struct VdpRender : ::testing::Test {
    void SetUp() override {
        vdp_reset();
        vdp_exl = vdp_exr = 0;
        vdp_plane_ext = nullptr;
        vdp_plane_remap = nullptr;
        vdp_vram_dma = nullptr;
        set_reg(1, 0x44);
        set_reg(2, PLANE_A >> 10);
        set_reg(3, WINDOW >> 10);
        set_reg(4, PLANE_B >> 13);
        set_reg(5, SPRITES >> 9);
        set_reg(7, 0);
        set_reg(12, 0x81);
        set_reg(13, HSCROLL >> 10);
        set_reg(16, 0x01);  // 64 x 32 cells
        for (int i = 0; i < 64; i++) cram(i, cram_word(i));
        vdp_frame_start();
    }
    void TearDown() override {
        vdp_exl = vdp_exr = 0;
        vdp_plane_ext = nullptr;
        vdp_plane_remap = nullptr;
        vdp_vram_dma = nullptr;
    }
    static void h32() { set_reg(12, 0x00); set_reg(5, SPRITES >> 9); }
    static uint32_t px(int line, int column) { return vdp.frame[line][column + vdp_exl]; }
};

// --- planes and scrolling ---------------------------------------------------------------

uint16_t hs_of_line(int y, int plane) { return uint16_t((y * 7 + 3 + plane * 100) & 0x3FF); }
uint16_t vs_of_column(int c, int plane) { return uint16_t((c * 5 + 2 + plane * 40) & 0x7FF); }

struct ScrollCase {
    int plane;     // 0 = B, 1 = A
    int hmode;     // register 11 bits 0-1
    bool vcolumns; // register 11 bit 2
    bool wide;     // H40
};

class VdpScroll : public VdpRender, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(VdpScroll, PlanePixelsFollowScrollTables) {
    const ScrollCase c = GetParam();
    if (!c.wide) h32();
    set_reg(11, c.hmode | (c.vcolumns ? 4 : 0));
    coord_patterns();
    coord_table(c.plane ? PLANE_A : PLANE_B, 64, 32);
    for (int y = 0; y < 224; y++) {
        vram_word(uint16_t(HSCROLL + y * 4), hs_of_line(y, 1));
        vram_word(uint16_t(HSCROLL + y * 4 + 2), hs_of_line(y, 0));
    }
    for (int col = 0; col < 20; col++) {
        vsram(col * 2, vs_of_column(col, 1));
        vsram(col * 2 + 1, vs_of_column(col, 0));
    }
    const int W = c.wide ? 320 : 256;
    for (int y : {0, 1, 7, 9, 100, 223}) {
        vdp_line(y);
        ASSERT_EQ(vdp.line_width[y], W);
        const int table_line[4] = {0, y & 7, y & ~7, y};
        uint32_t hs = hs_of_line(table_line[c.hmode], c.plane) & 0x3FF;
        for (int x = 0; x < W; x++) {
            uint32_t vs = vs_of_column(c.vcolumns ? x >> 4 : 0, c.plane);
            uint32_t r = (vs + uint32_t(y)) & 255;
            uint32_t q = (uint32_t(x) - hs) & 511;
            ASSERT_EQ(px(y, x), rgb(coord_index(q, r))) << "line " << y << " column " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VdpScroll,
    ::testing::Values(ScrollCase{0, 0, false, true}, ScrollCase{1, 0, false, true},
                      ScrollCase{0, 1, false, true}, ScrollCase{1, 2, false, true},
                      ScrollCase{0, 3, false, true}, ScrollCase{1, 3, true, true},
                      ScrollCase{0, 2, true, false}, ScrollCase{1, 0, true, false}));

TEST_F(VdpRender, PlaneSizeCodes) {
    coord_patterns();
    struct Case { int reg16; int w, h; };
    // Code 2 acts as 32 cells; 128 x 64 is cut to 128 x 32 and 64 x 128 to 64 x 64. Row
    // 650 lies past every height the cuts leave.
    for (Case c : {Case{0x02, 32, 32}, Case{0x13, 128, 32}, Case{0x10, 32, 64}, Case{0x31, 64, 64}}) {
        set_reg(16, c.reg16);
        coord_table(PLANE_B, c.w, c.h);
        vram_word(HSCROLL + 2, 13);
        vsram(1, 600);
        vdp_line(50);
        for (int x = 0; x < 320; x++) {
            uint32_t r = (600u + 50) & uint32_t(c.h * 8 - 1);
            uint32_t q = (uint32_t(x) - 13) & uint32_t(c.w * 8 - 1);
            ASSERT_EQ(px(50, x), rgb(coord_index(q, r))) << c.reg16 << " column " << x;
        }
    }
}

// The normal columns are drawn in tile runs, the extra columns pixel by pixel: on one
// continuous plane both must give the pixels of the same formula.
TEST_F(VdpRender, TileRunsAndPerPixelColumnsAgree) {
    for (bool vcolumns : {false, true}) {
        h32();
        set_reg(11, vcolumns ? 4 : 0);
        coord_patterns();
        coord_table(PLANE_B, 64, 32);
        vram_word(HSCROLL + 2, 77);
        for (int col = 0; col < 20; col++) vsram(col * 2 + 1, vs_of_column(col, 0));
        vdp_exl = 37;
        vdp_exr = 61;
        vdp_line(30);
        ASSERT_EQ(vdp.line_width[30], 37 + 256 + 61);
        for (int x = -37; x < 256 + 61; x++) {
            int vcol = !vcolumns ? 0 : x < 0 ? 0 : x >= 256 ? 15 : x >> 4;
            uint32_t r = (vs_of_column(vcol, 0) + 30u) & 255;
            uint32_t q = (uint32_t(x) - 77) & 511;
            ASSERT_EQ(px(30, x), rgb(coord_index(q, r))) << vcolumns << " column " << x;
        }
    }
}

// --- window --------------------------------------------------------------------------------

TEST_F(VdpRender, WindowEdges) {
    solid_pattern(100, 1);
    set_reg(15, 2);
    command(VRAM_W, PLANE_A);
    for (int i = 0; i < 64 * 32; i++) data(name(100, 1));  // plane A: palette 1 colour 1
    coord_patterns();
    struct Case { int reg17, reg18, line; int from, to; };  // window columns [from, to)
    const Case cases[] = {
        {0x00, 0x00, 20, 0, 0},
        {0x05, 0x00, 20, 0, 80},
        {0x85, 0x00, 20, 80, 320},
        {0x80, 0x00, 20, 0, 0},     // zero width: no window whichever side
        {0x1F, 0x00, 20, 0, 320},   // wider than the picture
        {0x00, 0x02, 15, 0, 320},   // top two cell rows
        {0x00, 0x02, 16, 0, 0},
        {0x85, 0x82, 16, 0, 320},   // bottom from row 2: whole line
        {0x85, 0x82, 15, 80, 320},  // above it the horizontal window applies
    };
    for (bool wide : {true, false}) {
        if (!wide) h32();
        const int W = wide ? 320 : 256;
        coord_table(WINDOW, wide ? 64 : 32, 32);
        for (const Case& c : cases) {
            set_reg(17, c.reg17);
            set_reg(18, c.reg18);
            vdp_line(c.line);
            int to = std::min(c.to, W);
            int from = std::min(c.from, W);
            for (int x = 0; x < W; x++) {
                bool in = x >= from && x < to;
                uint32_t expect = in ? rgb(coord_index(uint32_t(x), uint32_t(c.line))) : rgb(17);
                ASSERT_EQ(px(c.line, x), expect) << "H40 " << wide << " reg17 " << c.reg17 << " reg18 "
                                                 << c.reg18 << " column " << x;
            }
        }
    }
}

TEST_F(VdpRender, VerticalWindowLeavesExtraColumnsToPlaneA) {
    solid_pattern(1, 1);
    solid_pattern(2, 2);
    set_reg(15, 2);
    command(VRAM_W, PLANE_A);
    for (int i = 0; i < 64 * 32; i++) data(name(1));
    command(VRAM_W, WINDOW);
    for (int i = 0; i < 64 * 32; i++) data(name(2));
    set_reg(18, 0x1F);  // window on every line
    vdp_exl = 24;
    vdp_exr = 40;
    vdp_line(3);
    for (int x = -24; x < 360; x++) ASSERT_EQ(px(3, x), rgb(x >= 0 && x < 320 ? 2 : 1)) << x;
}

// --- priority and shadow/highlight ------------------------------------------------------

struct Layers {
    bool a_opaque, a_pri, b_opaque, b_pri, s_opaque, s_pri;
};

// Column 0 of line 0 with plane A (palette 1, colour 1), plane B (palette 2, colour 2) and
// a sprite (palette 3, colour c) as the case says; backdrop is CRAM entry 5.
void layer_scene(const Layers& l, int sprite_colour = 3) {
    solid_pattern(1, 1);
    solid_pattern(2, 2);
    solid_pattern(3, sprite_colour);
    set_reg(7, 5);
    vram_word(PLANE_A, name(l.a_opaque ? 1 : 0, 1, l.a_pri));
    vram_word(PLANE_B, name(l.b_opaque ? 2 : 0, 2, l.b_pri));
    if (l.s_opaque) sprite(SPRITES, 0, 128, 0, 0, name(3, 3, l.s_pri), 128);
    else sprite(SPRITES, 0, 0, 0, 0, 0, 0);
    vdp_line(0);
}

TEST_F(VdpRender, LayerPriority) {
    enum { A = 17, B = 34, S = 51, BACK = 5 };
    struct Case { Layers l; int shown; };
    const Case cases[] = {
        {{1, 0, 1, 0, 1, 0}, S},     // low sprite over low planes
        {{1, 1, 1, 0, 1, 0}, A},     // high A over low sprite
        {{1, 1, 1, 0, 1, 1}, S},     // high sprite over high A
        {{1, 0, 1, 1, 1, 0}, B},     // high B over low A and low sprite
        {{1, 0, 1, 1, 0, 0}, B},
        {{1, 1, 1, 1, 0, 0}, A},     // A wins between equal priorities
        {{1, 0, 1, 0, 0, 0}, A},
        {{0, 0, 1, 0, 0, 0}, B},
        {{0, 0, 0, 0, 0, 0}, BACK},
        {{0, 1, 1, 0, 1, 0}, S},     // transparent high A does not hide the sprite
        {{0, 0, 1, 1, 1, 1}, S},
        {{0, 1, 0, 1, 1, 0}, S},     // over the backdrop
    };
    for (const Case& c : cases) {
        layer_scene(c.l);
        EXPECT_EQ(px(0, 0), rgb(c.shown)) << c.l.a_opaque << c.l.a_pri << c.l.b_opaque << c.l.b_pri
                                          << c.l.s_opaque << c.l.s_pri;
    }
}

TEST_F(VdpRender, ShadowAndHighlight) {
    set_reg(12, 0x89);  // H40 with shadow/highlight
    enum { A = 17, B = 34, BACK = 5 };
    struct Case { Layers l; int sprite_colour; int index; int level; };
    const Case cases[] = {
        {{1, 0, 1, 0, 0, 0}, 3, A, SHADOW},     // low planes are shadowed
        {{1, 1, 1, 0, 0, 0}, 3, A, NORMAL},     // a high plane is bright
        {{0, 1, 1, 0, 0, 0}, 3, B, NORMAL},     // priority of a transparent A still brightens
        {{0, 0, 0, 0, 0, 0}, 3, BACK, SHADOW},  // backdrop without priority
        {{1, 0, 1, 0, 1, 0}, 14, A, NORMAL},    // 0x3E over a shadowed plane: normal
        {{0, 1, 1, 0, 1, 0}, 14, B, HILITE},    // 0x3E over a bright plane: highlight
        {{0, 1, 1, 0, 1, 0}, 15, B, SHADOW},    // 0x3F over a bright plane: shadow
        {{1, 0, 1, 0, 1, 0}, 15, A, SHADOW},
        {{1, 0, 1, 0, 1, 0}, 3, 51, SHADOW},    // low sprite over low planes
        {{1, 0, 1, 0, 1, 1}, 3, 51, NORMAL},    // high sprite
        {{0, 1, 1, 0, 1, 0}, 3, 51, NORMAL},    // low sprite over bright planes
        {{1, 1, 1, 0, 1, 0}, 3, A, NORMAL},     // hidden sprite: the bright plane
    };
    for (const Case& c : cases) {
        layer_scene(c.l, c.sprite_colour);
        EXPECT_EQ(px(0, 0), rgb(c.index, c.level)) << c.l.a_opaque << c.l.a_pri << c.l.b_opaque << c.l.b_pri
                                                   << c.l.s_opaque << c.l.s_pri << " colour " << c.sprite_colour;
    }
    // Colour index 14 of any palette other than 3 shows normal even when low over low planes.
    layer_scene({1, 0, 1, 0, 1, 0}, 14);
    sprite(SPRITES, 0, 128, 0, 0, name(3, 1), 128);
    vdp_line(0);
    EXPECT_EQ(px(0, 0), rgb(16 + 14));
}

TEST_F(VdpRender, DisplayOffShowsBackdropAtNormalLevel) {
    set_reg(12, 0x89);
    set_reg(7, 0x2B);
    set_reg(1, 0x04);
    vdp_exl = 8;
    vdp_line(7);
    ASSERT_EQ(vdp.line_width[7], 328);
    for (int x = -8; x < 320; x++) ASSERT_EQ(px(7, x), rgb(0x2B)) << x;
}

// --- sprites -------------------------------------------------------------------------------

TEST_F(VdpRender, SpriteCellsAndFlips) {
    // 2 x 2 cells from pattern 10 on: cells run down each column first.
    for (int i = 0; i < 4; i++) solid_pattern(10 + i, 1 + i);
    pattern(20, {0x12345678, 0x12345678, 0x12345678, 0x12345678, 0x12345678, 0x12345678, 0x12345678,
                 0x12345678});
    struct Case { bool hflip, vflip; int line; int left, right; };
    const Case cases[] = {
        {false, false, 4, 1, 3}, {false, false, 12, 2, 4},
        {true, false, 4, 3, 1},  {false, true, 4, 2, 4},
        {true, true, 19, 3, 1},
    };
    for (const Case& c : cases) {
        sprite(SPRITES, 0, 128 + 4, 0x5, 1, name(10, 0, false, c.hflip, c.vflip), 128 + 20);
        sprite(SPRITES, 1, 128 + 4, 0x0, 0, name(20, 1, false, c.hflip), 128 + 100);
        vdp_line(c.line);
        EXPECT_EQ(px(c.line, 19), rgb(0));
        EXPECT_EQ(px(c.line, 20), rgb(c.left));
        EXPECT_EQ(px(c.line, 27), rgb(c.left));
        EXPECT_EQ(px(c.line, 28), rgb(c.right));
        EXPECT_EQ(px(c.line, 35), rgb(c.right));
        EXPECT_EQ(px(c.line, 36), rgb(0));
        if (c.line < 12) {
            for (int j = 0; j < 8; j++)
                EXPECT_EQ(px(c.line, 100 + j), rgb(16 + (c.hflip ? 8 - j : 1 + j))) << j;
        }
    }
}

// A sprite moved or made taller between lines, its link unchanged, is drawn where it
// now is from the next line on.
TEST_F(VdpRender, SpriteMovedOrResizedBetweenLines) {
    solid_pattern(10, 1);
    solid_pattern(11, 1);
    sprite(SPRITES, 0, 128 + 4, 0x0, 0, name(10), 128 + 20);   // one cell: lines 4-11
    vdp_line(4);
    EXPECT_EQ(px(4, 20), rgb(1));
    vram_word(SPRITES, 128 + 30);                              // only Y: lines 30-37
    vdp_line(5);
    EXPECT_EQ(px(5, 20), rgb(0));
    vdp_line(30);
    EXPECT_EQ(px(30, 20), rgb(1));
    sprite(SPRITES, 0, 128 + 30, 0x1, 0, name(10), 128 + 20);  // two cells high: lines 30-45
    vdp_line(40);
    EXPECT_EQ(px(40, 20), rgb(1));
}

TEST_F(VdpRender, SpriteListOrderAndCollision) {
    solid_pattern(1, 1);
    solid_pattern(2, 2);
    solid_pattern(3, 3);
    sprite(SPRITES, 0, 128, 0, 2, name(1), 128 + 10);   // links to 2
    sprite(SPRITES, 1, 128, 0, 0, name(3), 128 + 40);   // never visited
    sprite(SPRITES, 2, 128, 0, 0, name(2), 128 + 14);   // behind sprite 0 where they overlap
    status();
    vdp_line(0);
    EXPECT_EQ(px(0, 13), rgb(1));
    EXPECT_EQ(px(0, 17), rgb(1));
    EXPECT_EQ(px(0, 18), rgb(2));
    EXPECT_EQ(px(0, 40), rgb(0));
    EXPECT_EQ(status() & 0x60, 0x20);
    EXPECT_EQ(status() & 0x60, 0);  // shown once
}

// n one-cell sprites side by side on line 0, each colour 1 + i % 15.
void sprite_row(int n, int size, int step) {
    for (int i = 0; i < 15; i++) solid_pattern(1 + i, 1 + i);
    for (int i = 0; i < n; i++)
        sprite(SPRITES, i, 128, size, i + 1 < n ? i + 1 : 0, name(1 + i % 15), 128 + step * i);
}

TEST_F(VdpRender, SpritesPerLineLimit) {
    for (bool wide : {true, false}) {
        SetUp();
        if (!wide) h32();
        int limit = wide ? 20 : 16;
        sprite_row(limit + 1, 0, 8);
        status();
        vdp_line(0);
        EXPECT_EQ(px(0, (limit - 1) * 8), rgb(1 + (limit - 1) % 15)) << wide;
        EXPECT_EQ(px(0, limit * 8), rgb(0)) << wide;
        EXPECT_EQ(status() & 0x40, 0x40) << wide;
        // One line lower there are no sprites: no overflow.
        vdp_line(8);
        EXPECT_EQ(status() & 0x40, 0) << wide;
    }
}

TEST_F(VdpRender, SpritePixelBudget) {
    // Ten 4-cell sprites fetch 320 pixels: the walk ends quietly and the 11th is not drawn.
    sprite_row(11, 0xC, 30);
    status();
    vdp_line(0);
    EXPECT_EQ(px(0, 9 * 30 + 4), rgb(10));  // first cell of the 10th sprite
    EXPECT_EQ(px(0, 10 * 30 + 8), rgb(0));
    EXPECT_EQ(status() & 0x40, 0);
    // Thirteen 3-cell sprites fetch 312: the 14th gets one cell, then the budget runs out.
    SetUp();
    sprite_row(14, 0x8, 22);
    vdp_line(0);
    EXPECT_EQ(px(0, 13 * 22 + 4), rgb(14));
    EXPECT_EQ(px(0, 13 * 22 + 10), rgb(0));
    EXPECT_EQ(status() & 0x40, 0x40);
}

TEST_F(VdpRender, SpriteMasking) {
    solid_pattern(1, 1);
    solid_pattern(2, 2);
    solid_pattern(3, 3);
    // An X = 0 sprite after a visible one masks the rest of the line.
    sprite(SPRITES, 0, 128, 0, 1, name(1), 128 + 50);
    sprite(SPRITES, 1, 128, 0, 2, name(2), 0);
    sprite(SPRITES, 2, 128, 0, 0, name(3), 128 + 90);
    vdp_line(0);
    EXPECT_EQ(px(0, 50), rgb(1));
    EXPECT_EQ(px(0, 90), rgb(0));
    // First in the list it masks nothing.
    sprite(SPRITES, 0, 128, 0, 1, name(2), 0);
    sprite(SPRITES, 1, 128, 0, 2, name(1), 128 + 50);
    vdp_line(0);
    EXPECT_EQ(px(0, 50), rgb(1));
    EXPECT_EQ(px(0, 90), rgb(3));
    // Masked sprites still count against the per-line limit.
    sprite_row(21, 0, 8);
    sprite(SPRITES, 1, 128, 0, 2, name(2), 0);
    status();
    vdp_line(0);
    EXPECT_EQ(px(0, 0), rgb(1));
    EXPECT_EQ(px(0, 16), rgb(0));
    EXPECT_EQ(status() & 0x40, 0x40);
}

TEST_F(VdpRender, SpriteTableWrittenByDmaCopy) {
    solid_pattern(4, 4);
    // Build the entry elsewhere and copy it into the sprite table: the copy keeps the
    // sprite cache current.
    sprite(0x9000, 0, 128 + 2, 0, 0, name(4), 128 + 60);
    set_reg(1, 0x54);
    set_reg(15, 1);
    set_reg(19, 8);
    set_reg(20, 0);
    set_reg(21, 0x00);
    set_reg(22, 0x90);
    set_reg(23, 0xC0);
    command(0x21, SPRITES);
    vdp_line(2);
    EXPECT_EQ(px(2, 60), rgb(4));
    EXPECT_EQ(px(2, 59), rgb(0));
}

TEST_F(VdpRender, SpritesInExtraColumns) {
    solid_pattern(1, 1);
    solid_pattern(2, 2);
    vdp_exr = 108;
    // Columns below -exl wrap 512 to the right: X = 8 lands at 392.
    sprite(SPRITES, 0, 128, 0, 1, name(1), 8);
    sprite(SPRITES, 1, 128, 0, 0, name(2), 128 + 330);
    vdp_line(0);
    EXPECT_EQ(vdp.line_width[0], 428);
    EXPECT_EQ(px(0, 392), rgb(1));
    EXPECT_EQ(px(0, 399), rgb(1));
    EXPECT_EQ(px(0, 330), rgb(2));
    // Left columns take sprites at negative positions.
    vdp_exr = 0;
    vdp_exl = 16;
    sprite(SPRITES, 0, 128, 0, 1, name(1), 128 - 16);
    vdp_line(0);
    EXPECT_EQ(px(0, -16), rgb(1));
    EXPECT_EQ(px(0, -9), rgb(1));
    EXPECT_EQ(px(0, -8), rgb(0));
}

TEST_F(VdpRender, SpriteLimitGrowsWithExtraColumns) {
    vdp_exl = 54;
    vdp_exr = 54;  // 428 columns: 428 * 20 / 320 = 26 sprites
    for (int i = 0; i < 15; i++) solid_pattern(1 + i, 1 + i);
    for (int i = 0; i < 27; i++)
        sprite(SPRITES, i, 128, 0, i < 26 ? i + 1 : 0, name(1 + i % 15), 128 - 54 + 8 * i);
    status();
    vdp_line(0);
    EXPECT_EQ(px(0, -54 + 25 * 8), rgb(1 + 25 % 15));
    EXPECT_EQ(px(0, -54 + 26 * 8), rgb(0));
    EXPECT_EQ(status() & 0x40, 0x40);
}

// Table bases and pattern numbers: each case puts one tile where the register's bits
// (masked as the hardware masks them) name it, and looks at its first pixel.
TEST_F(VdpRender, TableBasesAndPatternNumbers) {
    struct Case {
        const char* what;
        void (*scene)();
        int column;
        int colour;
    };
    const Case cases[] = {
        {"plane A base: register 2 bits 3-5", [] {
             set_reg(4, 0);                 // plane B out of the way
             set_reg(2, 0xE000 >> 10 | 0xC7);
             vram_word(0xE000, name(5));
         }, 0, 5},
        {"plane B base: register 4 bits 0-2", [] {
             set_reg(4, 0xFF);
             vram_word(0xE000, name(5));
         }, 0, 5},
        {"plane patterns reach 0x7FF", [] {
             solid_pattern(0x480, 6);
             vram_word(PLANE_B, name(0x480));
         }, 0, 6},
        {"plane patterns reach 0x7FF in extra columns", [] {
             solid_pattern(0x480, 6);
             vram_word(PLANE_B + 63 * 2, name(0x480));   // the cell left of column 0
             vdp_exl = 8;
         }, -8, 6},
        {"H32 window base keeps register 3 bit 1", [] {
             h32();
             set_reg(3, WINDOW >> 10 | 0x02);
             set_reg(18, 0x80);   // window on every line
             vram_word(WINDOW + 0x800, name(5));
         }, 0, 5},
        {"H32 sprite table keeps register 5 bit 0", [] {
             h32();
             set_reg(5, SPRITES >> 9 | 0x01);
             sprite(SPRITES + 0x200, 0, 128, 0, 0, name(5), 128 + 40);
         }, 40, 5},
        {"a sprite's next cell after pattern 0x7FF is pattern 0", [] {
             solid_pattern(0x7FF, 7);
             solid_pattern(0, 6);   // the planes show it too, in palette 0
             sprite(SPRITES, 0, 128, 0x4, 0, name(0x7FF, 1), 128 + 40);   // two cells wide
         }, 48, 16 + 6},
    };
    for (const Case& c : cases) {
        SetUp();
        solid_pattern(5, 5);
        c.scene();
        vdp_line(0);
        EXPECT_EQ(px(0, c.column), rgb(c.colour)) << c.what;
    }
}

// The walk ends at a link beyond the table (64 entries in H32, 80 in H40) and after as
// many visits as the table has entries, even when the links loop.
TEST_F(VdpRender, SpriteWalkEndsAtTableLimits) {
    // H32 with entry 64 cached from H40: a link of 64 ends the walk before it.
    const auto patterns = [] {
        solid_pattern(1, 1);
        solid_pattern(2, 2);
    };
    patterns();
    sprite(SPRITES, 64, 128, 0, 0, name(2), 128 + 100);
    h32();
    sprite(SPRITES, 0, 128, 0, 64, name(1), 128 + 10);
    vdp_line(0);
    EXPECT_EQ(px(0, 10), rgb(1));
    EXPECT_EQ(px(0, 100), rgb(0)) << "entry 64 drawn in H32";
    // H40: entries 0-79 linked in a ring back to 1, entry 1 on the line. The 81st visit
    // would be entry 1 again, drawing it over itself: a collision.
    SetUp();
    patterns();
    for (int i = 0; i < 80; i++)
        sprite(SPRITES, i, i == 1 ? 128 : 400, 0, i < 79 ? i + 1 : 1, name(1), 128 + 60);
    status();
    vdp_line(0);
    EXPECT_EQ(px(0, 60), rgb(1));
    EXPECT_EQ(status() & 0x60, 0) << "an entry visited twice";
    // H40: a link of 80 or more ends the walk (entry 80 does not exist).
    SetUp();
    patterns();
    sprite(SPRITES, 0, 128, 0, 80, name(1), 128 + 10);
    vdp_line(0);
    EXPECT_EQ(px(0, 10), rgb(1));
}

// The pixel budget grows by the extra columns: 428 pixels at 428 columns in H40.
TEST_F(VdpRender, SpritePixelBudgetGrowsWithExtraColumns) {
    vdp_exl = vdp_exr = 54;
    for (int i = 0; i < 15; i++) solid_pattern(1 + i, 1 + i);
    for (int i = 0; i < 14; i++)   // 14 four-cell sprites: 448 pixels
        sprite(SPRITES, i, 128, 0xC, i < 13 ? i + 1 : 0, name(1 + i), 128 - 54 + 32 * i);
    status();
    vdp_line(0);
    EXPECT_EQ(px(0, -54 + 13 * 32), rgb(14)) << "the 14th sprite's first cell";
    EXPECT_EQ(px(0, -54 + 13 * 32 + 8), rgb(15)) << "and its second (cells take patterns 14, 15, ...)";
    EXPECT_EQ(status() & 0x40, 0x40) << "its third cell is past the budget";
}

// --- widths and hooks ---------------------------------------------------------------------

TEST_F(VdpRender, WidthFollowsRegister12PerLine) {
    solid_pattern(1, 1);
    set_reg(15, 2);
    command(VRAM_W, PLANE_B);
    for (int i = 0; i < 64 * 32; i++) data(name(1));
    set_reg(12, 0x00);
    vdp_line(0);
    set_reg(12, 0x81);
    vdp_line(1);
    EXPECT_EQ(vdp.line_width[0], 256);
    EXPECT_EQ(vdp.line_width[1], 320);
    EXPECT_EQ(px(1, 319), rgb(1));
}

TEST_F(VdpRender, ExtraColumnsAndWidthAreClamped) {
    vdp_exl = 400;
    vdp_exr = 400;
    vdp_line(0);
    EXPECT_EQ(vdp.line_width[0], 448);
    vdp_exl = -5;
    vdp_exr = -5;
    vdp_line(1);
    EXPECT_EQ(vdp.line_width[1], 320);
    // A width no real mode has (as a save state could carry) falls back to register 12.
    for (int w : {0, -1, 1000, 448}) {
        vdp.width = w;
        vdp_line(2);
        EXPECT_EQ(vdp.line_width[2], 320) << w;
    }
}

TEST_F(VdpRender, PlaneExtensionHook) {
    solid_pattern(1, 1);
    set_reg(15, 2);
    command(VRAM_W, PLANE_B);
    for (int i = 0; i < 64 * 32; i++) data(name(1, 2, (i & 63) == 0));  // column 0 cells high
    vram_word(HSCROLL + 2, 0);
    set_reg(7, 5);
    vdp_exl = 16;
    vdp_exr = 16;
    // Left: colour from the column (0 = transparent); right: declined, so the plane continues.
    // Results beyond 4 bits keep their low 4 bits.
    vdp_plane_ext = [](int plane, int, int column, int, int) -> int {
        if (plane != 0 || column >= 0) return -1;
        return column == -1 ? 0x123 : (-column) & 0xF;
    };
    set_reg(12, 0x89);  // shadow/highlight shows the priority taken from the edge entry
    vdp_line(0);
    for (int x = -16; x < 0; x++) {
        int c = x == -1 ? 3 : (-x) & 0xF;
        // Priority from the left edge cell (high): bright; transparent shows the backdrop.
        uint32_t expect = c ? rgb(32 + c) : rgb(5);
        EXPECT_EQ(px(0, x), expect) << x;
    }
    for (int x = 320; x < 336; x++) EXPECT_EQ(px(0, x), rgb(33, SHADOW)) << x;  // column 40: low
}

TEST_F(VdpRender, PlaneRemapHook) {
    coord_patterns();
    coord_table(PLANE_B, 64, 32);
    vram_word(HSCROLL + 2, 5);
    vsram(1, 0);
    vdp_exl = 8;
    vdp_exr = 8;
    // Left columns mirror the picture with a row offset; right columns become transparent.
    vdp_plane_remap = [](int, int column, int, int* dy, int) -> int {
        if (column >= 0) return VDP_REMAP_TRANSPARENT;
        *dy = 8;
        return -column - 1;
    };
    set_reg(7, 9);
    vdp_line(3);
    for (int x = -8; x < 0; x++) {
        uint32_t q = (uint32_t(-x - 1) - 5) & 511;
        EXPECT_EQ(px(3, x), rgb(coord_index(q, 3 + 8))) << x;
    }
    for (int x = 320; x < 328; x++) EXPECT_EQ(px(3, x), rgb(9)) << x;
}

TEST_F(VdpRender, LinesPastTheActiveAreaDrawNothing) {
    vdp.frame[230][0] = 0x123456;
    vdp_line(230);
    EXPECT_EQ(vdp.frame[230][0], 0x123456u);
    set_reg(1, 0x4C);
    vdp_frame_start();
    vdp_line(230);
    EXPECT_EQ(vdp.frame[230][0], rgb(0));
}

}  // namespace
