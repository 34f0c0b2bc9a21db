// Widescreen mode.
//
// Stage programs: the game loads one of its stage programs into word RAM; each holds the
// same screen-edge constants and checks at its own offsets (wide_tab). wide_check finds
// which program is there by comparing those words, swaps them for line-A traps when the
// mode is on and puts them back when it is off; wide_trap emulates the replaced
// instructions with the edges moved outward by the extra columns.
//
// Screens: wide_frame runs before every frame's lines and sets the VDP's extra columns and
// hooks for what the game shows: a stage gets a split of 108 extra columns that slides
// with the camera, menus repeat their picture sideways, and the two screens the graphics
// ASIC draws get real side pictures sampled by the ASIC beyond the ends of its lines.
//
// Game memory is read and written directly in zcd: word RAM as one 256 KB block, work RAM
// as the main CPU's FF0000-FFFFFF (addresses wrap inside its 64 KB).
#include "wide.h"

#include <algorithm>
#include <cstring>

#include "asic.h"
#include "cdc.h"
#include "disc.h"
#include "m68k.h"
#include "vdp.h"
#include "wide_tab.h"
#include "zcd.h"

namespace {

// ---- game memory ----------------------------------------------------------------------

constexpr uint32_t kCamera = 0xFFF700;       // camera position as the level code keeps it
constexpr uint32_t kCamLeft = 0xFFF728;      // camera's left bound
constexpr uint32_t kCamRight = 0xFFF72A;     // camera's right bound
constexpr uint32_t kSplitFlags = 0xFFF754;   // bits 2-3 set while the split moves
constexpr uint32_t kFrameCamera = 0xFF1926;  // camera position the per-frame split follows
constexpr uint32_t kWarpCode = 0xFF2000;     // time-warp sequence's code while it runs

uint8_t work8(uint32_t address) { return zcd.work_ram[address & 0xFFFF]; }
int work16(uint32_t address) {
    return int16_t(uint16_t(work8(address) << 8 | work8(address + 1)));
}

constexpr uint32_t kWordRam = sizeof zcd.word_ram;

// Whether a site's words lie inside word RAM (a table row could point anywhere).
bool site_fits(const wide_site& s) {
    return s.offset <= kWordRam && uint64_t(s.offset) + 2u * s.nwords <= kWordRam;
}
uint16_t wram16(uint32_t offset) { return uint16_t(zcd.word_ram[offset] << 8 | zcd.word_ram[offset + 1]); }
void wram_w16(uint32_t offset, uint16_t v) {
    zcd.word_ram[offset] = uint8_t(v >> 8);
    zcd.word_ram[offset + 1] = uint8_t(v);
}
int site_words(const wide_site& s) { return std::min<int>(s.nwords, 2); }

// ---- state ----------------------------------------------------------------------------

int32_t cur = -1;
uint8_t enabled, patched, drawn, split_moving;
int32_t lb_base, cam_last, l_shown;

constexpr int kMaxProgs = 160;
constexpr int kMaxList = 256;
int32_t nprogs = -1;
iso_entry progs[kMaxProgs];
iso_entry all[kMaxList];
int32_t prog = -1;

constexpr int kSideRows = 96, kSideCols = 96, kSideEach = 48;
uint8_t pic_on, pic_plane_a;
int32_t pic_top;
uint8_t pic_have[2];
uint8_t pic_handed[kSideRows][kSideCols];
uint8_t pic_side[2][kSideRows][kSideCols];
uint8_t title_known;
int32_t menu_period = 56;

// ---- site table -----------------------------------------------------------------------

// A program whose rows lie inside the table and that has any.
bool file_has_rows(int i) {
    if (!wide_files || !wide_sites || i < 0 || i >= wide_nfiles) return false;
    const wide_file& f = wide_files[i];
    return f.first >= 0 && f.count > 0 && int64_t(f.first) + f.count <= wide_nsites;
}

// 1 every site holds its new words, 0 every site its old words, -1 anything else.
// (A program without rows would count as 1; the search never asks about one.)
int state_of(int i) {
    if (!file_has_rows(i)) return wide_files && i >= 0 && i < wide_nfiles && wide_files[i].count == 0 ? 1 : -1;
    const wide_file& f = wide_files[i];
    bool all_new = true, all_old = true;
    for (int k = 0; k < f.count && (all_new || all_old); k++) {
        const wide_site& s = wide_sites[f.first + k];
        if (s.nwords == 0) continue;
        if (!site_fits(s)) return -1;
        for (int j = 0; j < site_words(s); j++) {
            uint16_t w = wram16(s.offset + 2u * j);
            if (w != s.new_words[j]) all_new = false;
            if (w != s.old_words[j]) all_old = false;
        }
    }
    return all_new ? 1 : all_old ? 0 : -1;
}

void write_sites(int i, bool to_new) {
    const wide_file& f = wide_files[i];
    for (int k = 0; k < f.count; k++) {
        const wide_site& s = wide_sites[f.first + k];
        if (s.nwords == 0 || !site_fits(s)) continue;
        for (int j = 0; j < site_words(s); j++)
            wram_w16(s.offset + 2u * j, to_new ? s.new_words[j] : s.old_words[j]);
    }
}

// ---- screens --------------------------------------------------------------------------

constexpr uint8_t kWarpBytes[16] = {0x21, 0xFC, 0x00, 0xFF, 0x21, 0x70, 0xFD, 0x08,
                                    0x41, 0xF8, 0x80, 0x00, 0x3E, 0x3C, 0x1E, 0xFF};

struct title_row {
    int8_t offset;
    uint8_t mirror;
    uint8_t base;
};
struct title_run {
    int first, last;
    title_row row;
};
// Plane lines 96-159 of the title screen, by runs of equal lines.
constexpr title_run kTitleLeftRuns[] = {
    {96, 131, {0, 0, 106}}, {132, 132, {3, 1, 68}}, {133, 133, {9, 0, 232}},
    {134, 134, {5, 1, 72}}, {135, 135, {4, 1, 72}}, {136, 136, {0, 1, 68}},
    {137, 137, {0, 1, 69}}, {138, 138, {3, 1, 74}}, {139, 139, {2, 1, 74}},
    {140, 140, {-1, 0, 232}}, {141, 145, {0, 1, 74}}, {146, 149, {1, 1, 78}},
    {150, 150, {2, 1, 78}}, {151, 152, {1, 1, 78}}, {153, 158, {1, 0, 214}},
    {159, 159, {0, 0, 214}},
};
constexpr title_run kTitleRightRuns[] = {
    {96, 133, {0, 0, 64}}, {134, 134, {0, 0, 67}}, {135, 136, {0, 0, 71}},
    {137, 137, {0, 0, 72}}, {138, 138, {0, 0, 73}}, {139, 139, {0, 0, 76}},
    {140, 140, {0, 0, 77}}, {141, 142, {0, 0, 78}}, {143, 145, {0, 0, 160}},
    {146, 149, {0, 1, 204}}, {150, 151, {-1, 0, 76}}, {152, 152, {0, 0, 78}},
    {153, 159, {-1, 0, 78}},
};
constexpr int kTitleFirst = 96, kTitleLines = 64;
struct title_table {
    title_row left[kTitleLines], right[kTitleLines];
};
constexpr title_table make_title_table() {
    title_table t{};
    for (const title_run& r : kTitleLeftRuns)
        for (int l = r.first; l <= r.last; l++) t.left[l - kTitleFirst] = r.row;
    for (const title_run& r : kTitleRightRuns)
        for (int l = r.first; l <= r.last; l++) t.right[l - kTitleFirst] = r.row;
    return t;
}
constexpr title_table kTitle = make_title_table();
constexpr uint32_t kTitleDigest = 0x03CF0A7E;

bool plane_64_wide() { return (vdp.regs[16] & 3) == 1; }
uint32_t plane_b_base() { return uint32_t(vdp.regs[4] & 7) << 13; }
uint8_t& vram_at(uint32_t address) { return vdp.vram[address & 0xFFFF]; }

// Copies n bytes of VRAM inside one name-table row.
void vram_copy(uint32_t to, uint32_t from, int n) {
    for (int i = 0; i < n; i++) vram_at(to + uint32_t(i)) = vram_at(from + uint32_t(i));
}

void pictures_off() {
    if (!pic_on) return;
    pic_on = 0;
    vdp_vram_dma = nullptr;
    vdp_plane_ext = nullptr;
    asic_side = 0;
}

void pictures_on(uint8_t plane_a, int32_t top) {
    if (pic_on && pic_plane_a == plane_a && pic_top == top) return;
    pic_on = 1;
    pic_plane_a = plane_a;
    pic_top = top;
    pic_have[0] = pic_have[1] = 0;
}

void stage_split() {
    if (!patched || !drawn || vdp.width != 320) return;
    int lb = work16(kCamLeft);
    if (lb < lb_base) lb_base = lb;
    int cam = work16(kFrameCamera);
    int target = wide_target(cam, lb_base, work16(kCamRight));
    int step = std::clamp(target - l_shown, -12, 12);
    l_shown += step;
    int d = cam - cam_last;
    cam_last = cam;
    if (l_shown != target) {
        split_moving = 1;
    } else {
        int moved = d - step;
        split_moving = (moved < std::min(d, 0) || moved > std::max(d, 0)) ? 1 : 0;
    }
    vdp_exl = l_shown;
    vdp_exr = WIDE_EXTRA - l_shown;
}

void time_warp_screen() {
    if (plane_64_wide()) {
        for (uint32_t row = 0; row < 32; row++) vram_copy(0xE000 + row * 128 + 80, 0xE000 + row * 128, 48);
    }
    vdp_exl = vdp_exr = 54;
}

void menu_screen() {
    vdp_exl = vdp_exr = vdp.width == 320 ? 54 : 42;
    vdp_plane_remap = menu_remap;
    menu_period = 56;
}

// Name-table columns 32-63 of a 64-cell row repeat the row's last p columns to the right
// and its first p columns to the left (through the 64-cell wrap).
void program_screen() {
    if (plane_64_wide()) {
        uint32_t base = plane_b_base();
        for (int row = 0; row <= 21; row++) {
            int p = (row >= 17 && row <= 20) ? 11 : 32;
            uint32_t r = base + uint32_t(row) * 128;
            for (int e = 1; e <= 16; e++) {
                int reps = (e + p - 1) / p;
                vram_copy(r + uint32_t(31 + e) * 2, r + uint32_t(31 + e - p * reps) * 2, 2);
                vram_copy(r + uint32_t(64 - e) * 2, r + uint32_t(p * reps - e) * 2, 2);
            }
        }
    }
    vdp_exl = vdp_exr = 42;
}

void title_screen() {
    title_known = plane_64_wide() && wide_title_digest() == kTitleDigest;
    pictures_on(0, 0);
    vdp_vram_dma = pic_dma;
    asic_side = kSideEach;
    vdp_plane_ext = pic_ext;
    vdp_exl = vdp_exr = 42;
    vdp_plane_remap = title_remap;
}

void spmm_screen() {
    pictures_on(1, 128);
    vdp_vram_dma = pic_dma;
    vdp_plane_ext = pic_ext;
    asic_side = kSideEach;
    if (plane_64_wide()) {
        uint32_t base = plane_b_base();
        for (uint32_t row = 16; row <= 27; row++) vram_copy(base + row * 128 + 64, base + row * 128, 64);
    }
    vdp_exl = vdp_exr = 42;
}

void list_programs() {
    int n = iso_list(all, kMaxList);
    nprogs = 0;
    for (int i = 0; i < n && i < kMaxList && nprogs < kMaxProgs; i++) {
        size_t len = strnlen(all[i].name, sizeof all[i].name);
        if (len > 4 && len < sizeof all[i].name && strcmp(all[i].name + len - 4, ".MMD") == 0)
            progs[nprogs++] = all[i];
    }
}

void follow_drive() {
    if (drive.state != CD_READ) return;
    for (int i = 0; i < nprogs; i++) {
        uint64_t start = progs[i].lba, sectors = (uint64_t(progs[i].size) + 2047) / 2048;
        if (drive.lba >= start && drive.lba < start + sectors) {
            prog = i;
            return;
        }
    }
}

bool prog_is(const char* name) { return prog >= 0 && prog < nprogs && strcmp(progs[prog].name, name) == 0; }

}  // namespace

