// Graphics ASIC: word RAM is written directly and the ASIC run by hand, no CPU needed.
// Expected pictures come from the rotation/flip rule and the stamp and image-buffer
// layouts as the hardware defines them, computed here independently of the module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "asic.h"
#include "zcd.h"

namespace {

constexpr uint32_t kMap = 0x20000;       // stamp map (byte address)
constexpr uint32_t kImage = 0x10000;     // image buffer (byte address)
constexpr uint32_t kTrace = 0x18000;     // trace vector table (byte address)
constexpr uint16_t kOne = 1 << 11;       // 1.0 pixel as a trace delta
constexpr uint16_t kBusy = 0x8000;

void w16(uint32_t addr, uint16_t v) {
    zcd.word_ram[addr & 0x3FFFF] = uint8_t(v >> 8);
    zcd.word_ram[(addr + 1) & 0x3FFFF] = uint8_t(v);
}

uint8_t nibble(uint32_t nib) {
    const uint8_t b = zcd.word_ram[(nib >> 1) & 0x3FFFF];
    return (nib & 1) ? (b & 15) : (b >> 4);
}

void set_nibble(uint32_t nib, uint8_t v) {
    uint8_t& b = zcd.word_ram[(nib >> 1) & 0x3FFFF];
    b = (nib & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
}

// Nibble address of pixel (x, y) of a stamp: 8x8 cells of 32 bytes stored column by
// column, rows of 4 bytes, left pixel in the high nibble.
uint32_t stamp_nibble(int number, int size, int x, int y) {
    const int cells = size / 8;
    const uint32_t base = uint32_t(size == 32 ? (number & ~3) : number) * 256;
    return base + uint32_t(((x / 8) * cells + y / 8) * 64 + (y % 8) * 8 + x % 8);
}

// Nibble address of pixel (col, row) of an image buffer starting at nibble `start`
// with `cells` cells per column.
uint32_t image_nibble(uint32_t start, int cells, int col, int row) {
    return (start + uint32_t((col / 8) * cells * 64 + (row / 8) * 64 + (row % 8) * 8 + col % 8)) &
           0x7FFFF;
}

// Where a map entry's stamp is read for pixel (x, y) of an n x n stamp.
void rotate(int& x, int& y, int n, uint16_t entry) {
    if (entry & 0x8000) x = n - 1 - x;
    if (entry & 0x4000) {
        x = n - 1 - x;
        y = n - 1 - y;
    }
    if (entry & 0x2000) {
        const int t = x;
        x = n - 1 - y;
        y = t;
    }
}

void write_trace(uint32_t table, int line, uint16_t xs, uint16_t ys, int16_t dx, int16_t dy) {
    const uint32_t a = table + uint32_t(line) * 8;
    w16(a, xs);
    w16(a + 2, ys);
    w16(a + 4, uint16_t(dx));
    w16(a + 6, uint16_t(dy));
}

struct Op {
    uint16_t mode = 0;           // register 0
    uint32_t map = kMap;         // byte address
    int cells = 1;               // image cells per column
    uint32_t image = kImage;     // byte address, multiple of 32
    uint16_t offset = 0;         // register 4
    uint16_t h = 2;
    uint16_t lines = 1;
    uint32_t trace = kTrace;     // byte address
};

void start(const Op& op) {
    asic_write(0, op.mode);
    asic_write(1, uint16_t(op.map >> 2));
    asic_write(2, uint16_t(op.cells - 1));
    asic_write(3, uint16_t(op.image >> 2));
    asic_write(4, op.offset);
    asic_write(5, op.h);
    asic_write(6, op.lines);
    asic_write(7, uint16_t(op.trace >> 2));
}

void run_to_end() {
    for (int i = 0; i < 1000000 && (asic_read(0) & kBusy); ++i) asic_run(64);
    ASSERT_FALSE(asic_read(0) & kBusy);
}

class Asic : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(zcd.word_ram, 0, sizeof zcd.word_ram);
        zcd.wram_mode = 0;
        zcd.pm = 0;
        zcd.sub_mask = 0;
        zcd.sub_pending = 0;
        asic_side = 0;
        asic_init();
    }
    void TearDown() override { asic_side = 0; }
};

