// Graphics ASIC: stamp-map rotation and scaling into word RAM.
//
// The sub CPU describes a stamp map and a table of trace vectors in word RAM and the
// size of an image buffer; a write of the trace-table address starts an operation that
// renders the image buffer one line per trace vector, one line every
// `cycles_per_line` sub-CPU clocks, and raises level 1 at the end when enabled.
#include "asic.h"

#include <algorithm>
#include <cstring>

#include "ser.h"
#include "zcd.h"

int32_t asic_side = 0;
uint8_t asic_side_px[128][96];

namespace {

constexpr uint32_t kWramMask = 0x3FFFF;  // word RAM is 256 KB, addressed in bytes
constexpr int kSideMax = 48;             // side pixels per end of a line
constexpr int kSideLines = 128;          // lines of an operation that get side pixels

// Bits each register keeps.
constexpr uint16_t kRegMask[8] = {0x0007, 0xFFE0, 0x001F, 0xFFF8, 0x003F, 0x01FF, 0x00FF, 0xFFFE};

enum : uint16_t { kRepeat = 1, kStamp32 = 2, kMap4096 = 4 };

uint16_t reg[8];
uint8_t busy;
uint32_t trace;         // byte address of the next trace vector
uint32_t buf_start;     // nibble address of the next line's first pixel
uint32_t buf_col_step;  // nibbles from a cell's right edge to the same row of the next cell column
uint32_t dot_mask;      // coordinate bits inside the map
uint32_t stamp_shift;   // coordinate >> stamp_shift = stamp column/row in the map
uint32_t map_shift;     // log2 of the stamps per map row
uint32_t map_base;      // byte address of the stamp map
int32_t cycles_left;
int32_t cycles_per_line;
int32_t line_no;
uint8_t side_now[kSideLines][2 * kSideMax];

// The rotation/flip rule, precomputed. Index bits 2-0 are map-entry bits 15-13.
// pixel_lut[(y << 6) | (x << 3) | rf] = nibble offset y' * 8 + x' inside a cell;
// cell_lut[(cy << 6) | (cx << 4) | (stamp32 << 3) | rf] = x' * N + y', the cell's place
// in the column-by-column order of its stamp (N = 2 or 4 cells).
uint8_t pixel_lut[512];
uint8_t cell_lut[256];

struct Point {
    int x, y;
};

// Moves (x, y) inside an n x n square by map-entry bits 15-13 (rf bit 2 = bit 15).
constexpr Point position_rule(int x, int y, int n, int rf) {
    if (rf & 4) x = n - 1 - x;  // horizontal flip
    if (rf & 2) {               // half turn
        x = n - 1 - x;
        y = n - 1 - y;
    }
    if (rf & 1) {  // quarter turn
        const int t = x;
        x = n - 1 - y;
        y = t;
    }
    return {x, y};
}

void build_tables() {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int rf = 0; rf < 8; ++rf) {
                const Point p = position_rule(x, y, 8, rf);
                pixel_lut[(y << 6) | (x << 3) | rf] = uint8_t(p.y * 8 + p.x);
            }
    for (int big = 0; big < 2; ++big) {
        const int n = big ? 4 : 2;
        for (int cy = 0; cy < n; ++cy)
            for (int cx = 0; cx < n; ++cx)
                for (int rf = 0; rf < 8; ++rf) {
                    const Point p = position_rule(cx, cy, n, rf);
                    cell_lut[(cy << 6) | (cx << 4) | (big << 3) | rf] = uint8_t(p.x * n + p.y);
                }
    }
}

inline uint16_t wram_word(uint32_t addr) {
    addr &= kWramMask & ~1u;
    return uint16_t(zcd.word_ram[addr] << 8 | zcd.word_ram[addr + 1]);
}

// Even nibble addresses are the high nibble. Shifts instead of branches: which half a
// pixel lands in follows the picture and would defeat branch prediction.
inline uint32_t nibble_shift(uint32_t nib) { return (~nib & 1) << 2; }

inline uint8_t wram_nibble(uint32_t nib) {
    return (zcd.word_ram[(nib >> 1) & kWramMask] >> nibble_shift(nib)) & 0x0F;
}

// The position rule for a whole stamp, both tables in one: the nibble offset inside the
// stamp (cell * 64 + pixel) of in-stamp pixel (xs, ys) under rotation-flip code rf, at
// index (rf << 10) | (ys << 5) | xs for 32-pixel stamps and (rf << 8) | (ys << 4) | xs
// for 16-pixel ones. Built from pixel_lut and cell_lut.
uint16_t stamp_lut32[8 << 10];
uint16_t stamp_lut16[8 << 8];

