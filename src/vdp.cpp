// VDP: ports, DMA, status, interrupts and the line renderer.
//
// The VDP has no clock of its own: port accesses happen at the main CPU's time and the
// scheduler calls vdp_line once per line. DMA moves every word at once inside the port
// write; only its cost is modelled, as main-CPU clocks owed in vdp.dma_stall.
#include "vdp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "audio.h"
#include "m68k.h"
#include "ser.h"
#include "z80.h"
#include "zcd.h"

vdp_state vdp;
int32_t vdp_exl = 0;
int32_t vdp_exr = 0;
vdp_plane_ext_fn vdp_plane_ext = nullptr;
vdp_plane_remap_fn vdp_plane_remap = nullptr;
vdp_vram_dma_fn vdp_vram_dma = nullptr;

namespace {

// Saved with the state.
uint8_t sat_cache[320];          // bytes 0-3 (Y, size, link) of the 80 sprite entries
uint8_t odd_frame;
int32_t line_now;
uint16_t wram_dma_latch;         // word-RAM DMA delivers its words one word late
uint8_t sprite_overflow_line;
uint8_t sprite_collision;

// Renderer scratch and tables.
// Line buffers are written and read 8 bytes at a time: plane runs overwrite up to 7
// bytes past their end (drawn over afterwards, or the padding), and combining reads
// whole groups of 8 and keeps only the columns of the line.
constexpr int LB_PAD = 8;
uint8_t lb_a[VDP_MAX_WIDTH + LB_PAD];
uint8_t lb_b[VDP_MAX_WIDTH + LB_PAD];
uint8_t lb_s[VDP_MAX_WIDTH + LB_PAD];
uint8_t lb_scratch[VDP_MAX_WIDTH + LB_PAD];
uint8_t lb_index[VDP_MAX_WIDTH + LB_PAD];  // colour-table index of each column
uint32_t pal_rgb[3][512];

// The entries the sprite walk visits, in order, by the links in sat_cache: the same for
// every line until an entry of sat_cache or the entry limit changes. Lines only cut it
// short. With each entry, its first line and its height in lines, so that a line skips
// the sprites it does not cross with one comparison.
uint8_t sprite_walk[80];
int16_t sprite_walk_top[80];
uint8_t sprite_walk_height[80];
int sprite_walk_len = 0;
int sprite_walk_limit = 0;   // entry limit it was made for
bool sprite_walk_stale = true;

constexpr uint8_t LV_NORMAL[8] = {0, 52, 87, 116, 144, 172, 206, 255};
constexpr uint8_t LV_SHADOW[8] = {0, 29, 52, 70, 87, 101, 116, 130};
constexpr uint8_t LV_HILITE[8] = {130, 144, 158, 172, 187, 206, 228, 255};
constexpr int SZ[4] = {32, 64, 32, 128};

constexpr int LINE_CLOCKS = 3420;
constexpr int MAIN_CLOCKS_PER_LINE = 488;

uint8_t& reg(int n) { return vdp.regs[n]; }
bool display_on() { return reg(1) & 0x40; }

// The active width as the renderer and DMA use it. A save state could hold any number
// in vdp.width; anything but the two real widths falls back to register 12.
int active_width() {
    if (vdp.width == 256 || vdp.width == 320) return vdp.width;
    return (reg(12) & 1) ? 320 : 256;
}
bool h40() { return active_width() == 320; }

uint32_t sprite_table_base() {
    return h40() ? uint32_t(reg(5) & 0x7E) << 9 : uint32_t(reg(5) & 0x7F) << 9;
}

uint16_t vram_word(uint32_t a) {
    uint16_t w;  // the two bytes big-endian, read as one word
    std::memcpy(&w, &vdp.vram[a & 0xFFFE], 2);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap16(w);
    return w;
}

// Keeps the cached first four bytes of each sprite entry current.
void sat_update(uint32_t a, uint8_t b) {
    uint32_t span = h40() ? 640 : 512;
    uint32_t d = (a - sprite_table_base()) & 0xFFFF;
    if (d < span && !(d & 4)) {
        sat_cache[(d >> 3) * 4 + (d & 3)] = b;
        sprite_walk_stale = true;  // a link, a position or a size: the walk is remade
    }
}

void vram_put(uint32_t a, uint8_t b) {
    a &= 0xFFFF;
    vdp.vram[a] = b;
    sat_update(a, b);
}

uint32_t count_from_regs() {
    uint32_t n = uint32_t(reg(20)) << 8 | reg(19);
    return n ? n : 65536;
}

void advance_addr() { vdp.addr = uint16_t(vdp.addr + reg(15)); }

// Colour and vertical-scroll RAM at the access address: word (addr >> 1) & 63; the
// scroll words past the last one take no writes.
void cram_put(uint16_t v) { vdp.cram[(vdp.addr >> 1) & 63] = v & VDP_CRAM_MASK; }
void vsram_put(uint16_t v) {
    const unsigned i = (vdp.addr >> 1) & 63;
    if (i < VDP_VSRAM_WORDS) vdp.vsram[i] = v & VDP_VSRAM_MASK;
}

// The write shared by the data port and the word-moving DMA.
void common_write(uint16_t v) {
    switch (vdp.code & 0xF) {
    case 1: {
        if (vdp.addr & 1) v = uint16_t(v << 8 | v >> 8);
        vram_put(vdp.addr & ~1u, uint8_t(v >> 8));
        vram_put(vdp.addr | 1u, uint8_t(v));
        break;
    }
    case 3: cram_put(v); break;
    case 5: vsram_put(v); break;
    default: break;
    }
    advance_addr();
}

void add_stall(int64_t clocks) {
    int64_t s = int64_t(vdp.dma_stall) + clocks;
    vdp.dma_stall = int32_t(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

void dma_from_68k() {
    uint32_t count = count_from_regs();
    uint32_t source = (uint32_t(reg(23)) << 17 | uint32_t(reg(22)) << 9 | uint32_t(reg(21)) << 1) & 0xFFFFFF;
    if (vdp_vram_dma && (vdp.code & 0xF) == 1) vdp_vram_dma(vdp.addr, source, count);
    bool from_wram = source >= 0x200000 && source <= 0x23FFFF;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t w;
        if (from_wram) {
            w = wram_dma_latch;
            wram_dma_latch = uint16_t(wram_dma_r8(source) << 8 | wram_dma_r8(source + 1));
        } else {
            w = main_r16(source);
        }
        common_write(w);
        source = (source & 0xFE0000) | ((source + 2) & 0x1FFFF);
    }
    reg(19) = reg(20) = 0;
    reg(21) = uint8_t(source >> 1);
    reg(22) = uint8_t(source >> 9);
    bool active = display_on() && line_now < vdp.lines;
    int per_line = active ? (h40() ? 18 : 16) : (h40() ? 205 : 167);
    add_stall(int64_t(count) * MAIN_CLOCKS_PER_LINE / per_line);
}

void dma_fill(uint16_t v) {
    uint32_t count = count_from_regs();
    vdp.addr = uint16_t(vdp.addr - reg(15));
    vdp.fill_armed = 0;
    for (uint32_t i = 0; i < count; i++) {
        switch (vdp.code & 0xF) {
        case 1: vram_put(vdp.addr ^ 1u, uint8_t(v >> 8)); break;
        case 3: cram_put(v); break;
        case 5: vsram_put(v); break;
        default: break;
        }
        advance_addr();
    }
    reg(19) = reg(20) = 0;
}

void dma_copy() {
    uint32_t count = count_from_regs();
    uint32_t source = uint32_t(reg(22)) << 8 | reg(21);
    for (uint32_t i = 0; i < count; i++) {
        vram_put(vdp.addr ^ 1u, vdp.vram[((source + i) & 0xFFFF) ^ 1]);
        advance_addr();
    }
    reg(19) = reg(20) = 0;
    uint32_t end = (source + count) & 0xFFFF;
    reg(21) = uint8_t(end);
    reg(22) = uint8_t(end >> 8);
}

void register_write(uint16_t v) {
    int n = (v >> 8) & 0x1F;
    if (n > 23) {
        vdp.code = 0;
        return;
    }
    if (!(reg(1) & 0x04) && n > 10) return;
    reg(n) = uint8_t(v);
    if (n == 12) vdp.width = (v & 1) ? 320 : 256;
    if (n == 0 || n == 1) mcpu.ipl = uint8_t(vdp_ipl());
    vdp.code = 0;
}

void control_write(uint16_t v) {
    if (!vdp.pending) {
        if ((v & 0xC000) == 0x8000) {
            register_write(v);
            return;
        }
        vdp.code = uint8_t((vdp.code & 0x3C) | (v >> 14));
        vdp.addr = uint16_t((vdp.addr & 0xC000) | (v & 0x3FFF));
        vdp.pending = 1;
        return;
    }
    vdp.addr = uint16_t((vdp.addr & 0x3FFF) | ((v & 3) << 14));
    vdp.code = uint8_t((vdp.code & 3) | ((v >> 2) & 0x3C));
    vdp.pending = 0;
    if (!(vdp.code & 0x20) || !(reg(1) & 0x10)) return;
    switch (reg(23) >> 6) {
    case 0:
    case 1: dma_from_68k(); break;
    case 2: vdp.fill_armed = 1; break;
    default: dma_copy(); break;
    }
}

void data_write(uint16_t v) {
    vdp.pending = 0;
    common_write(v);
    if (vdp.fill_armed) dma_fill(v);
}

uint16_t data_read() {
    vdp.pending = 0;
    unsigned i = (vdp.addr >> 1) & 63;
    uint16_t r;
    switch (vdp.code & 0xF) {
    case 0: r = uint16_t(vdp.vram[vdp.addr & ~1u] << 8 | vdp.vram[vdp.addr | 1u]); break;
    case 4:
        r = uint16_t((vdp.readbuf & ~VDP_VSRAM_MASK) | (vdp.vsram[i < VDP_VSRAM_WORDS ? i : 0] & VDP_VSRAM_MASK));
        break;
    case 8: r = uint16_t((vdp.readbuf & ~VDP_CRAM_MASK) | (vdp.cram[i] & VDP_CRAM_MASK)); break;
    case 12: r = uint16_t((vdp.readbuf & 0xFF00) | vdp.vram[vdp.addr ^ 1u]); break;
    default: r = 0; break;
    }
    vdp.readbuf = r;
    advance_addr();
    return r;
}

uint32_t line_position() { return uint32_t(zcd_now() % LINE_CLOCKS); }

uint16_t status_read() {
    vdp.pending = 0;
    uint16_t s = vdp.status;
    if (line_now >= vdp.lines || !display_on()) s |= 0x0008;
    uint32_t x = line_position();
    if (x < 140 || x >= 2560) s |= 0x0004;
    if (odd_frame && (reg(12) & 2)) s |= 0x0010;
    if (vdp.vint) s |= 0x0080;
    if (sprite_collision) s |= 0x0020;
    if (sprite_overflow_line) s |= 0x0040;
    sprite_collision = 0;
    sprite_overflow_line = 0;
    return s;
}

// ---------------------------------------------------------------------------------------
// Line renderer

// Line-buffer byte for one pattern pixel of a name-table (or sprite pattern) word.
inline uint8_t lb_byte(uint16_t entry, unsigned colour) {
    uint8_t pri = uint8_t((entry >> 9) & 0x40);
    if (!colour) return pri;
    return uint8_t(0x80 | pri | ((entry >> 9) & 0x30) | colour);
}

// Eight line-buffer bytes at a time, as one 64-bit word in memory order: the byte at
// the lowest address is the leftmost pixel. All lanes are bytes; no sum carries into
// the next lane, so the result is the same on every host.
constexpr uint64_t LANES = 0x0101010101010101ull;
constexpr uint64_t LANE_TOP = 0x80 * LANES;

inline uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Drops the first n bytes (in memory order) of a word; the freed bytes are left as junk.
inline uint64_t skip_bytes(uint64_t v, unsigned n) {
    if constexpr (std::endian::native == std::endian::little) return v >> (8 * n);
    else return v << (8 * n);
}

// 0xFF in each lane whose top bit is set, else 0.
inline uint64_t lane_mask(uint64_t top_bits) { return ((top_bits & LANE_TOP) >> 7) * 0xFF; }
// Top bit set in each lane that is not 0 (lanes hold values below 0x80).
inline uint64_t lane_nonzero(uint64_t v) { return (v + 0x7F * LANES) & LANE_TOP; }

// The eight colour indices of one pattern row (4 VRAM bytes, left pixel in the high
// nibble), in memory order, mirrored when hflip is set.
inline uint64_t pattern_row(const uint8_t* p, bool hflip) {
    uint32_t w;  // the four bytes big-endian: the leftmost pixel in the top nibble
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    // Nibble j (from the low end) into byte j: the rightmost pixel lands in byte 0.
    uint64_t x = w;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
    const bool reversed = (std::endian::native == std::endian::little) != hflip;
    return reversed ? __builtin_bswap64(x) : x;
}

// The 8 line-buffer bytes of one tile row, left to right in plane order (lb_byte for
// each pixel).
inline uint64_t tile_row(uint16_t entry, unsigned row) {
    if (entry & 0x1000) row = 7 - row;
    const uint64_t px = pattern_row(&vdp.vram[(entry & 0x7FFu) * 32 + row * 4], entry & 0x0800);
    const uint64_t opaque = lane_nonzero(px);
    const uint64_t pri = ((entry >> 9) & 0x40) * LANES;
    const uint64_t pal = ((entry >> 9) & 0x30) * LANES;
    return pri | opaque | (lane_mask(opaque) & pal) | px;
}

struct plane_geometry {
    uint32_t base;
    int w_cells;
    uint32_t col_mask;  // plane width in pixels - 1
    uint32_t row_mask;  // plane height in pixels - 1
    int hscroll;
};

plane_geometry plane_setup(int line, int plane) {
    plane_geometry g;
    int w = SZ[reg(16) & 3];
    int h = SZ[(reg(16) >> 4) & 3];
    if (w * h > 4096) h = 4096 / w;
    g.w_cells = w;
    g.col_mask = uint32_t(w * 8 - 1);
    g.row_mask = uint32_t(h * 8 - 1);
    g.base = plane ? (uint32_t(reg(2)) << 10) & 0xE000 : uint32_t(reg(4) & 7) << 13;
    uint32_t table = uint32_t(reg(13) & 0x3F) << 10;
    uint32_t y = uint32_t(line);
    static constexpr uint32_t MODE_MASK[4] = {0, 7, ~7u, ~0u};
    uint32_t offset = (y & MODE_MASK[reg(11) & 3]) * 4;
    g.hscroll = vram_word(table + offset + (plane ? 0 : 2)) & 0x3FF;
    return g;
}

inline uint32_t entry_address(const plane_geometry& g, uint32_t r, uint32_t q) {
    return (g.base + ((r >> 3) * uint32_t(g.w_cells) + (q >> 3)) * 2) & 0xFFFF;
}

// Vertical scroll of a plane at a normal screen column.
inline uint32_t vscroll_at(int plane, int column) {
    int idx = (reg(11) & 4) ? (column >> 4) * 2 : 0;
    return vdp.vsram[idx + (plane ? 0 : 1)];
}

// Plane row shown on a line at a normal screen column.
inline uint32_t plane_row(const plane_geometry& g, int plane, int line, int column) {
    return (vscroll_at(plane, column) + uint32_t(line)) & g.row_mask;
}

// Plane bytes of screen columns x0..x1-1 (x0 < x1) at plane row r, into out[x0..x1-1].
// Whole tile rows are stored 8 bytes at a time, so up to 7 bytes past x1 are
// overwritten: callers draw those columns afterwards, or they lie in the padding.
[[gnu::always_inline]] inline void plane_span(uint8_t* out, const plane_geometry& g, uint32_t r, int x0, int x1) {
    const uint32_t row_base = g.base + (r >> 3) * uint32_t(g.w_cells) * 2;
    const unsigned pattern_line = r & 7;
    uint32_t q = (uint32_t(x0) - uint32_t(g.hscroll)) & g.col_mask;
    const unsigned first = q & 7;
    store8(out + x0, skip_bytes(tile_row(vram_word((row_base + (q >> 3) * 2) & 0xFFFF), pattern_line), first));
    int x = x0 + 8 - int(first);
    q += 8 - first;
    while (x < x1) {
        q &= g.col_mask;
        store8(out + x, tile_row(vram_word((row_base + (q >> 3) * 2) & 0xFFFF), pattern_line));
        x += 8;
        q += 8;
    }
}

// The last name word read for the extra columns, which mostly walk along one tile, and
// that tile's decoded row.
struct name_cache {
    uint32_t addr = ~0u;
    uint16_t word = 0;
    unsigned row = ~0u;  // pattern row decoded into bytes, ~0 for none
    uint8_t bytes[8];
    uint16_t at(uint32_t a) {
        if (a != addr) {
            addr = a;
            word = vram_word(a);
            row = ~0u;
        }
        return word;
    }
    uint8_t pixel(uint32_t a, unsigned pattern_line, unsigned column) {
        at(a);
        if (row != pattern_line) {
            row = pattern_line;
            store8(bytes, tile_row(word, pattern_line));
        }
        return bytes[column];
    }
};

// One plane pixel at plane row r and screen column s, per-pixel rule.
inline uint8_t sample_plane(const plane_geometry& g, name_cache& names, uint32_t r, int s) {
    uint32_t q = (uint32_t(s) - uint32_t(g.hscroll)) & g.col_mask;
    return names.pixel(entry_address(g, r, q), r & 7, q & 7);
}

struct render_frame {
    int W, exl, exr, total;
};

render_frame frame_geometry() {
    render_frame f;
    f.W = active_width();
    int room = VDP_MAX_WIDTH - f.W;
    f.exl = std::clamp<int>(vdp_exl, 0, room);
    f.exr = std::clamp<int>(vdp_exr, 0, room - f.exl);
    f.total = f.exl + f.W + f.exr;
    return f;
}

// Vertical-scroll column of the extra columns: in 2-cell mode the left ones use the
// first 16-pixel column's entry and the right ones the last one's.
inline int extra_vscroll_column(const render_frame& f, int x) {
    if (!(reg(11) & 4)) return 0;
    return x < 0 ? 0 : ((f.W >> 4) - 1) * 16;
}

// One extra column through the widescreen hooks; r is the plane row of its side.
void render_extra_column(uint8_t* buffer, int line, int plane, const plane_geometry& g,
                         const render_frame& f, name_cache& names, int x, uint32_t r) {
    uint8_t out;
    int v = vdp_plane_ext ? vdp_plane_ext(plane, line, x, g.hscroll, int(r)) : -1;
    if (v >= 0) {
        int edge = x < 0 ? 0 : f.W - 1;
        uint32_t q = (uint32_t(edge) - uint32_t(g.hscroll)) & g.col_mask;
        uint16_t entry = names.at(entry_address(g, r, q));
        out = lb_byte(entry, unsigned(v) & 0xF);
    } else if (vdp_plane_remap) {
        int dy = 0;
        int s = vdp_plane_remap(plane, x, line, &dy, int(r));
        if (s == VDP_REMAP_TRANSPARENT) {
            out = 0;
        } else {
            r = (r + uint32_t(dy)) & g.row_mask;
            out = sample_plane(g, names, r, s);
        }
    } else {
        out = sample_plane(g, names, r, x);
    }
    buffer[x + f.exl] = out;
}

// Every column of one plane except plane A's window range. Spans are drawn left to
// right so that each one's overrun (see plane_span) is drawn over by the next; the
// window is drawn after the planes.
void render_plane_columns(uint8_t* buffer, int line, int plane, int window_start,
                          int window_end, const render_frame& f) {
    plane_geometry g = plane_setup(line, plane);
    uint8_t* out = buffer + f.exl;
    const bool hooks = vdp_plane_ext || vdp_plane_remap;
    // Without hooks the plane simply continues into the extra columns.
    if (f.exl > 0 && !hooks) plane_span(out, g, plane_row(g, plane, line, extra_vscroll_column(f, -1)), -f.exl, 0);
    auto normal_span = [&](int x0, int x1) {
        if (!(reg(11) & 4)) {
            plane_span(out, g, plane_row(g, plane, line, 0), x0, x1);
            return;
        }
        for (int x = x0; x < x1;) {  // 2-cell vertical scroll: one row per 16 columns
            const int end = std::min(x1, (x | 15) + 1);
            plane_span(out, g, plane_row(g, plane, line, x), x, end);
            x = end;
        }
    };
    if (plane && window_start < window_end) {
        if (window_start > 0) normal_span(0, window_start);
        if (window_end < f.W) normal_span(window_end, f.W);
    } else {
        normal_span(0, f.W);
    }
    if (!hooks) {
        if (f.exr > 0) plane_span(out, g, plane_row(g, plane, line, extra_vscroll_column(f, f.W)), f.W, f.W + f.exr);
        return;
    }
    name_cache names;
    const uint32_t r_left = plane_row(g, plane, line, extra_vscroll_column(f, -1));
    for (int c = -f.exl; c < 0; c++) render_extra_column(buffer, line, plane, g, f, names, c, r_left);
    const uint32_t r_right = plane_row(g, plane, line, extra_vscroll_column(f, f.W));
    for (int c = f.W; c < f.W + f.exr; c++) render_extra_column(buffer, line, plane, g, f, names, c, r_right);
}

void render_window(int line, int start, int end, const render_frame& f) {
    uint32_t base = h40() ? uint32_t(reg(3) & 0x3C) << 10 : uint32_t(reg(3) & 0x3E) << 10;
    uint32_t cells = h40() ? 64 : 32;
    uint32_t y = uint32_t(line);
    uint8_t row_bytes[8];
    int x = start;
    while (x < end) {
        uint16_t entry = vram_word(base + ((y >> 3) * cells + (uint32_t(x) >> 3)) * 2);
        int first = x & 7;
        int stop = std::min(x + 8 - first, end);
        if (stop - x == 8) {  // a whole tile row (the window's edges are whole cells)
            store8(lb_a + f.exl + x, tile_row(entry, y & 7));
            x = stop;
            continue;
        }
        store8(row_bytes, tile_row(entry, y & 7));
        std::memcpy(lb_a + f.exl + x, row_bytes + first, size_t(stop - x));
        x = stop;
    }
}

// One 8-pixel row of a sprite cell at screen columns x0..x0+7, lying wholly inside the
// line: each opaque pixel lands where no earlier sprite has one; a pixel over an earlier
// one notes a collision.
inline bool sprite_cell_row(uint8_t* dst, uint64_t px, uint8_t attr) {
    const uint64_t d = load8(dst);
    const uint64_t opaque = lane_nonzero(px);
    const uint64_t taken = d & LANE_TOP;
    const uint64_t put = lane_mask(opaque & ~taken);
    store8(dst, (d & ~put) | ((attr * LANES | px) & put));
    return (opaque & taken) != 0;
}

// The walk starts at entry 0 and follows the links; it ends at a link of 0, a link at or
// beyond the entry limit, or when the limit of visits is reached.
void make_sprite_walk(int max_entries) {
    int o = 0, visited = 0;
    sprite_walk_len = 0;
    for (;;) {
        visited++;
        const uint8_t* c = &sat_cache[o * 4];
        sprite_walk_top[sprite_walk_len] = int16_t(((c[0] << 8 | c[1]) & 0x3FF) - 128);
        sprite_walk_height[sprite_walk_len] = uint8_t(((c[2] & 3) + 1) * 8);
        sprite_walk[sprite_walk_len++] = uint8_t(o);
        const int link = sat_cache[o * 4 + 3] & 0x7F;
        if (link == 0 || link >= max_entries || visited >= max_entries) break;
        o = link;
    }
    sprite_walk_limit = max_entries;
    sprite_walk_stale = false;
}

// Draws the line's sprites into lb_s; false when no sprite crosses the line (lb_s is
// left as it was).
bool render_sprites(int line, const render_frame& f) {
    bool wide = h40();
    uint32_t table = sprite_table_base();
    int max_entries = wide ? 80 : 64;
    int max_sprites = f.total * (wide ? 20 : 16) / f.W;
    int budget = f.total - f.W + (wide ? 320 : 256);
    int on_line = 0, pixels = 0;
    bool masked = false, nonzero_x_seen = false, collision = false;
    if (sprite_walk_stale || sprite_walk_limit != max_entries) make_sprite_walk(max_entries);
    for (int k = 0; k < sprite_walk_len; k++) {
        const int top = sprite_walk_top[k];
        if (unsigned(line - top) < sprite_walk_height[k]) {
            const int o = sprite_walk[k];
            int size = sat_cache[o * 4 + 2];
            int cells_high = (size & 3) + 1;
            int cells_wide = ((size >> 2) & 3) + 1;
            if (on_line >= max_sprites) {
                sprite_overflow_line = 1;
                break;
            }
            on_line++;
            uint32_t entry_at = table + uint32_t(o) * 8;
            uint16_t pattern = vram_word(entry_at + 4);
            int X = vram_word(entry_at + 6) & 0x1FF;
            if (X == 0) {
                if (nonzero_x_seen) masked = true;
            } else {
                nonzero_x_seen = true;
            }
            int s = line - top;
            if (pattern & 0x1000) s = cells_high * 8 - 1 - s;
            bool hflip = pattern & 0x0800;
            uint8_t attr = uint8_t(0x80 | ((pattern >> 9) & 0x70));
            bool out_of_pixels = false;
            for (int k = 0; k < cells_wide; k++) {
                if (pixels >= budget) {
                    sprite_overflow_line = 1;
                    out_of_pixels = true;
                    break;
                }
                pixels += 8;
                if (masked) continue;
                int col = hflip ? cells_wide - 1 - k : k;
                uint32_t n = ((pattern & 0x7FFu) + uint32_t(s >> 3) + uint32_t(col * cells_high)) & 0x7FF;
                const uint64_t px = pattern_row(&vdp.vram[n * 32 + (s & 7) * 4], hflip);
                const int x0 = X - 128 + 8 * k;
                if (x0 >= -f.exl && x0 + 8 <= f.W + f.exr) {
                    if (sprite_cell_row(&lb_s[x0 + f.exl], px, attr)) collision = true;
                    continue;
                }
                // At the edges: columns below -exl wrap 512 further right, columns at
                // or past the right end are dropped.
                uint8_t colours[8];
                store8(colours, px);
                for (int j = 0; j < 8; j++) {
                    unsigned colour = colours[j];
                    if (!colour) continue;
                    int x = x0 + j;
                    if (x < -f.exl) x += 512;
                    if (x >= f.W + f.exr) continue;
                    uint8_t& dst = lb_s[x + f.exl];
                    if (dst & 0x80) {
                        collision = true;
                    } else {
                        dst = uint8_t(attr | colour);
                    }
                }
            }
            if (out_of_pixels || pixels >= budget) break;
        }
    }
    if (collision) sprite_collision = 1;
    return on_line > 0;
}

// Combining, 8 columns at a time. Per column (a, b, s the bytes of plane A, plane B
// and sprites): the plane pixel is A's if opaque with priority, else B's if opaque with
// priority, else A's if opaque, else B's if opaque, else the backdrop; the plane is on
// top when that pixel is opaque with priority; the sprite shows when opaque and not
// (low priority under a plane on top). The result is an index into the line's colour
// table: level (0 normal, 1 shadow, 2 highlight) × 64 + CRAM index.
[[gnu::always_inline]] inline uint64_t combine_indices(uint64_t a, uint64_t b, uint64_t s, uint64_t backdrop,
                                                      bool shadow_hilite) {
    // The conditions are worked out on the lanes' top bits (0x80 = true) and widened to
    // whole-lane masks only where they select bytes.
    const uint64_t a_op = a & LANE_TOP, b_op = b & LANE_TOP, s_op = s & LANE_TOP;
    const uint64_t a_pri = (a << 1) & LANE_TOP, b_pri = (b << 1) & LANE_TOP, s_pri = (s << 1) & LANE_TOP;
    const uint64_t take_a = a_op & (a_pri | ~(b_op & b_pri));
    const uint64_t take_b = ~take_a & b_op;
    const uint64_t on_top = (take_a & a_pri) | (take_b & b_pri);
    const uint64_t use_a = lane_mask(take_a), use_b = lane_mask(take_b);
    const uint64_t shown = lane_mask(s_op & (s_pri | ~on_top));
    const uint64_t plane = (a & use_a) | (b & use_b) | (backdrop & ~(use_a | use_b));
    const uint64_t pc = plane & 0x3F * LANES;
    const uint64_t sc = s & 0x3F * LANES;
    if (!shadow_hilite) return (sc & shown) | (pc & ~shown);
    constexpr uint64_t SHADOW = 0x40 * LANES;
    const uint64_t bright = a_pri | b_pri;  // priority of either plane, opaque or not
    const uint64_t is_3e = ~lane_mask(lane_nonzero(sc ^ 0x3E * LANES));
    const uint64_t is_3f = ~lane_mask(lane_nonzero(sc ^ 0x3F * LANES));
    const uint64_t not_14 = lane_nonzero((s & 0x0F * LANES) ^ 0x0E * LANES);
    const uint64_t plain = pc | ((~bright & LANE_TOP) >> 1);  // no sprite shown
    const uint64_t lit = pc | bright;                          // 0x3E: highlight the plane
    const uint64_t dark = pc | SHADOW;                         // 0x3F: shadow the plane
    const uint64_t sprite = sc | ((~(s_pri | bright) & not_14 & LANE_TOP) >> 1);
    const uint64_t other = shown & ~is_3e & ~is_3f;
    return (~shown & plain) | (shown & is_3e & lit) | (shown & is_3f & dark) | (other & sprite);
}

// The colours of the 64 CRAM entries at the three levels, remade only when CRAM has
// changed since they were made.
struct colour_table {
    uint16_t cram[64];
    uint32_t rgb[3 * 64];
    bool made = false;
};
colour_table line_colours;

const uint32_t* cram_colours() {
    colour_table& t = line_colours;
    if (t.made && std::memcmp(t.cram, vdp.cram, sizeof t.cram) == 0) return t.rgb;
    std::memcpy(t.cram, vdp.cram, sizeof t.cram);
    for (int i = 0; i < 64; i++) {
        uint16_t c = vdp.cram[i];
        unsigned e = ((c >> 1) & 7) | ((c >> 5) & 7) << 3 | ((c >> 9) & 7) << 6;
        for (int l = 0; l < 3; l++) t.rgb[l * 64 + i] = pal_rgb[l][e];
    }
    t.made = true;
    return t.rgb;
}

// With_sprites false: lb_s holds only zeros, and the sprite terms fold away. The
// colour indices of the whole line are made first, then looked up in one pass.
template <bool with_sprites, bool shadow_hilite>
void combine_row(uint32_t* row, const render_frame& f) {
    const uint32_t* lut = cram_colours();
    const uint64_t backdrop = (reg(7) & 0x3F) * LANES;
    for (int i = 0; i < f.total; i += 8) {
        const uint64_t s = with_sprites ? load8(lb_s + i) : 0;
        store8(lb_index + i, combine_indices(load8(lb_a + i), load8(lb_b + i), s, backdrop, shadow_hilite));
    }
    const int n = f.total;
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        row[x] = lut[lb_index[x]];
        row[x + 1] = lut[lb_index[x + 1]];
        row[x + 2] = lut[lb_index[x + 2]];
        row[x + 3] = lut[lb_index[x + 3]];
    }
    for (; x < n; x++) row[x] = lut[lb_index[x]];
}

template <bool with_sprites>
void combine(uint32_t* row, const render_frame& f) {
    if (reg(12) & 0x08) combine_row<with_sprites, true>(row, f);
    else combine_row<with_sprites, false>(row, f);
}

// Fills n pixels with one colour, eight at a time (two per 64-bit store).
void fill_row(uint32_t* row, int n, uint32_t colour) {
    const uint64_t pair = uint64_t(colour) << 32 | colour;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        std::memcpy(row + x, &pair, 8);
        std::memcpy(row + x + 2, &pair, 8);
        std::memcpy(row + x + 4, &pair, 8);
        std::memcpy(row + x + 6, &pair, 8);
    }
    for (; x < n; x++) row[x] = colour;
}