// ---- interfaces -----------------------------------------------------------------------

void wide_enable(int on) { enabled = on ? 1 : 0; }

bool wide_stage() { return cur >= 0; }

void wide_reset() {
    cur = -1;
    prog = -1;
}

void wide_disc() {
    wide_reset();
    nprogs = -1;
}

int wide_target(int cam, int lb, int rb) {
    int k = rb - WIDE_EXTRA;
    int m = std::min(cam - 54, k);
    int left = (lb > m && lb <= k) ? lb : m;
    return std::clamp(cam - left, 0, WIDE_EXTRA);
}

void level_drawn() {
    drawn = 1;
    split_moving = 0;
    lb_base = work16(kCamLeft);
    cam_last = work16(kCamera);
    l_shown = wide_target(cam_last, lb_base, work16(kCamRight));
}

void wide_check() {
    if (zcd.wram_mode != 0 || zcd.ret != 1) return;   // word RAM not with the main CPU
    int s = -1;
    if (cur >= 0 && file_has_rows(cur)) s = state_of(cur);
    if (s < 0) {
        // A program without rows has nothing to be recognised by: it is never matched.
        cur = -1;
        drawn = 0;
        for (int i = 0; i < wide_nfiles && cur < 0; i++) {
            if (!file_has_rows(i)) continue;
            s = state_of(i);
            if (s >= 0) cur = i;
        }
        if (cur < 0) {
            patched = 0;
            return;
        }
        if (s == 1) level_drawn();   // found already patched, as after a state load
    }
    if ((s == 1) != (enabled != 0)) {
        write_sites(cur, enabled != 0);
        drawn = 0;
    }
    patched = enabled;
}

