// Golden hashes of what the picture devices produce: whole VDP frames of random scenes
// (every plane, window, scroll, sprite and shadow/highlight mode, with and without the
// widescreen columns and hooks), graphics-ASIC operations over random word RAM in every
// map geometry and write mode, vector fills of random shapes, and the menu art drawn at
// three window sizes. The hashes pin the output bit for bit, so that faster code
// paths are held to exactly the pictures the plain ones made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asic.h"
#include "state.h"
#include "test_util.h"
#include "ui_art.h"
#include "vdp.h"
#include "vdp_scene.h"
#include "vg.h"
#include "zcd.h"

namespace {

// A xorshift generator: each draw moves the state on, so the number and order of draws in a
// function decide every later value and therefore its golden hash. State 0 would return 0 forever,
// which is why each caller adds a constant to its multiplied seed. Scene 0 starts at state 1, and
// its first draw is 270369.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Gives 0 to n - 1. n must be positive: 0 would divide by zero, and a negative n would turn
    // into a huge unsigned one.
    int below(int n) { return int(next() % uint32_t(n)); }
};

using Fnv = testutil::Fnv1a<uint32_t>;

// ---- VDP ----

// Widescreen hooks of the test: pure functions of their arguments.
int test_ext(int plane, int line, int column, int hscroll, int row) {
    // A sum that is not negative leaves 0 to 22, of which the six lowest decline the pixel. C++
    // keeps the sign of the dividend, so a negative sum declines too.
    const int v = (plane * 7 + line * 3 + column * 5 + hscroll + row * 11) % 23;
    return v - 6;  // 0-16 a pixel (16 keeps only its low bits), negative declines
}
int test_remap(int plane, int column, int line, int* dy, int row) {
    const int v = (plane * 13 + column * 3 + line + row) % 41;
    // *dy stays unwritten on this path; the other one sets it to between -2 and 2 for a positive
    // v. With column 100 and v 7, *dy is 0 and the result is 300 - 200 + 7 = 107.
    if (v == 0) return VDP_REMAP_TRANSPARENT;
    *dy = v % 5 - 2;
    return column * 3 - 200 + v;
}