void render_line(int y) {
    render_frame f = frame_geometry();
    vdp.line_width[y] = f.total;
    uint32_t* row = vdp.frame[y];
    if (!display_on()) {
        uint16_t c = vdp.cram[reg(7) & 0x3F];
        unsigned e = ((c >> 1) & 7) | ((c >> 5) & 7) << 3 | ((c >> 9) & 7) << 6;
        fill_row(row, f.total, pal_rgb[0][e]);
        return;
    }
    int window_start = 0, window_end = 0;
    int vertical_edge = (reg(18) & 0x1F) * 8;
    bool in_vertical = (reg(18) & 0x80) ? y >= vertical_edge : y < vertical_edge;
    if (in_vertical) {
        window_end = f.W;
    } else if (int h = reg(17) & 0x1F) {
        int p = std::min(h * 16, f.W);
        if (reg(17) & 0x80) {
            window_start = p;
            window_end = f.W;
        } else {
            window_end = p;
        }
    }
    // Every column of the two plane buffers is drawn (planes, window, extra columns).
    std::memset(lb_s, 0, size_t(f.total));
    render_plane_columns(lb_b, y, 0, 0, 0, f);
    render_plane_columns(lb_a, y, 1, window_start, window_end, f);
    if (window_start < window_end) render_window(y, window_start, window_end, f);
    if (render_sprites(y, f)) combine<true>(row, f);
    else combine<false>(row, f);
}