int wide_trap(m68k_cpu* cpu, int n) {
    if (n < 1 || n > 7) return 0;
    if (n == WIDE_LEVEL_START) level_drawn();
    const int L = drawn ? l_shown : wide_target(work16(kCamera), lb_base, work16(kCamRight));
    const int32_t el = (-16 - L) & ~15;
    const int32_t er = 320 + ((123 - L) & ~15);
    auto set_low = [](uint32_t& reg, uint32_t v) { reg = (reg & 0xFFFF0000u) | (v & 0xFFFFu); };
    switch (n) {
    case WIDE_LEFT_EDGE:
    case WIDE_LEVEL_START: cpu->d[5] = uint32_t(el); break;
    case WIDE_RIGHT_EDGE: set_low(cpu->d[5], uint32_t(er)); break;
    case WIDE_COLUMNS: cpu->d[6] = uint32_t((er - el) / 16); break;
    case WIDE_OBJ_X: set_low(cpu->d[1], cpu->d[3] + uint32_t(L)); break;
    case WIDE_OBJ_CMP: {
        // CMPI.W #(428 - L),D1: N Z V C from the 16-bit difference, X untouched.
        const uint32_t d1 = cpu->d[1] & 0xFFFF, imm = uint32_t(320 + WIDE_EXTRA - L) & 0xFFFF;
        const uint32_t diff = (d1 - imm) & 0xFFFF;
        uint16_t cc = 0;
        if (diff & 0x8000) cc |= M68K_SR_N;
        if (diff == 0) cc |= M68K_SR_Z;
        if ((d1 ^ imm) & (d1 ^ diff) & 0x8000) cc |= M68K_SR_V;
        if (d1 < imm) cc |= M68K_SR_C;
        cpu->sr = uint16_t((cpu->sr & ~(M68K_SR_N | M68K_SR_Z | M68K_SR_V | M68K_SR_C)) | cc);
        break;
    }
    case WIDE_OBJ_LOAD: {
        if (split_moving) zcd.work_ram[kSplitFlags & 0xFFFF] |= 0x0C;
        const uint32_t a0 = cpu->a[0];
        const uint8_t kind = work8(a0);
        const int shift = (kind == 0x19 || kind == 0x1C) ? -L : 54 - L;
        set_low(cpu->d[3], uint32_t(work16(a0 + 8) + shift));
        break;
    }
    }
    return 1;
}