// ---------------------------------------------------------------------------------
// Rotation and flip: a stamp drawn whole through each of the eight entry codes.

// Pictures that together name every pixel of a stamp: for 16-pixel stamps x and y,
// for 32-pixel stamps the low four bits of each and the stamp quadrant.
int position_id(int which, int x, int y) {
    switch (which) {
        case 0: return x & 15;
        case 1: return y & 15;
        default: return (x >> 4) | ((y >> 4) << 1);
    }
}

TEST_F(Asic, EveryRotationAndFlipCodeFollowsThePositionRule) {
    for (int size : {16, 32}) {
        const int pictures = size == 16 ? 2 : 3;
        for (int which = 0; which < pictures; ++which) {
            const int number = 4 * (which + 1);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    set_nibble(stamp_nibble(number, size, x, y), uint8_t(position_id(which, x, y)));
        }
        Op op;
        op.mode = size == 32 ? 2 : 0;
        op.cells = size / 8;
        op.h = uint16_t(size);
        op.lines = uint16_t(size);
        for (int line = 0; line < size; ++line) write_trace(kTrace, line, 0, uint16_t(line << 3), kOne, 0);

        for (int code = 0; code < 8; ++code) {
            for (int which = 0; which < pictures; ++which) {
                const uint16_t entry = uint16_t(code << 13 | 4 * (which + 1));
                w16(kMap, entry);
                start(op);
                run_to_end();
                for (int row = 0; row < size; ++row)
                    for (int col = 0; col < size; ++col) {
                        int sx = col, sy = row;
                        rotate(sx, sy, size, entry);
                        ASSERT_EQ(nibble(image_nibble(kImage * 2, op.cells, col, row)),
                                  position_id(which, sx, sy))
                            << "stamp " << size << " code " << code << " picture " << which
                            << " at " << col << "," << row;
                    }
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Edge cases of sampling, priority modes and addressing, in one table. Every map entry
// names stamp 1, whose pixel (x, y) is 1 + (x & 7); stamp 0's data hold 0xF everywhere.

struct EdgeCase {
    const char* name;
    uint16_t mode;       // register 0
    uint16_t entry;      // every map entry
    uint8_t pm;
    uint8_t old;         // nibble already in the buffer where the line goes
    uint16_t xs, ys;     // line 0's start (pixels << 3); line l starts 2 pixels further right
    int16_t dx, dy;
    std::vector<uint8_t> want;  // pixels line by line, 2 per line
    uint16_t offset = 0;
    int cells = 1;
    uint32_t image = kImage;
    uint32_t trace = kTrace;
};

constexpr int16_t kLeft = -int16_t(kOne);

const EdgeCase kEdgeCases[] = {
    {"non-repeat: one pixel left of the map is 0", 0, 1, 0, 0, 0, 0, kLeft, 0, {1, 0}},
    {"repeat: one pixel left wraps to column 255", 1, 1, 0, 0, 0, 0, kLeft, 0, {1, 8}},
    {"non-repeat: column 256 is 0", 0, 1, 0, 0, 255 << 3, 0, kOne, 0, {8, 0}},
    {"repeat: column 256 wraps to column 0", 1, 1, 0, 0, 255 << 3, 0, kOne, 0, {8, 1}},
    {"non-repeat: row 256 is 0", 0, 1, 0, 0, 0, 255 << 3, 0, kOne, {1, 0}},
    {"4096 map, non-repeat: column 4096 is 0", 4, 1, 0, 0, 4095 << 3, 0, kOne, 0, {8, 0}},
    {"4096 map, repeat: column 4096 wraps to 0", 5, 1, 0, 0, 4095 << 3, 0, kOne, 0, {8, 1}},
    {"stamp 0 reads 0 whatever address 0 holds", 1, 0xE000, 0, 9, 0, 0, kOne, 0, {0, 0}},
    // Priority modes: the line's first pixel is 1, its second (left of the map) is 0.
    {"pm 0 over empty", 0, 1, 0, 0, 0, 0, kLeft, 0, {1, 0}},
    {"pm 0 over 5", 0, 1, 0, 5, 0, 0, kLeft, 0, {1, 0}},
    {"pm 1 (underwrite) over empty", 0, 1, 1, 0, 0, 0, kLeft, 0, {1, 0}},
    {"pm 1 (underwrite) over 5", 0, 1, 1, 5, 0, 0, kLeft, 0, {5, 5}},
    {"pm 2 (overwrite) over empty", 0, 1, 2, 0, 0, 0, kLeft, 0, {1, 0}},
    {"pm 2 (overwrite) over 5", 0, 1, 2, 5, 0, 0, kLeft, 0, {1, 5}},
    {"pm 3 over empty", 0, 1, 3, 0, 0, 0, kLeft, 0, {1, 0}},
    {"pm 3 over 5", 0, 1, 3, 5, 0, 0, kLeft, 0, {1, 0}},
    // Addressing.
    {"a line crosses into the next cell column", 0, 1, 0, 0, 5 << 3, 0, kOne, 0, {6, 7},
     /*offset: column 7, row 3*/ 7 | 3 << 3, 2},
    {"the next line below row 7 is the next cell down", 0, 1, 0, 0, 0, 0, kOne, 0, {1, 2, 3, 4},
     /*offset: row 7*/ 7 << 3, 2},
    {"the image buffer wraps at the end of word RAM", 0, 1, 0, 0, 1 << 3, 0, kOne, 0, {2, 3},
     7, 1, 0x3FFE0},
    {"the trace table wraps at the end of word RAM", 0, 1, 0, 0, 0, 0, kOne, 0, {1, 2, 3, 4},
     0, 1, kImage, 0x3FFF8},
};

TEST_F(Asic, SamplingPriorityAndAddressingEdgeCases) {
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::memset(zcd.word_ram, 0xFF, 128);  // stamp 0's data
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) set_nibble(stamp_nibble(1, 16, x, y), uint8_t(1 + (x & 7)));
        // Every entry of a 4096-pixel map (which also covers the 256-pixel one).
        for (uint32_t a = kMap; a < 0x40000; a += 2) w16(a, c.entry);

        const int lines = int(c.want.size() / 2);
        for (int l = 0; l < lines; ++l)
            write_trace(c.trace, l, uint16_t(c.xs + l * (2 << 3)), c.ys, c.dx, c.dy);
        auto at = [&](int line, int i) {
            return image_nibble(c.image * 2, c.cells, (c.offset & 7) + i, (c.offset >> 3) + line);
        };
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < 2; ++i) set_nibble(at(l, i), c.old);

        zcd.pm = c.pm;
        Op op;
        op.mode = c.mode;
        op.cells = c.cells;
        op.image = c.image;
        op.offset = c.offset;
        op.lines = uint16_t(lines);
        op.trace = c.trace;
        start(op);
        run_to_end();
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(nibble(at(l, i)), c.want[size_t(l * 2 + i)]) << "line " << l << " pixel " << i;
    }
}

// ---------------------------------------------------------------------------------
// Map geometry: where each of the four geometries finds its map and an entry in it.
// Every map word holds a decoy stamp, except the one entry the hardware reads; the
// stamps' pixels differ from stamp to stamp, so a wrong address shows in the pixel.

struct MapCase {
    const char* name;
    uint16_t mode;       // register 0: bit 1 32-pixel stamps, bit 2 4096-pixel map
    uint32_t given;      // map address written to register 1
    uint32_t base;       // map address the hardware uses
    uint32_t entry;      // index of the map entry the pixel lies in
    uint16_t stamp;      // stamp number in that entry
    int x, y;            // pixel
};

const MapCase kMapCases[] = {
    {"16/256: the map address drops bits below 0x200", 0, 0x20180, 0x20000, 0, 1, 3, 5},
    {"32/256: the map address keeps bit 7", 2, 0x20080, 0x20080, 0, 4, 3, 5},
    {"16/4096: the map address keeps only bit 17", 4, 0x3FF80, 0x20000, 0, 1, 3, 5},
    {"32/4096: the map address keeps bits 15-17", 6, 0x27F80, 0x20000, 0, 4, 3, 5},
    {"32/256: a map row holds 8 stamps", 2, 0x20000, 0x20000, 8, 4, 3, 37},
    {"32/4096: a map row holds 128 stamps", 6, 0x20000, 0x20000, 128, 4, 3, 37},
    {"32-pixel stamps ignore the number's two low bits", 2, 0x20000, 0x20000, 0, 5, 20, 9},
};

TEST_F(Asic, MapAddressRowWidthAndStampNumberOfEachGeometry) {
    auto stamp_pixel = [](uint32_t nib) { return uint8_t(1 + (nib * 5 + (nib >> 6)) % 15); };
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (uint32_t nib = 0; nib < 0x8000; ++nib) set_nibble(nib, stamp_pixel(nib));   // stamps 0-127
        const bool big = c.mode & 2;
        for (uint32_t a = 0x20000; a < 0x40000; a += 2) w16(a, big ? 8 : 2);   // the decoy
        w16(c.base + c.entry * 2, c.stamp);
        write_trace(kTrace, 0, uint16_t(c.x << 3), uint16_t(c.y << 3), int16_t(kOne), 0);
        Op op;
        op.mode = c.mode;
        op.map = c.given;
        op.h = 1;
        start(op);
        run_to_end();
        const int size = big ? 32 : 16;
        EXPECT_EQ(nibble(kImage * 2), stamp_pixel(stamp_nibble(c.stamp, size, c.x % size, c.y % size)));
    }
}