// Builds a scene from the seed through the VDP's ports, draws two frames and hashes them. The VDP
// keeps the scene's memory and registers afterwards, and the state test below relies on that to
// save and redraw it.
uint32_t vdp_scene_hash(uint32_t seed) {
    using namespace vdpscene;
    Rng r{seed * 2654435761u + 1};
    vdp_reset();
    set_reg(1, 0x04);
    // The loops below send one command and then a run of data words, so the address has to step by
    // a word's two bytes after each write. Register 15 holds that step.
    set_reg(15, 2);
    command(VRAM_W, 0);
    // The random words fill all 64 KB of video memory, so this has to come before the sprite list,
    // which overwrites its own part of it.
    for (int i = 0; i < 32768; i++) data(uint16_t(r.next()));
    command(CRAM_W, 0);
    for (int i = 0; i < 64; i++) data(uint16_t(r.next()));
    command(VSRAM_W, 0);
    for (int i = 0; i < 40; i++) data(uint16_t(r.next()));
    // A sprite list that is walked for a while: links in order, mostly on screen.
    const bool h40 = r.below(3) != 0;
    set_reg(12, (h40 ? 0x81 : 0x00) | (r.below(2) ? 0x08 : 0));
    // The list is aligned to 1024 bytes for 80 sprites of 8 bytes (640) and to 512 bytes for 64
    // sprites (512), so it never runs past the end of memory. The register takes the address in
    // units of 512: 0xFC00 becomes 126.
    const uint16_t sat = uint16_t(r.next() & (h40 ? 0xFC00 : 0xFE00));
    set_reg(5, sat >> 9);
    const int sprites = h40 ? 80 : 64;
    command(VRAM_W, sat);
    for (int i = 0; i < sprites; i++) {
        // Fifteen times in sixteen the link goes to the next sprite, with the last one leading
        // back to 0. Otherwise it jumps anywhere, which can skip sprites or form a loop.
        const int link = r.below(16) ? (i + 1) % sprites : r.below(sprites);
        // Sprite positions are stored with 128 added, so this range puts the top edge between
        // lines -16 and 243. The words must follow in the order of a list entry: y, size and link,
        // pattern, x.
        data(uint16_t(128 - 16 + r.below(260)));
        data(uint16_t(r.below(16) << 8 | link));
        data(uint16_t(r.next()));
        data(uint16_t(r.below(4) ? 128 - 24 + r.below(h40 ? 360 : 300) : r.below(512)));
    }
    set_reg(2, int(r.next()));
    set_reg(3, int(r.next()));
    set_reg(4, int(r.next()));
    set_reg(7, int(r.next()));
    set_reg(11, r.below(8));
    set_reg(13, int(r.next()));
    set_reg(16, int(r.next() & 0x33));
    set_reg(17, r.below(3) ? int(r.next() & 0x9F) : 0);
    set_reg(18, r.below(3) ? int(r.next() & 0x9F) : 0);
    // Written last, after the memory and the other registers are set. Seed 12 is the only golden
    // scene that keeps 0x04; it also skips the draw here, so its later random values come one draw
    // earlier.
    set_reg(1, seed % 13 == 12 ? 0x04 : (r.below(4) ? 0x44 : 0x4C));

    const int W = h40 ? 320 : 256;
    vdp_exl = vdp_exr = 0;
    vdp_plane_ext = nullptr;
    vdp_plane_remap = nullptr;
    // Every third seed draws the plain width with no side columns and no hooks.
    if (seed % 3 != 0) {
        const int room = VDP_MAX_WIDTH - W;
        vdp_exl = r.below(room / 2 + 1);
        // The right side gets at most what the left one left over, so the whole line stays within
        // VDP_MAX_WIDTH.
        vdp_exr = r.below(room - vdp_exl + 1);
        // Golden scenes 4, 14 and 19 come here. An x of 0 to 63 lies 128 to 65 columns left of the
        // screen; 512 columns further on, that is column 384 to 447, which only a wide right side
        // can show.
        if (seed % 5 == 4) {  // sprites left of the line wrap 512 columns into view
            vdp_exl = 0;
            vdp_exr = room;
            command(VRAM_W, sat);
            for (int i = 0; i < 12; i++) {
                data(uint16_t(128 + r.below(200)));
                data(uint16_t(r.below(16) << 8 | (i + 1)));
                data(uint16_t(r.next()));
                data(uint16_t(r.below(64)));
            }
        }
        // The seed modulo 4 picks the hooks: 1 the extension, 2 the remap, 3 both, and 0 neither,
        // so side columns are drawn without hooks too.
        if (seed % 4 == 1 || seed % 4 == 3) vdp_plane_ext = test_ext;
        if (seed % 4 == 2 || seed % 4 == 3) vdp_plane_remap = test_remap;
    }
    Fnv f;
    // The second frame starts from the registers, colours and sprite links that the first one's
    // raster changes left behind.
    for (int frame = 0; frame < 2; frame++) {
        vdp_frame_start();
        for (int line = 0; line < 262; line++) {
            vdp_line(line);
            f.word(status() & 0x60);  // sprite overflow and collision of this line
            // Raster effect: the scroll and colours change between lines.
            if (line % 37 == 5) set_reg(13, int(r.next()));
            if (line % 53 == 7) {
                command(CRAM_W, uint16_t(r.below(64) * 2));
                data(uint16_t(r.next()));
            }
            // A sprite's size and link change, and now and then the width.
            if (line % 61 == 30) {
                command(VRAM_W, uint16_t(sat + r.below(sprites) * 8 + 2));
                // The size is drawn in a statement of its own because the operands of | may be
                // evaluated in either order, and two draws in one expression could swap.
                const int size = r.below(16);
                data(uint16_t(size << 8 | r.below(sprites)));
            }
            if (seed % 7 == 1 && line == 100) set_reg(12, vdp.regs[12] ^ 0x01);
        }
        for (int y = 0; y < vdp.lines; y++) {
            // The width goes into the hash before the pixels, since lines of one frame can differ
            // in width.
            f.word(uint32_t(vdp.line_width[y]));
            f.add(vdp.frame[y], size_t(vdp.line_width[y]) * 4);
        }
    }
    // These are globals, so they are cleared for whatever draws next, including the plain frame of
    // the state test.
    vdp_exl = vdp_exr = 0;
    vdp_plane_ext = nullptr;
    vdp_plane_remap = nullptr;
    return f.h;
}