void wide_frame() {
    vdp_exl = vdp_exr = 0;
    vdp_plane_remap = nullptr;
    if (nprogs < 0) list_programs();
    follow_drive();

    const int w = vdp.width;
    if (!enabled) {
        pictures_off();
        stage_split();
    } else if (w == 320 && memcmp(&zcd.work_ram[kWarpCode & 0xFFFF], kWarpBytes, sizeof kWarpBytes) == 0) {
        time_warp_screen();
    } else if (prog < 0) {
        pictures_off();
        stage_split();
    } else if (prog_is("STSEL_.MMD") || prog_is("SOSEL_.MMD") || prog_is("DUMMY4.MMD")) {
        menu_screen();
    } else if (prog_is("PLANET_M.MMD") && w == 256) {
        program_screen();
    } else if (prog_is("TITLEM.MMD")) {
        if (w == 256) title_screen();
        else stage_split();
    } else if (prog_is("SPMM__.MMD")) {
        if (w == 256) spmm_screen();
        else stage_split();
    } else {
        pictures_off();
        stage_split();
    }
}

void wide_wram_to_main() {
    if (pic_on) memcpy(pic_handed, asic_side_px, sizeof pic_handed);
}

void pic_dma(uint32_t vram_address, uint32_t, uint32_t) {
    if (!pic_on || vram_address < 0x0020 || vram_address > 0x601F) return;
    const uint32_t half = (vram_address - 0x20) / 0x3000;
    memcpy(pic_side[half], pic_handed, sizeof pic_handed);
    pic_have[half] = 1;
}

