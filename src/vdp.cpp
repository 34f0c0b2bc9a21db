// VDP: ports, DMA, status, interrupts and the line renderer.
//
// The VDP has no clock of its own: port accesses happen at the main CPU's time and the
// scheduler calls vdp_line once per line. DMA moves every word at once inside the port
// write; only its cost is modelled, as main-CPU clocks owed in vdp.dma_stall.
#include "vdp.h"

#include <algorithm>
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
// Plane runs are copied 8 bytes at a time; the tail past a run is overwritten by what is
// drawn after it (the next run, the window, the extra columns) or lands in the padding.
constexpr int LB_PAD = 8;
uint8_t lb_a[VDP_MAX_WIDTH + LB_PAD];
uint8_t lb_b[VDP_MAX_WIDTH + LB_PAD];
uint8_t lb_s[VDP_MAX_WIDTH];
uint8_t lb_scratch[VDP_MAX_WIDTH + LB_PAD];
uint32_t pal_rgb[3][512];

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
    a &= 0xFFFE;
    return uint16_t(vdp.vram[a] << 8 | vdp.vram[a | 1]);
}

// Keeps the cached first four bytes of each sprite entry current.
void sat_update(uint32_t a, uint8_t b) {
    uint32_t span = h40() ? 640 : 512;
    uint32_t d = (a - sprite_table_base()) & 0xFFFF;
    if (d < span && !(d & 4)) sat_cache[(d >> 3) * 4 + (d & 3)] = b;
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

// The write shared by the data port and the word-moving DMA.
void common_write(uint16_t v) {
    switch (vdp.code & 0xF) {
    case 1: {
        if (vdp.addr & 1) v = uint16_t(v << 8 | v >> 8);
        vram_put(vdp.addr & ~1u, uint8_t(v >> 8));
        vram_put(vdp.addr | 1u, uint8_t(v));
        break;
    }
    case 3: vdp.cram[(vdp.addr >> 1) & 63] = v & 0x0EEE; break;
    case 5: {
        unsigned i = (vdp.addr >> 1) & 63;
        if (i <= 39) vdp.vsram[i] = v & 0x07FF;
        break;
    }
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
        case 3: vdp.cram[(vdp.addr >> 1) & 63] = v & 0x0EEE; break;
        case 5: {
            unsigned idx = (vdp.addr >> 1) & 63;
            if (idx <= 39) vdp.vsram[idx] = v & 0x07FF;
            break;
        }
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
    case 4: r = uint16_t((vdp.readbuf & 0xF800) | (vdp.vsram[i <= 39 ? i : 0] & 0x07FF)); break;
    case 8: r = uint16_t((vdp.readbuf & 0xF111) | (vdp.cram[i] & 0x0EEE)); break;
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

// Colour index of pixel (px, row) of the pattern named by entry, flips applied.
inline unsigned pattern_pixel(uint16_t entry, unsigned row, unsigned px) {
    if (entry & 0x1000) row = 7 - row;
    if (entry & 0x0800) px = 7 - px;
    uint8_t b = vdp.vram[(entry & 0x7FFu) * 32 + row * 4 + (px >> 1)];
    return (px & 1) ? (b & 0xF) : (b >> 4);
}

// The 8 line-buffer bytes of one tile row, left to right in plane order.
inline void decode_row(uint16_t entry, unsigned row, uint8_t* out) {
    if (entry & 0x1000) row = 7 - row;
    const uint8_t* p = &vdp.vram[(entry & 0x7FFu) * 32 + row * 4];
    uint8_t px[8];
    for (int i = 0; i < 4; i++) {
        px[2 * i] = p[i] >> 4;
        px[2 * i + 1] = p[i] & 0xF;
    }
    bool hflip = entry & 0x0800;
    for (int i = 0; i < 8; i++) out[i] = lb_byte(entry, px[hflip ? 7 - i : i]);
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

// The last name word read for the extra columns, which mostly walk along one tile.
struct name_cache {
    uint32_t addr = ~0u;
    uint16_t word = 0;
    uint16_t at(uint32_t a) {
        if (a != addr) {
            addr = a;
            word = vram_word(a);
        }
        return word;
    }
};

// One plane pixel at plane row r and screen column s, per-pixel rule.
inline uint8_t sample_plane(const plane_geometry& g, name_cache& names, uint32_t r, int s) {
    uint32_t q = (uint32_t(s) - uint32_t(g.hscroll)) & g.col_mask;
    uint16_t entry = names.at(entry_address(g, r, q));
    return lb_byte(entry, pattern_pixel(entry, r & 7, q & 7));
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

void render_extra_column(uint8_t* buffer, int line, int plane, const plane_geometry& g,
                         const render_frame& f, name_cache& names, int x) {
    int vs_column = 0;
    if (reg(11) & 4) vs_column = x < 0 ? 0 : ((f.W >> 4) - 1) * 16;
    uint32_t r = (vscroll_at(plane, vs_column) + uint32_t(line)) & g.row_mask;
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

void render_plane_columns(uint8_t* buffer, int line, int plane, int window_start,
                          int window_end, const render_frame& f) {
    plane_geometry g = plane_setup(line, plane);
    bool column_vscroll = reg(11) & 4;
    uint32_t cached_addr = ~0u, cached_row = ~0u;
    uint8_t row_bytes[16] = {};  // 8 decoded bytes, then slack for the 8-byte copy
    uint8_t* out = buffer + f.exl;
    int x = 0;
    while (x < f.W) {
        if (plane && x >= window_start && x < window_end) {
            x = window_end;
            continue;
        }
        uint32_t r = (vscroll_at(plane, x) + uint32_t(line)) & g.row_mask;
        uint32_t q = (uint32_t(x) - uint32_t(g.hscroll)) & g.col_mask;
        uint32_t a = entry_address(g, r, q);
        if (a != cached_addr || (r & 7) != cached_row) {
            decode_row(vram_word(a), r & 7, row_bytes);
            cached_addr = a;
            cached_row = r & 7;
        }
        int first = int(q & 7);
        int end = std::min(x + 8 - first, f.W);
        if (plane && x < window_start) end = std::min(end, window_start);
        if (column_vscroll) end = std::min(end, (x | 15) + 1);
        std::memcpy(out + x, row_bytes + first, 8);
        x = end;
    }
    name_cache names;
    for (int c = -f.exl; c < 0; c++) render_extra_column(buffer, line, plane, g, f, names, c);
    for (int c = f.W; c < f.W + f.exr; c++) render_extra_column(buffer, line, plane, g, f, names, c);
}

void render_window(int line, int start, int end, const render_frame& f) {
    uint32_t base = h40() ? uint32_t(reg(3) & 0x3C) << 10 : uint32_t(reg(3) & 0x3E) << 10;
    uint32_t cells = h40() ? 64 : 32;
    uint32_t y = uint32_t(line);
    uint8_t row_bytes[8];
    int x = start;
    while (x < end) {
        uint16_t entry = vram_word(base + ((y >> 3) * cells + (uint32_t(x) >> 3)) * 2);
        decode_row(entry, y & 7, row_bytes);
        int first = x & 7;
        int stop = std::min(x + 8 - first, end);
        std::memcpy(lb_a + f.exl + x, row_bytes + first, size_t(stop - x));
        x = stop;
    }
}

void render_sprites(int line, const render_frame& f) {
    bool wide = h40();
    uint32_t table = sprite_table_base();
    int max_entries = wide ? 80 : 64;
    int max_sprites = f.total * (wide ? 20 : 16) / f.W;
    int budget = f.total - f.W + (wide ? 320 : 256);
    int visited = 0, on_line = 0, pixels = 0;
    bool masked = false, nonzero_x_seen = false, collision = false;
    int o = 0;
    for (;;) {
        visited++;
        const uint8_t* c = &sat_cache[o * 4];
        int Y = (c[0] << 8 | c[1]) & 0x3FF;
        int size = c[2];
        int link = c[3] & 0x7F;
        int cells_high = (size & 3) + 1;
        int cells_wide = ((size >> 2) & 3) + 1;
        int top = Y - 128;
        if (line >= top && line < top + cells_high * 8) {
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
                const uint8_t* row = &vdp.vram[n * 32 + (s & 7) * 4];
                for (int j = 0; j < 8; j++) {
                    int px = hflip ? 7 - j : j;
                    unsigned colour = (px & 1) ? (row[px >> 1] & 0xF) : (row[px >> 1] >> 4);
                    if (!colour) continue;
                    int x = X - 128 + 8 * k + j;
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
        if (link == 0 || link >= max_entries || visited >= max_entries) break;
        o = link;
    }
    if (collision) sprite_collision = 1;
}

// Which plane byte shows, by the top two bits (opaque, priority) of A and of B:
// 0 = A, 1 = B, 2 = backdrop.
constexpr uint8_t PLANE_PICK[16] = {
    // B:  00 01 10 11     (A's bits in the rows)
    2, 2, 1, 1,  // A transparent low
    2, 2, 1, 1,  // A transparent high
    0, 0, 0, 1,  // A opaque low
    0, 0, 0, 0,  // A opaque high
};

void combine(uint32_t* row, const render_frame& f) {
    bool shadow_hilite = reg(12) & 0x08;
    uint32_t lut[3 * 64];
    int levels = shadow_hilite ? 3 : 1;
    for (int i = 0; i < 64; i++) {
        uint16_t c = vdp.cram[i];
        unsigned e = ((c >> 1) & 7) | ((c >> 5) & 7) << 3 | ((c >> 9) & 7) << 6;
        for (int l = 0; l < levels; l++) lut[l * 64 + i] = pal_rgb[l][e];
    }
    uint8_t backdrop = reg(7) & 0x3F;
    for (int i = 0; i < f.total; i++) {
        uint8_t a = lb_a[i], b = lb_b[i], s = lb_s[i];
        // Opaque high A, then opaque high B, opaque A, opaque B, else the backdrop.
        uint8_t candidates[3] = {a, b, backdrop};
        uint8_t plane = candidates[PLANE_PICK[(a >> 6) << 2 | (b >> 6)]];
        bool plane_on_top = (plane & 0xC0) == 0xC0;
        bool sprite_shown = (s & 0x80) && ((s & 0x40) || !plane_on_top);
        unsigned pc = plane & 0x3F;
        if (!shadow_hilite) {
            row[i] = lut[sprite_shown ? (s & 0x3F) : pc];
            continue;
        }
        bool bright = (a | b) & 0x40;
        if (!sprite_shown) {
            row[i] = lut[(bright ? 0 : 64) + pc];
            continue;
        }
        unsigned sc = s & 0x3F;
        if (sc == 0x3E) row[i] = lut[(bright ? 128 : 0) + pc];
        else if (sc == 0x3F) row[i] = lut[64 + pc];
        else if ((s & 0x40) || bright || (sc & 0xF) == 14) row[i] = lut[sc];
        else row[i] = lut[64 + sc];
    }
}

void render_line(int y) {
    render_frame f = frame_geometry();
    vdp.line_width[y] = f.total;
    uint32_t* row = vdp.frame[y];
    if (!display_on()) {
        uint16_t c = vdp.cram[reg(7) & 0x3F];
        unsigned e = ((c >> 1) & 7) | ((c >> 5) & 7) << 3 | ((c >> 9) & 7) << 6;
        std::fill(row, row + f.total, pal_rgb[0][e]);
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
    std::memset(lb_a, 0, size_t(f.total));
    std::memset(lb_b, 0, size_t(f.total));
    std::memset(lb_s, 0, size_t(f.total));
    render_plane_columns(lb_b, y, 0, 0, 0, f);
    render_plane_columns(lb_a, y, 1, window_start, window_end, f);
    if (window_start < window_end) render_window(y, window_start, window_end, f);
    render_sprites(y, f);
    combine(row, f);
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
    odd_frame = 0;
    line_now = 0;
    wram_dma_latch = 0;
    sprite_overflow_line = 0;
    sprite_collision = 0;
    build_palette();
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
    // The width sizes every line and DMA, the line counter the status and H/V reads,
    // and the stall holds the main CPU: each must be a value the VDP itself produces
    // (the stall bounded by a few of the longest DMAs, about 2,000,000 clocks each).
    constexpr int32_t kMaxStall = 8 << 20;
    ser_check(ctx, (vdp.width == 256 || vdp.width == 320) && line_now >= 0 && line_now < 262 &&
                       vdp.dma_stall >= 0 && vdp.dma_stall <= kMaxStall && odd_frame <= 1);
}