void build_stamp_tables() {
    for (int big = 0; big < 2; ++big) {
        const int bits = big ? 5 : 4, cells = big ? 3 : 1;
        uint16_t* lut = big ? stamp_lut32 : stamp_lut16;
        for (int rf = 0; rf < 8; ++rf)
            for (int ys = 0; ys < (1 << bits); ++ys)
                for (int xs = 0; xs < (1 << bits); ++xs) {
                    const int pix = pixel_lut[((ys & 7) << 6) | ((xs & 7) << 3) | rf];
                    const int cell = cell_lut[(((ys >> 3) & cells) << 6) | (((xs >> 3) & cells) << 4) | (big << 3) | rf];
                    lut[(rf << (2 * bits)) | (ys << bits) | xs] = uint16_t(cell * 64 + pix);
                }
    }
}

// The four map geometries by register 0 bits 2-1: stamps per map row (log2), the
// coordinate shift to the stamp index, the coordinate mask of the map size and the
// mask of the map address.
struct Geometry {
    uint32_t map_shift, stamp_shift, dot_mask, map_addr_mask;
};
constexpr Geometry kGeometry[4] = {
    {4, 15, 0x7FFFF, 0x3FE00},   // 16-pixel stamps, 256 x 256 map
    {3, 16, 0x7FFFF, 0x3FF80},   // 32-pixel stamps, 256 x 256 map
    {8, 15, 0x7FFFFF, 0x20000},  // 16-pixel stamps, 4096 x 4096 map
    {7, 16, 0x7FFFFF, 0x38000},  // 32-pixel stamps, 4096 x 4096 map
};

// The pixel lookup of one stamp size and map size, with or without repeat; all but the
// map's address is fixed at compile time, so that a pixel costs a few shifts by
// constants and the loads. kMapShift is the map row's log2 of the geometry, or -1 to
// take map_shift as it stands (a save state may pair the shifts otherwise).
template <bool kStamp32, bool kBigMap, bool kRepeat, int kMapShift>
struct Sampler {
    static constexpr uint32_t kStampShift = kStamp32 ? 16 : 15;
    static constexpr uint32_t kDotMask = kBigMap ? 0x7FFFFF : 0x7FFFF;
    static constexpr uint32_t kPosBits = kStamp32 ? 5 : 4;  // log2 of the stamp size in pixels
    static constexpr uint32_t kPosMask = (1u << kPosBits) - 1;
    static constexpr uint32_t kMaskIn = kRepeat ? kDotMask : 0xFFFFFF;
    static constexpr uint32_t kOutside = kRepeat ? 0 : ~kDotMask;
    static constexpr uint32_t kStampNumMask = kStamp32 ? 0x7FC : 0x7FF;
    uint32_t map_shift;
    uint32_t map_base;
    // The map word read last, and what follows from it: consecutive pixels mostly fall
    // in one stamp.
    uint32_t entry_addr = ~0u;
    bool empty = true;            // stamp number 0: nothing there
    uint32_t stamp_nibble = 0;    // nibble address of the stamp's data
    const uint16_t* place = nullptr;  // the position table of the entry's rotation and flip

    uint8_t sample(uint32_t x, uint32_t y) {
        x &= kMaskIn;
        y &= kMaskIn;
        if ((x | y) & kOutside) return 0;
        const uint32_t row_shift = kMapShift >= 0 ? uint32_t(kMapShift) : map_shift;
        const uint32_t index = ((y >> kStampShift) << row_shift) | (x >> kStampShift);
        const uint32_t addr = (map_base + index * 2) & (kWramMask & ~1u);
        if (addr != entry_addr) {
            entry_addr = addr;
            const uint16_t entry = wram_word(addr);
            empty = (entry & 0x7FF) == 0;
            stamp_nibble = (entry & kStampNumMask) << 8;
            place = (kStamp32 ? stamp_lut32 : stamp_lut16) + (uint32_t(entry >> 13) << (2 * kPosBits));
        }
        if (empty) return 0;
        const uint32_t pos = place[(((y >> 11) & kPosMask) << kPosBits) | ((x >> 11) & kPosMask)];
        return wram_nibble(stamp_nibble + pos);
    }
    // A write into word RAM: the cached map word is read again if it was overwritten.
    void written(uint32_t byte_addr) {
        if ((byte_addr & ~1u) == entry_addr) entry_addr = ~0u;
    }
};