TEST(PictureGolden, VdpFramesOfRandomScenes) {
    const uint32_t golden[] = {
        0xe84bbf75, 0x56372ba9, 0x7815ecef, 0xf8116748, 0x788ae096, 0x2b2f3b8b,
        0x719d2ae7, 0xb315703d, 0xf9f6f05b, 0x96dfa776, 0x12aaeab5, 0x2c5594a8,
        0x7310e185, 0x43bc9aea, 0x394dff0b, 0x439e4923, 0x86a1bbe1, 0x472ccf42,
        0xb721f718, 0x7000ea12, 0x520c88e8, 0x4a014cf2, 0x1ab01e76, 0x8c03a09b,
    };
    for (uint32_t seed = 0; seed < std::size(golden); seed++)
        EXPECT_EQ(vdp_scene_hash(seed), golden[seed]) << "scene " << seed;
}

// One more frame without raster effects, hashed.
uint32_t vdp_plain_frame_hash() {
    Fnv f;
    vdp_frame_start();
    for (int line = 0; line < 262; line++) vdp_line(line);
    for (int y = 0; y < vdp.lines; y++) f.add(vdp.frame[y], size_t(vdp.line_width[y]) * 4);
    return f.h;
}

// A state saved in one scene and loaded after another was drawn gives the first scene's
// picture again: nothing the renderer keeps between lines outlives the load.
TEST(PictureGolden, VdpStateLoadedAfterAnotherScene) {
    // These seeds are multiples of three and use no side columns, while seeds 103, 106 and 118 do,
    // so the scene drawn in between differs in more than its random contents.
    for (const uint32_t seed : {3u, 6u, 18u}) {
        vdp_scene_hash(seed);
        ser_ctx out{};
        vdp_serialize(&out);
        ASSERT_EQ(out.error, 0);
        // The serializer allocated the buffer, so it is copied and freed here; the copy has to
        // live until the load below has read it.
        std::vector<uint8_t> saved(out.data, out.data + out.pos);
        std::free(out.data);
        // Drawn after the save, because the load returns to the moment before this frame.
        const uint32_t want = vdp_plain_frame_hash();
        vdp_scene_hash(seed + 100);
        ser_ctx in{};
        in.data = saved.data();
        in.cap = saved.size();
        in.reading = 1;
        vdp_serialize(&in);
        ASSERT_EQ(in.error, 0);
        EXPECT_EQ(vdp_plain_frame_hash(), want) << "scene " << seed;
    }
}

// ---- Graphics ASIC ----