// ---------------------------------------------------------------------------------
// Registers and timing.

TEST_F(Asic, RegistersKeepTheirBitsAndReadBusyInBit15) {
    const uint16_t kept[8] = {0x0007, 0xFFE0, 0x001F, 0xFFF8, 0x003F, 0x01FF, 0x00FF, 0xFFFE};
    zcd.wram_mode = 1;  // so that the register-7 write starts nothing
    for (int i = 0; i < 8; ++i) {
        asic_write(i, 0xFFFF);
        EXPECT_EQ(asic_read(i), kept[i]) << "register " << i;
    }
    zcd.wram_mode = 0;
    asic_write(6, 3);
    asic_write(7, 0);
    EXPECT_EQ(asic_read(0), 0x8007);
}

TEST_F(Asic, BusyForTheClocksPerLine) {
    // Clocks per line = 3 * ((H + (offset & 3) + 3) >> 2) + 6 * H + 12.
    struct {
        uint16_t h, offset;
        int32_t clocks;
    } const cases[] = {{256, 0, 1740}, {5, 3, 48}, {1, 0x3F, 3 * 1 + 6 + 12},
                       {4, 0x3D, 3 * 2 + 24 + 12}};   // offset & 3 = 1 adds a group of four
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        SetUp();
        zcd.sub_mask = 2;
        Op op;
        op.h = c.h;
        op.offset = c.offset;
        op.lines = 2;
        op.cells = 2;
        start(op);
        asic_run(c.clocks - 1);
        EXPECT_EQ(asic_read(0) & kBusy, kBusy);
        EXPECT_EQ(asic_read(6), 2);
        asic_run(1);
        EXPECT_EQ(asic_read(6), 1);
        asic_run(c.clocks - 1);
        EXPECT_EQ(asic_read(0) & kBusy, kBusy);
        EXPECT_EQ(zcd.sub_pending & 2, 0);
        asic_run(1);
        EXPECT_EQ(asic_read(0) & kBusy, 0);
        EXPECT_EQ(asic_read(6), 0);
        EXPECT_EQ(zcd.sub_pending & 2, 2);
    }
}