// The line continued outward beyond both ends, kept for the widescreen picture.
template <typename S>
void collect_side(S& s, uint32_t x, uint32_t y, uint32_t dx, uint32_t dy, uint32_t h) {
    const int n = std::min<int32_t>(asic_side, kSideMax);
    uint8_t* out = side_now[line_no];
    for (int i = 0; i < n; ++i) {
        const uint32_t k = uint32_t(i) + 1;
        out[i] = s.sample(x - k * dx, y - k * dy);
        const uint32_t r = h + uint32_t(i);
        out[kSideMax + i] = s.sample(x + r * dx, y + r * dy);
    }
}

// The new value of one nibble (kLow: the low one) of a byte of the image buffer.
template <int kPm, bool kLow>
inline uint8_t put_nibble(uint8_t b, uint8_t p) {
    constexpr int kShift = kLow ? 0 : 4;
    if constexpr (kPm == 1) {  // underwrite: only into empty pixels
        if ((b >> kShift) & 0x0F) return b;
    } else if constexpr (kPm == 2) {  // overwrite: never writes 0
        if (p == 0) return b;
    }
    return uint8_t((b & (0xF0 >> kShift)) | p << kShift);
}

// H pixels from the nibble at buf_start on. Within a byte the high nibble (even
// address) comes first and no cell edge lies between the two, so each byte is handled
// whole; every pixel is still stored before the next is sampled, as stamp data and
// the image buffer may share bytes.
template <int kPm, typename S>
void draw_pixels(S& s, uint32_t x, uint32_t y, uint32_t dx, uint32_t dy, uint32_t h) {
    uint32_t e = buf_start;
    const uint32_t col_step = buf_col_step;
    uint32_t i = 0;
    while (i < h) {
        const uint32_t at = (e >> 1) & kWramMask;
        uint8_t b = zcd.word_ram[at];
        if (!(e & 1)) {
            b = put_nibble<kPm, false>(b, s.sample(x, y));
            zcd.word_ram[at] = b;
            s.written(at);
            x += dx;
            y += dy;
            if (++i == h) break;
            ++e;
        }
        zcd.word_ram[at] = put_nibble<kPm, true>(b, s.sample(x, y));
        s.written(at);
        x += dx;
        y += dy;
        ++i;
        e += (e & 7) == 7 ? col_step : 1;
    }
}

// One line along its trace vector, with the sampler of the operation's geometry.
template <bool kStamp32, bool kBigMap, bool kRepeat, int kMapShift>
void trace_line(uint32_t x, uint32_t y, uint32_t dx, uint32_t dy, uint32_t h) {
    Sampler<kStamp32, kBigMap, kRepeat, kMapShift> s;
    s.map_shift = map_shift;
    s.map_base = map_base;
    if (asic_side > 0 && line_no < kSideLines) collect_side(s, x, y, dx, dy, h);
    ++line_no;
    switch (zcd.pm & 3) {
        case 1: draw_pixels<1>(s, x, y, dx, dy, h); break;
        case 2: draw_pixels<2>(s, x, y, dx, dy, h); break;
        default: draw_pixels<0>(s, x, y, dx, dy, h); break;
    }
}

template <bool kStamp32, bool kBigMap, bool kRepeat>
void trace_line_of_geometry(uint32_t x, uint32_t y, uint32_t dx, uint32_t dy, uint32_t h) {
    constexpr int kRowShift = (kBigMap ? 8 : 4) - (kStamp32 ? 1 : 0);  // stamps per map row, log2
    if (map_shift == uint32_t(kRowShift)) trace_line<kStamp32, kBigMap, kRepeat, kRowShift>(x, y, dx, dy, h);
    else trace_line<kStamp32, kBigMap, kRepeat, -1>(x, y, dx, dy, h);
}

using trace_line_fn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// By 32-pixel stamps * 4 + 4096-pixel map * 2 + repeat.
constexpr trace_line_fn kTraceLine[8] = {
    trace_line_of_geometry<false, false, false>, trace_line_of_geometry<false, false, true>,
    trace_line_of_geometry<false, true, false>,  trace_line_of_geometry<false, true, true>,
    trace_line_of_geometry<true, false, false>,  trace_line_of_geometry<true, false, true>,
    trace_line_of_geometry<true, true, false>,   trace_line_of_geometry<true, true, true>,
};