uint32_t asic_operation_hash(uint32_t seed) {
    // Runs one graphics operation to its end and hashes the word RAM and the side pixels. The 32
    // golden seeds pair each of the four write modes with each of the eight geometries once: seed
    // 13 gives pm 1 and geometry 3.
    Rng r{seed * 40503u + 7};
    zcd.wram_mode = 0;
    zcd.sub_mask = 0;
    zcd.pm = uint8_t(seed % 4);
    asic_init();
    for (auto& b : zcd.word_ram) b = uint8_t(r.next());
    std::memset(asic_side_px, 0, sizeof asic_side_px);
    const uint16_t geometry = uint16_t(seed / 4 % 8);  // repeat, stamp size, map size
    const int lines = 1 + r.below(140);
    const int h = r.below(8) ? 1 + r.below(300) : r.below(512);
    const uint32_t trace = r.next() & 0x3FFF8;
    // Trace vectors that mostly stay inside the map, at every angle and scale.
    const uint32_t map_px = (geometry & 4) ? 4096 : 256;
    for (int l = 0; l < lines; l++) {
        // The vectors are written over the random fill, eight bytes per line with the high byte
        // first, and the mask wraps them at 256 KB. A braced list evaluates its draws from left to
        // right, so they may share one statement here.
        const uint32_t a = (trace + uint32_t(l) * 8) & 0x3FFFF;
        const uint16_t words[4] = {uint16_t((r.next() % (map_px + 64)) << 3), uint16_t((r.next() % (map_px + 64)) << 3),
                                   uint16_t(int16_t(r.below(6000) - 3000)), uint16_t(int16_t(r.below(6000) - 3000))};
        for (int k = 0; k < 4; k++) {
            zcd.word_ram[(a + 2 * k) & 0x3FFFF] = uint8_t(words[k] >> 8);
            zcd.word_ram[(a + 2 * k + 1) & 0x3FFFF] = uint8_t(words[k]);
        }
    }
    asic_side = seed % 3 == 0 ? 0 : seed % 3 == 1 ? 48 : 1 + r.below(48);
    asic_write(0, geometry);
    asic_write(1, uint16_t(r.next()));
    asic_write(2, uint16_t(r.below(32)));
    asic_write(3, uint16_t(r.next()));
    asic_write(4, uint16_t(r.below(64)));
    asic_write(5, uint16_t(h));
    asic_write(6, uint16_t(lines));
    // The trace address goes last, once geometry and sizes are in place. It is stored divided by
    // four, so the highest one, 0x3FFF8, becomes 0xFFFE and fits the 16-bit register.
    asic_write(7, uint16_t(trace >> 2));
    // Time passes in random slices of 64 to 2063, so the operation is interrupted at arbitrary
    // points. The count of rounds keeps one that never ends from hanging the test.
    for (int i = 0; i < 100000 && (asic_read(0) & 0x8000); i++) asic_run(64 + r.below(2000));
    EXPECT_FALSE(asic_read(0) & 0x8000) << "operation " << seed << " did not end";
    Fnv f;
    f.add(zcd.word_ram, sizeof zcd.word_ram);
    // Side pixels of this operation only: lines it does not reach keep older values.
    const int side = std::min(asic_side, 48);
    // Operations can have up to 140 lines, but side pixels are hashed for 128 at most. A row holds
    // the left side from 0 and the right side from 48: a side of 10 reads bytes 0 to 9 and 48 to
    // 57.
    for (int l = 0; l < std::min(lines, 128); l++) {
        f.add(asic_side_px[l], size_t(side));
        f.add(asic_side_px[l] + 48, size_t(side));
    }
    asic_side = 0;
    return f.h;
}

TEST(PictureGolden, AsicOperationsOverRandomWordRam) {
    const uint32_t golden[] = {
        0x51f0a14f, 0x0786f145, 0x19f4f6ea, 0x09a2f2df, 0x663009f7, 0x9350bc46,
        0x76fdfe7f, 0x79251e73, 0x10b80c18, 0x9c20f89e, 0xac9e6840, 0xc6db2156,
        0x2b92369f, 0x77f5109f, 0x25b0c894, 0x9f88b224, 0x110603e5, 0x63014669,
        0x24f45d30, 0xe5b9cb3a, 0x1aefcae3, 0x57a83425, 0x44ccfc36, 0x7e0963dc,
        0x0cbfd03c, 0xe824bc30, 0x0276d8cf, 0x72b02ccc, 0x01a8825f, 0x3ecf11c8,
        0x5c6161f6, 0x3e4de1bb,
    };
    for (uint32_t seed = 0; seed < std::size(golden); seed++)
        EXPECT_EQ(asic_operation_hash(seed), golden[seed]) << "operation " << seed;
}