TEST_F(Asic, AllLinesDueInOneCallAreRendered) {
    Op op;
    op.h = 8;
    op.lines = 3;
    start(op);
    asic_run(3 * (3 * 2 + 48 + 12));
    EXPECT_EQ(asic_read(0) & kBusy, 0);
    EXPECT_EQ(asic_read(6), 0);
}

TEST_F(Asic, InterruptOnlyWhenItsMaskBitIsSet) {
    for (uint8_t mask : {0x00, 0x7C, 0x02}) {
        SetUp();
        zcd.sub_mask = mask;
        start(Op{});
        run_to_end();
        SCOPED_TRACE(int(mask));
        EXPECT_EQ(zcd.sub_pending & 2, mask & 2);
    }
}

TEST_F(Asic, ZeroLinesEndsAfterOneLineTimeWithoutDrawing) {
    zcd.sub_mask = 2;
    std::memset(zcd.word_ram, 0x11, sizeof zcd.word_ram);  // every map entry names stamp 0x111
    std::memset(zcd.word_ram + kImage, 0x77, 64);
    Op op;
    op.h = 4;
    op.lines = 0;
    start(op);
    const int32_t clocks = 3 * 1 + 24 + 12;
    asic_run(clocks - 1);
    EXPECT_EQ(asic_read(0) & kBusy, kBusy);
    asic_run(1);
    EXPECT_EQ(asic_read(0) & kBusy, 0);
    EXPECT_EQ(zcd.sub_pending & 2, 2);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(zcd.word_ram[kImage + i], 0x77);
}