void render_line() {
    const uint32_t x = uint32_t(wram_word(trace)) << 8;
    const uint32_t y = uint32_t(wram_word(trace + 2)) << 8;
    // Deltas are signed; unsigned wrap-around gives the same 32-bit sums.
    const uint32_t dx = uint32_t(int32_t(int16_t(wram_word(trace + 4))));
    const uint32_t dy = uint32_t(int32_t(int16_t(wram_word(trace + 6))));
    trace += 8;
    const uint32_t h = reg[5] & 0x1FF;
    // From the working state (a save state restores it), not from register 0.
    const int variant = (stamp_shift == 16) * 4 + (dot_mask == 0x7FFFFF) * 2 + (reg[0] & kRepeat);
    kTraceLine[variant](x, y, dx, dy, h);
    reg[6] = (reg[6] - 1) & 0xFF;
    buf_start += 8;  // one pixel row down; after row 7, the next cell of the column
}

void finish() {
    busy = 0;
    if (asic_side > 0) std::memcpy(asic_side_px, side_now, sizeof asic_side_px);
    if (zcd.sub_mask & 2) zcd_sub_irq(1);
}

void start() {
    if (zcd.wram_mode == 1) return;  // the ASIC only works on 2M word RAM

    const Geometry& g = kGeometry[(reg[0] >> 1) & 3];
    trace = uint32_t(reg[7]) * 4;
    map_shift = g.map_shift;
    stamp_shift = g.stamp_shift;
    dot_mask = g.dot_mask;
    map_base = (uint32_t(reg[1]) << 2) & g.map_addr_mask;
    buf_col_step = (reg[2] & 0x1Fu) * 64 + 57;  // (cells per column * 64) - 7
    buf_start = ((uint32_t(reg[3]) << 3) & 0x7FFC0) | (reg[4] & 0x3Fu);
    const int32_t h = reg[5] & 0x1FF;
    cycles_per_line = 3 * ((h + (reg[4] & 3) + 3) >> 2) + 6 * h + 12;
    cycles_left = cycles_per_line;
    busy = 1;
    line_no = 0;
}

}  // namespace

void asic_init() {
    std::memset(reg, 0, sizeof reg);
    busy = 0;
    trace = buf_start = buf_col_step = map_base = 0;
    dot_mask = 0x7FFFF;
    stamp_shift = 15;
    map_shift = 4;
    cycles_left = cycles_per_line = 0;
    line_no = 0;
    build_tables();
    build_stamp_tables();
}

uint16_t asic_read(int index) {
    if (index < 0 || index > 7) return 0;
    if (index == 0) return uint16_t(reg[0] | (busy ? 0x8000 : 0));
    if (index == 6) return reg[6] & 0xFF;
    return reg[index];
}

void asic_write(int index, uint16_t value) {
    if (index < 0 || index > 7) return;
    reg[index] = value & kRegMask[index];
    if (index == 7) start();
}

void asic_run(int32_t cycles) {
    if (!busy) return;
    cycles_left -= cycles;
    while (cycles_left <= 0) {
        if (reg[6] == 0) {
            finish();
            return;
        }
        render_line();
        cycles_left += cycles_per_line;
        if (reg[6] == 0) {
            finish();
            return;
        }
    }
}

void asic_serialize(ser_ctx* ctx) {
    ser_bytes(ctx, reg, sizeof reg);
    ser_bytes(ctx, &busy, 1);
    uint32_t* const words[] = {&trace, &buf_start, &buf_col_step, &dot_mask, &stamp_shift, &map_shift, &map_base};
    for (uint32_t* w : words) ser_bytes(ctx, w, 4);
    ser_bytes(ctx, &cycles_left, 4);
    ser_bytes(ctx, &cycles_per_line, 4);
    if (!ctx->reading) return;
    // The shifts and the map mask must be those of one of the four map geometries (a
    // shift of 32 or more is undefined, a wider mask reaches past word RAM's map), and
    // the line timing that of a real operation, so the catch-up loop ends.
    bool regs_ok = true;
    for (int i = 0; i < 8; ++i) regs_ok = regs_ok && (reg[i] & ~kRegMask[i]) == 0;
    const bool geometry_ok = (stamp_shift == 15 || stamp_shift == 16) &&
                             (map_shift == 3 || map_shift == 4 || map_shift == 7 || map_shift == 8) &&
                             (dot_mask == 0x7FFFF || dot_mask == 0x7FFFFF);
    constexpr int32_t kLongestLine = 3 * ((0x1FF + 3 + 3) >> 2) + 6 * 0x1FF + 12;
    const bool timing_ok = busy <= 1 && cycles_per_line >= 0 && cycles_per_line <= kLongestLine &&
                           cycles_left >= -kLongestLine && cycles_left <= kLongestLine;
    ser_check(ctx, regs_ok && geometry_ok && timing_ok);
}