// ---- Vector fills ----

uint32_t vg_shapes_hash(uint32_t seed) {
    Rng r{seed * 97u + 3};
    const int w = 40 + r.below(200), h = 30 + r.below(150);
    std::vector<argb_pixel> px(size_t(w) * size_t(h));
    for (auto& p : px) {
        // About a third of the pixels start opaque, a third fully transparent and a third with a
        // random alpha, so the fills blend over each kind of background.
        const uint32_t a = r.below(3) == 0 ? 255 : r.below(2) ? 0 : r.next() & 0xFF;
        p = a << 24 | (r.next() & 0xFFFFFF);
    }
    vg_target(px.data(), w, h);
    vg_reset();
    // Quarter-pixel steps from half a range before the target to half a range past it, so shapes
    // get clipped at the edges: a range of 100 gives -50 to 149.75.
    auto coord = [&](int range) { return float(r.below(range * 8) - range * 2) / 4.0f; };
    // One random value per statement: the order in which a call's arguments are evaluated
    // is unspecified (GCC takes them in different orders for x86-64 and aarch64). They
    // are drawn last argument first, the order the golden hashes were made with.
    auto point = [&](float& x, float& y) {
        y = coord(h);
        x = coord(w);
    };
    for (int shape = 0; shape < 24; shape++) {
        const uint32_t a = r.below(3) == 0 ? 255 : r.next() & 0xFF;
        const argb_pixel colour = a << 24 | (r.next() & 0xFFFFFF);
        float x, y, x2, y2;
        vg_push();
        point(x, y);
        vg_translate(x, y);
        vg_rotate(float(r.below(360)));
        // sy is drawn before sx, following the last-argument-first order; both lie between 0.25
        // and 2.125.
        const float sy = 0.25f + float(r.below(16)) / 8;
        const float sx = 0.25f + float(r.below(16)) / 8;
        vg_scale(sx, sy);
        vg_begin();
        switch (r.below(6)) {
            case 0:
                point(x2, y2);
                point(x, y);
                vg_rect(x, y, x2, y2);
                break;
            case 1: {
                const float radius = float(r.below(80)) / 2;
                point(x, y);
                vg_circle(x, y, radius);
                break;
            }
            case 2: {
                const float width = float(r.below(20)) / 2;
                const float radius = float(r.below(80)) / 2;
                point(x, y);
                vg_ring(x, y, radius, width);
                break;
            }
            case 3: {
                float xy[16];
                // Two to eight points, so the sixteen floats always suffice. Even places are x and
                // odd ones y.
                const int n = 2 + r.below(7);
                for (int i = 0; i < 2 * n; i++) xy[i] = coord(i % 2 ? h : w);
                if (r.below(2)) {
                    vg_poly(xy, n);
                } else {
                    const float width = float(r.below(12)) / 2;
                    const uint8_t closed = uint8_t(r.below(2));
                    vg_stroke(xy, n, closed, width);
                }
                break;
            }
            case 4:
                point(x, y);
                vg_move(x, y);
                for (int q = 0; q < 2; q++) {
                    point(x2, y2);
                    point(x, y);
                    vg_quad(x, y, x2, y2);
                }
                break;
            default: {
                point(x, y);
                const float size = float(4 + r.below(60));
                // Only one draw stands among these arguments, so their evaluation order cannot
                // matter. The text mixes one-, two- and three-byte UTF-8 characters.
                vg_text(r.below(5), "Ag\xC3\xA9 \xE3\x82\xAA!", size, x, y);
                break;
            }
        }
        vg_fill(colour);
        vg_pop();
    }
    Fnv f;
    f.add(px.data(), px.size() * 4);
    return f.h;
}