TEST_F(Asic, StartIn1MModeStaysIdle) {
    zcd.sub_mask = 2;
    zcd.wram_mode = 1;
    start(Op{});
    EXPECT_EQ(asic_read(7), kTrace >> 2);
    EXPECT_EQ(asic_read(0) & kBusy, 0);
    asic_run(100000);
    EXPECT_EQ(asic_read(6), 1);
    EXPECT_EQ(zcd.sub_pending & 2, 0);
}

TEST_F(Asic, AWriteOfRegister7DuringAnOperationStartsItAnew) {
    std::memset(zcd.word_ram, 0x11, 128 * 2);  // stamp 1's data: every pixel 1
    w16(kMap, 1);
    Op op;
    op.h = 4;
    op.lines = 2;
    const int32_t clocks = 3 * 1 + 24 + 12;
    start(op);
    asic_run(clocks);  // line 0 drawn at row 0
    EXPECT_EQ(asic_read(6), 1);
    asic_write(6, 2);
    asic_write(7, kTrace >> 2);
    asic_run(clocks - 1);
    EXPECT_EQ(asic_read(6), 2);
    asic_run(clocks + 1);
    EXPECT_EQ(asic_read(0) & kBusy, 0);
    // The new operation began again at row 0 and ended at row 1; row 2 stayed empty.
    EXPECT_EQ(nibble(image_nibble(kImage * 2, 1, 0, 1)), 1);
    EXPECT_EQ(nibble(image_nibble(kImage * 2, 1, 0, 2)), 0);
}

// ---------------------------------------------------------------------------------
// Side pixels for the widescreen picture.

// The map of the side tests: a repeating 256-pixel map of 16-pixel stamps whose
// entries vary stamp and rotation, so the picture changes in every direction.
uint16_t side_entry(int mx, int my) { return uint16_t(((mx + 2 * my) % 3 + 1) | ((mx + my) & 7) << 13); }
int side_stamp_pixel(int number, int x, int y) { return 1 + (x + 3 * y + 5 * number) % 15; }

void build_side_map() {
    for (int n = 1; n <= 3; ++n)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) set_nibble(stamp_nibble(n, 16, x, y), uint8_t(side_stamp_pixel(n, x, y)));
    for (int my = 0; my < 16; ++my)
        for (int mx = 0; mx < 16; ++mx) w16(kMap + uint32_t(my * 16 + mx) * 2, side_entry(mx, my));
}