void build_palette() {
    const uint8_t* tables[3] = {LV_NORMAL, LV_SHADOW, LV_HILITE};
    for (int l = 0; l < 3; l++) {
        const uint8_t* L = tables[l];
        for (int i = 0; i < 512; i++) {
            pal_rgb[l][i] = uint32_t(L[i & 7]) << 16 | uint32_t(L[(i >> 3) & 7]) << 8 | L[i >> 6];
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Ports

uint16_t vdp_read16(uint32_t address) {
    unsigned a = address & 0x1F;
    if (a < 0x04) return data_read();
    if (a < 0x08) return status_read();
    if (a < 0x10) return vdp_hv();
    return 0xFFFF;
}

uint8_t vdp_read8(uint32_t address) {
    uint16_t w = vdp_read16(address & ~1u);
    return (address & 1) ? uint8_t(w) : uint8_t(w >> 8);
}

void vdp_write16(uint32_t address, uint16_t value) {
    unsigned a = address & 0x1F;
    if (a < 0x04) data_write(value);
    else if (a < 0x08) control_write(value);
    else if (a >= 0x10 && a < 0x18 && !(a & 1)) psg_write(uint8_t(value));
}

void vdp_write8(uint32_t address, uint8_t value) {
    unsigned a = address & 0x1F;
    if (a >= 0x10 && a < 0x18) {
        if (a & 1) psg_write(value);
        return;
    }
    vdp_write16(a & 0x1E, uint16_t(value * 0x0101));
}

uint16_t vdp_hv() {
    uint32_t x = line_position();
    uint32_t h = h40() ? x / 8 + (x >= 1464 ? 45 : 0) : x / 10 + (x >= 1480 ? 85 : 0);
    int v = line_now > 234 ? line_now - 6 : line_now;
    return uint16_t((uint32_t(v) & 0xFF) << 8 | (h & 0xFF));
}

// ---------------------------------------------------------------------------------------
// Interrupts, lines and frames

int vdp_ipl() {
    if (vdp.vint && (reg(1) & 0x20)) return 6;
    if (vdp.hint && (reg(0) & 0x10)) return 4;
    return 0;
}

void vdp_iack(int level) {
    if (level == 6) vdp.vint = 0;
    else if (level == 4) vdp.hint = 0;
}

void vdp_frame_start() {
    odd_frame ^= 1;
    vdp.lines = (reg(1) & 0x08) ? 240 : 224;
}

void vdp_line(int line) {
    line_now = line;
    if (line >= 0 && line < vdp.lines && line < VDP_MAX_LINES) {
        if (vdp.hint_counter == 0) {
            vdp.hint_counter = reg(10);
            vdp.hint = 1;
        } else {
            vdp.hint_counter--;
        }
        render_line(line);
        return;
    }
    vdp.hint_counter = reg(10);
    if (line == vdp.lines) {
        vdp.vint = 1;
        z80_vint();
    }
}

void vdp_reset() {
    std::memset(&vdp, 0, sizeof vdp);
    std::memset(sat_cache, 0, sizeof sat_cache);
    sprite_walk_stale = true;
    odd_frame = 0;
    line_now = 0;
    wram_dma_latch = 0;
    sprite_overflow_line = 0;
    sprite_collision = 0;
    build_palette();
    line_colours.made = false;
    vdp.status = 0x3400;
    vdp.width = 256;
    vdp.lines = 224;
}

void render_plane(uint8_t* buffer, int line, int plane, int window_start, int window_end) {
    render_frame f = frame_geometry();
    std::memset(lb_scratch, 0, sizeof lb_scratch);
    render_plane_columns(lb_scratch, line, plane, window_start, window_end, f);
    std::memcpy(buffer, lb_scratch, size_t(f.total));
}

// ---------------------------------------------------------------------------------------
// Save states

void vdp_serialize(ser_ctx* ctx) {
    ser_bytes(ctx, &vdp, VDP_SAVED_BLOCK);
    ser_bytes(ctx, sat_cache, sizeof sat_cache);
    ser_bytes(ctx, &odd_frame, sizeof odd_frame);
    ser_bytes(ctx, &line_now, sizeof line_now);
    ser_bytes(ctx, &wram_dma_latch, sizeof wram_dma_latch);
    ser_bytes(ctx, &sprite_overflow_line, sizeof sprite_overflow_line);
    ser_bytes(ctx, &sprite_collision, sizeof sprite_collision);
    if (!ctx->reading) return;
    sprite_walk_stale = true;
    // The width sizes every line and DMA, the line counter the status and H/V reads,
    // and the stall holds the main CPU: each must be a value the VDP itself produces
    // (the stall bounded by a few of the longest DMAs, about 2,000,000 clocks each).
    constexpr int32_t kMaxStall = 8 << 20;
    ser_check(ctx, (vdp.width == 256 || vdp.width == 320) && line_now >= 0 && line_now < 262 &&
                       vdp.dma_stall >= 0 && vdp.dma_stall <= kMaxStall && odd_frame <= 1);
}