TEST(PictureGolden, VectorFillsOfRandomShapes) {
    const uint32_t golden[] = {
        0xd032ff56, 0x8b183930, 0x62cff978, 0x640ae280, 0x833a3b90, 0x06b20ad9,
        0xb273391b, 0x6ad15b93, 0x2a97b1b3, 0x80f6dc2c, 0xd7418ff0, 0xba22078a,
        0xc5abce07, 0x92af815d, 0x747e3526, 0xc2b086c7,
    };
    for (uint32_t seed = 0; seed < std::size(golden); seed++)
        EXPECT_EQ(vg_shapes_hash(seed), golden[seed]) << "shapes " << seed;
}

// ---- Menu art ----

uint32_t menu_art_hash(int w, int h, int variant) {
    std::vector<argb_pixel> px(size_t(w) * size_t(h));
    art_begin(px.data(), w, h);
    art_background(variant);
    Fnv f;
    if (variant == 0) {
        // Drawn twice, so that a repeated call is pinned along with the first.
        art_monitor();
        art_monitor();
        const ui_row rows[] = {
            {"Start game", nullptr, 0, 0, 1, 0}, {"Filter", "CRT", 0, 0, 1, 1},     {"Scanlines", nullptr, 3, 10, 1, 0},
            {"Glow", nullptr, 10, 10, 0, 0},     {"Aspect", "Rira16:9", 0, 0, 1, 1}, {"Volume", nullptr, 0, 10, 1, 0},
            {"Fast-forward", "8x", 0, 0, 1, 1},  {"Quit", nullptr, 0, 0, 1, 0},
        };
        art_list(rows, 8, 3, 296, 30, 1.0f);
        art_list(rows, 8, 5, 296, 30, 4.6f);
        art_help("Rira16:9 shows more of every stage. A long help text wraps over the lines of its box, "
                 "word by word.");
        const char* keys[] = {"\xE2\x86\x91\xE2\x86\x93", "ENTER", "TAB"};
        const char* words[] = {"Choose", "Select", "Other scene"};
        art_band(keys, words, 3, "Update", 1);
        art_inset();
        art_note(art_rect{}, "Warming up\xE2\x80\xA6");
    } else {
        art_columns("Action", "Keyboard", "Pad", 320, 470, 820);
        // Halfway down the third row of height 21.8 counted from 330, which is 384.5.
        art_select(60, 330 + 2.5f * 21.8f, 1150, 21.8f);
        art_cell("Press a key", 1, 1, 470, 330, 320, 21.8f);
        art_text(2, 0xFFFFFFFF, "Jump", 14.37f, 84, 346);
        const char* keys[] = {"ESC"};
        const char* words[] = {"Back"};
        art_band(keys, words, 1, "No pads found.", 0);
        art_paused();
    }
    f.add(px.data(), px.size() * 4);
    // The overlays at this window's scale.
    const float k = std::max(0.6f, float(h) / 800);
    std::vector<argb_pixel> osd(size_t(640 * k) * size_t(110 * k), 0);
    art_osd(osd.data(), int(640 * k), int(110 * k), "State 3 saved", "59.9 fps", k);
    f.add(osd.data(), osd.size() * 4);
    int cw, ch;
    // The size is asked for with the same text and scale that are drawn below, so the buffer
    // matches the caption.
    art_caption_size("Remastered intro", &cw, &ch, k);
    std::vector<argb_pixel> cap(size_t(cw) * size_t(ch), 0);
    art_caption(cap.data(), cw, ch, "Remastered intro", k);
    f.add(cap.data(), cap.size() * 4);
    return f.h;
}

TEST(PictureGolden, MenuArtAtThreeSizes) {
    struct Case {
        int w, h, variant;
        uint32_t golden;
    };
    const Case cases[] = {
        {1280, 800, 0, 0xefc8f61c},
        {1920, 1080, 0, 0xd3585232},
        {1000, 1000, 1, 0xc31bc4c6},
        {1920, 1080, 1, 0x032775b5},
    };
    // Each variant is drawn at two sizes, and the square window takes the layout away from the
    // wide shapes.
    for (const Case& c : cases) EXPECT_EQ(menu_art_hash(c.w, c.h, c.variant), c.golden) << c.w << "x" << c.h;
}

}  // namespace