// The map's pixel at coordinates with 11 fraction bits, repeating.
int side_reference(uint32_t x, uint32_t y) {
    const int px = int((x >> 11) & 255), py = int((y >> 11) & 255);
    const uint16_t entry = side_entry(px / 16, py / 16);
    int sx = px % 16, sy = py % 16;
    rotate(sx, sy, 16, entry);
    return side_stamp_pixel(entry & 0x7FF, sx, sy);
}

struct SideLine {
    uint16_t xs, ys;
    int16_t dx, dy;
};
SideLine side_line(int l) {
    return {uint16_t((100 + l) << 3), uint16_t((40 + 2 * l) << 3), int16_t(0x0700 + l), int16_t(-0x0300)};
}

TEST_F(Asic, SidePixelsContinueEachLineOutwardForTheFirst128Lines) {
    build_side_map();
    constexpr int kLines = 130, kH = 8;
    for (int l = 0; l < kLines; ++l) {
        const SideLine s = side_line(l);
        write_trace(kTrace, l, s.xs, s.ys, s.dx, s.dy);
    }
    asic_side = 48;
    Op op;
    op.mode = 1;
    op.h = kH;
    op.lines = kLines;
    op.cells = 17;
    start(op);
    run_to_end();

    for (int l = 0; l < kLines; ++l) {
        const SideLine s = side_line(l);
        const uint32_t x = uint32_t(s.xs) << 8, y = uint32_t(s.ys) << 8;
        const uint32_t dx = uint32_t(int32_t(s.dx)), dy = uint32_t(int32_t(s.dy));
        for (int i = 0; i < kH; ++i)
            ASSERT_EQ(nibble(image_nibble(kImage * 2, op.cells, i, l)), side_reference(x + i * dx, y + i * dy))
                << "line " << l << " pixel " << i;
        if (l >= 128) continue;
        for (int i = 0; i < 48; ++i) {
            const uint32_t k = uint32_t(i + 1), r = uint32_t(kH + i);
            ASSERT_EQ(asic_side_px[l][i], side_reference(x - k * dx, y - k * dy)) << "line " << l << " left " << i;
            ASSERT_EQ(asic_side_px[l][48 + i], side_reference(x + r * dx, y + r * dy))
                << "line " << l << " right " << i;
        }
    }
}

TEST_F(Asic, SidePixelsAreTakenOnlyForLinesRenderedWhileEnabled) {
    build_side_map();
    for (int l = 0; l < 2; ++l) write_trace(kTrace, l, uint16_t(l * 64 << 3), 0, kOne, 0);
    Op op;
    op.mode = 1;
    op.h = 4;
    op.lines = 2;
    const int32_t clocks = 3 * 1 + 24 + 12;

    // Off for the whole operation: the hand-over area is left alone.
    std::memset(asic_side_px, 0xEE, sizeof asic_side_px);
    start(op);
    run_to_end();
    EXPECT_EQ(asic_side_px[0][0], 0xEE);

    // An operation with sides on fills both lines.
    asic_side = 48;
    start(op);
    run_to_end();
    const uint8_t first_line1 = asic_side_px[1][0];
    EXPECT_EQ(asic_side_px[0][0], side_reference(uint32_t(-int32_t(kOne)), 0));

    // Now line 0 is rendered with sides off and line 1 with them on, over a moved map:
    // line 0 keeps the earlier operation's pixels, line 1 gets new ones.
    for (int l = 0; l < 2; ++l) write_trace(kTrace, l, uint16_t((l * 64 + 40) << 3), 0, kOne, 0);
    ASSERT_NE(side_reference(39 << 11, 0), side_reference(uint32_t(-int32_t(kOne)), 0));
    asic_side = 0;
    start(op);
    asic_run(clocks);
    asic_side = 48;
    run_to_end();
    EXPECT_EQ(asic_side_px[0][0], side_reference(uint32_t(-int32_t(kOne)), 0));
    EXPECT_EQ(asic_side_px[1][0], side_reference(uint32_t(103 << 11), 0));
    EXPECT_NE(asic_side_px[1][0], first_line1);
}

}  // namespace