int pic_ext(int plane, int, int column, int hscroll, int plane_row) {
    const int w = vdp.width;
    if (!pic_on || plane != pic_plane_a || plane_row < pic_top || plane_row > pic_top + kSideRows - 1) return -1;
    const int half = (hscroll >> 8) & 1;
    if (!pic_have[half] || (column >= 0 && column < w)) return -1;
    const int index = column < 0 ? -column - 1 : column - w;
    if (index >= kSideEach) return -1;
    return pic_side[half][plane_row - pic_top][(column < 0 ? 0 : kSideEach) + index];
}

int title_remap(int plane, int column, int line, int* dy, int) {
    if (plane != 0 || line < kTitleFirst || line >= kTitleFirst + kTitleLines || !title_known) return column;
    const int w = vdp.width;
    const bool left = column < 0;
    const title_row& r = left ? kTitle.left[line - kTitleFirst] : kTitle.right[line - kTitleFirst];
    *dy = r.offset;
    const int f = left ? column : column - w;
    return r.mirror ? r.base - 1 - f : r.base + f;
}

int menu_remap(int plane, int column, int, int*, int) {
    if (plane == 1) return VDP_REMAP_TRANSPARENT;
    const int w = vdp.width, p = menu_period;
    if (column >= w) return column - p * ((column - w + p) / p);
    if (column < 0) return column + p * ((p - 1 - column) / p);
    return column;
}

uint32_t wide_title_digest() {
    const uint32_t start = plane_b_base() + 0x600;
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < 1024; i++) {
        h ^= vram_at(start + i);
        h *= 0x01000193u;
    }
    return h;
}

wide_status wide_get_status() {
    wide_status s{};
    s.cur = cur;
    s.enabled = enabled;
    s.patched = patched;
    s.drawn = drawn;
    s.split_moving = split_moving;
    s.lb_base = lb_base;
    s.cam_last = cam_last;
    s.l_shown = l_shown;
    s.nprogs = nprogs;
    s.prog = prog;
    s.prog_name = (prog >= 0 && prog < nprogs) ? progs[prog].name : nullptr;
    s.pic_on = pic_on;
    s.pic_plane_a = pic_plane_a;
    s.pic_top = pic_top;
    s.pic_have[0] = pic_have[0];
    s.pic_have[1] = pic_have[1];
    s.title_known = title_known;
    return s;
}
