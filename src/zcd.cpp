// The console's machine record, both 68000s' memory decoders, the gate array of the CD
// add-on, and the frame and line scheduler with the interrupt levels of both CPUs.
#include "zcd.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "asic.h"
#include "audio.h"
#include "cdc.h"
#include "disc.h"
#include "hle.h"
#include "io.h"
#include "m68k.h"
#include "recomp.h"
#include "vdp.h"
#include "wide.h"
#include "z80.h"
#include "zones.h"

// The record's byte image is the save-state format: every offset is fixed.
static_assert(offsetof(zcd_state, work_ram) == 0x00000);
static_assert(offsetof(zcd_state, boot_rom) == 0x10000);
static_assert(offsetof(zcd_state, prg_ram) == 0x30000);
static_assert(offsetof(zcd_state, word_ram) == 0xB0000);
static_assert(offsetof(zcd_state, backup_ram) == 0xF0000);
static_assert(offsetof(zcd_state, comm_cmd) == 0xF2000);
static_assert(offsetof(zcd_state, comm_status) == 0xF2010);
static_assert(offsetof(zcd_state, comm_flag_main) == 0xF2020);
static_assert(offsetof(zcd_state, comm_flag_sub) == 0xF2021);
static_assert(offsetof(zcd_state, sres) == 0xF2022);
static_assert(offsetof(zcd_state, sbrq) == 0xF2023);
static_assert(offsetof(zcd_state, ien2) == 0xF2024);
static_assert(offsetof(zcd_state, prg_bank) == 0xF2025);
static_assert(offsetof(zcd_state, prg_wp) == 0xF2026);
static_assert(offsetof(zcd_state, wram_mode) == 0xF2027);
static_assert(offsetof(zcd_state, dmna) == 0xF2028);
static_assert(offsetof(zcd_state, ret) == 0xF2029);
static_assert(offsetof(zcd_state, pm) == 0xF202A);
static_assert(offsetof(zcd_state, reserved_0) == 0xF202B);
static_assert(offsetof(zcd_state, hint_vector) == 0xF202C);
static_assert(offsetof(zcd_state, sub_mask) == 0xF202E);
static_assert(offsetof(zcd_state, timer_interval) == 0xF202F);
static_assert(offsetof(zcd_state, timer_count) == 0xF2030);
static_assert(offsetof(zcd_state, reserved_1) == 0xF2031);
static_assert(offsetof(zcd_state, stopwatch) == 0xF2032);
static_assert(offsetof(zcd_state, led) == 0xF2034);
static_assert(offsetof(zcd_state, reserved_2) == 0xF2035);
static_assert(offsetof(zcd_state, cdc_mode) == 0xF2036);
static_assert(offsetof(zcd_state, cdc_dma_addr) == 0xF2038);
static_assert(offsetof(zcd_state, fader) == 0xF203A);
static_assert(offsetof(zcd_state, cdd_ctrl) == 0xF203C);
static_assert(offsetof(zcd_state, cdd_status) == 0xF203E);
static_assert(offsetof(zcd_state, cdd_cmd) == 0xF2048);
static_assert(offsetof(zcd_state, font_color) == 0xF2052);
static_assert(offsetof(zcd_state, font_bits) == 0xF2054);
static_assert(offsetof(zcd_state, ga_ram) == 0xF2056);
static_assert(offsetof(zcd_state, reserved_3) == 0xF2156);
static_assert(offsetof(zcd_state, sub_pending) == 0xF2266);
static_assert(offsetof(zcd_state, z80_busreq) == 0xF2267);
static_assert(offsetof(zcd_state, z80_reset_off) == 0xF2268);
static_assert(offsetof(zcd_state, io_data) == 0xF2269);
static_assert(offsetof(zcd_state, io_ctrl) == 0xF226C);
static_assert(offsetof(zcd_state, th_level) == 0xF226F);
static_assert(offsetof(zcd_state, pad_phase) == 0xF2271);
static_assert(offsetof(zcd_state, reserved_4) == 0xF2273);
static_assert(offsetof(zcd_state, th_time) == 0xF2278);
static_assert(offsetof(zcd_state, reserved_5) == 0xF2288);
static_assert(offsetof(zcd_state, cur_line) == 0xF2298);
static_assert(offsetof(zcd_state, reserved_6) == 0xF229C);
static_assert(offsetof(zcd_state, frame_count) == 0xF22A0);
static_assert(offsetof(zcd_state, sub_time) == 0xF22A8);
static_assert(sizeof(zcd_state) == 991920);

zcd_state zcd;
uint64_t main_mclk_done;
uint32_t timer_frac;

namespace {

// The 1M cell-image message is printed once in the life of the process.
uint8_t warned;

// Sub-CPU PC history (command-line debugging aid); not part of the machine.
std::unique_ptr<int32_t[]> dbg_ring;
// Counts up without wrapping; users mask it with DBG_RING - 1, so the ring size must stay a power
// of two.
uint32_t dbg_pos;
// Set by the first dump and not cleared by zcd_debug, so switching the history off and on again
// gives no second dump.
uint8_t dbg_dumped;
constexpr uint32_t DBG_RING = 4096;

// The longest stretch asked of the main CPU before the other processors and the sound catch up to
// it. A smaller value tightens their interleaving at the cost of more switching.
constexpr uint32_t MAIN_SLICE_MCLK = 280;   // 40 main-CPU clocks
// Timer, ASIC and CDC advance between these slices, so an interrupt they raise can wait up to
// about one slice before the sub CPU sees it.
constexpr uint64_t SUB_SLICE = 64;          // sub-CPU clocks
// At 12.5 MHz this makes a tick of 30.72 microseconds.
constexpr uint32_t TIMER_TICK = 384;        // sub clocks per stopwatch/timer tick

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// ga_ram holds host-order words.
inline uint16_t ga_word(uint32_t off) {
    uint16_t w;
    // The mask drops bit 0 and keeps the offset within the 256 bytes, so both byte addresses of a
    // word select that whole word.
    memcpy(&w, zcd.ga_ram + (off & 0xFE), 2);
    return w;
}
inline void set_ga_word(uint32_t off, uint16_t w) { memcpy(zcd.ga_ram + (off & 0xFE), &w, 2); }

inline uint16_t with_byte(uint16_t word, uint32_t off, uint8_t value) {
    // Even offsets are the high byte, as on the 68000: putting 0xAB into 0x1234 gives 0xAB34 at an
    // even offset and 0x12AB at an odd one.
    return (off & 1) ? uint16_t((word & 0xFF00) | value) : uint16_t((word & 0x00FF) | value << 8);
}

// Every mode field is masked where it indexes memory, so no stored value reaches
// outside the regions.
inline uint32_t prg_window(uint32_t a) { return uint32_t(zcd.prg_bank & 3) * 0x20000 + (a & 0x1FFFF); }

// Byte of bank b at bank offset w, in 1M mode's interleave.
inline uint32_t wram_1m_index(uint32_t w, uint32_t b) { return (w >> 1) * 4 + b * 2 + (w & 1); }

// Presents the highest level that is both pending and enabled, or 0 when there is none. It must
// run after every change of sub_pending or sub_mask, or the CPU keeps a stale level. With levels 3
// and 5 pending (0x28) and mask 0x7E the result is 5; with mask 0x08 it is 3.
void sub_level() {
    uint8_t live = zcd.sub_pending & zcd.sub_mask & 0x7E;
    int level = 0;
    for (int n = 6; n >= 1; n--) {
        if (live & (1 << n)) {
            level = n;
            break;
        }
    }
    scpu.ipl = uint8_t(level);
}

// ---- Main CPU's word-RAM view ----------------------------------------------------------

uint8_t* main_wram_byte(uint32_t a) {
    // In 2M mode the whole RAM belongs to one CPU at a time. While the sub CPU owns it the result
    // is null, which the callers turn into a read of 0 or a dropped write.
    if (!(zcd.wram_mode & 1)) return (zcd.ret & 1) ? &zcd.word_ram[a & 0x3FFFF] : nullptr;
    if (a >= 0x220000 && !warned) {
        warned = 1;
        fprintf(stderr, "zcd: 1M cell image access at %06x (unmapped)\n", a & 0xFFFFFF);
    }
    // The main CPU gets the bank numbered by ret. Address 0x200003 is bank offset 3, which is byte
    // 5 of word_ram for bank 0 and byte 7 for bank 1.
    return &zcd.word_ram[wram_1m_index(a & 0x1FFFF, zcd.ret & 1)];
}

inline uint8_t main_wram_r8(uint32_t a) {
    const uint8_t* p = main_wram_byte(a);
    return p ? *p : 0;
}
inline void main_wram_w8(uint32_t a, uint8_t v) {
    if (uint8_t* p = main_wram_byte(a)) *p = v;
}

// ---- Main gate array ------------------------------------------------------------------

uint16_t main_ga_read(uint32_t a) {
    uint32_t off = a & 0x3E;
    switch (off) {
    case 0x00:
        // Bit 8 shows a level-2 request the sub CPU has not yet taken: pending bit 2 (value 4)
        // shifted left by 6 is 0x100. It falls when sub_iack clears the bit.
        return uint16_t((zcd.ien2 & 1) << 15 | (zcd.sub_pending & 4) << 6 | (zcd.sbrq & 1) << 1 | (zcd.sres & 1));
    case 0x02:
        // With prg_wp 0x2A, bank 1, 2M mode and the main CPU owning word RAM, this reads 0x2A41.
        return uint16_t(zcd.prg_wp << 8 | (zcd.prg_bank & 3) << 6 | (zcd.wram_mode & 1) << 2 | (zcd.dmna & 1) << 1 |
                        (zcd.ret & 1));
    // The main CPU sees the two status flags and the destination, but not the register address in
    // the low bits.
    case 0x04: return zcd.cdc_mode & 0xC700;
    case 0x06: return zcd.hint_vector;
    case 0x08: return cdc_host_read(false);
    case 0x0C: return zcd.stopwatch & 0x0FFF;
    case 0x0E: return uint16_t(zcd.comm_flag_main << 8 | zcd.comm_flag_sub);
    default:
        if (off >= 0x10 && off < 0x20) return zcd.comm_cmd[(off - 0x10) >> 1];
        if (off >= 0x20 && off < 0x30) return zcd.comm_status[(off - 0x20) >> 1];
        return 0;
    }
}

void main_ga_w8(uint32_t a, uint8_t v) {
    uint32_t off = a & 0x3F;
    switch (off) {
    case 0x00:
        // A request made while the sub CPU has level 2 disabled is dropped, not remembered for
        // later.
        if ((v & 1) && zcd.ien2) {
            zcd.sub_pending |= 4;
            sub_level();
        }
        break;
    case 0x01: {
        // The old value is kept to find the 0 to 1 edge. Writing 1 again while the sub CPU is out
        // of reset must not restart its program.
        uint8_t was = zcd.sres;
        zcd.sres = v & 1;
        zcd.sbrq = (v >> 1) & 1;
        if (!was && zcd.sres) hle_sub_reset();
        break;
    }
    case 0x02: zcd.prg_wp = v; break;
    case 0x03:
        zcd.prg_bank = v >> 6;
        // In 2M mode setting this bit hands word RAM to the sub CPU at once. In 1M mode it only
        // raises dmna, which stays set until the sub CPU writes its mode register. Writing 0 here
        // changes neither flag.
        if (v & 2) {
            zcd.dmna = 1;
            if (!(zcd.wram_mode & 1)) zcd.ret = 0;
        }
        break;
    case 0x06: zcd.hint_vector = uint16_t((zcd.hint_vector & 0x00FF) | v << 8); break;
    case 0x07: zcd.hint_vector = uint16_t((zcd.hint_vector & 0xFF00) | v); break;
    // Both byte addresses reach the main CPU's own flag, so it cannot overwrite the sub CPU's.
    case 0x0E:
    case 0x0F: zcd.comm_flag_main = v; break;
    default:
        if (off >= 0x10 && off < 0x20) {
            uint16_t& w = zcd.comm_cmd[(off - 0x10) >> 1];
            w = with_byte(w, off, v);
        }
        break;
    }
}

// ---- Sub gate array -------------------------------------------------------------------

uint16_t font_word(uint32_t k) {
    uint16_t out = 0;
    uint16_t one = (zcd.font_color >> 4) & 0xF, zero = zcd.font_color & 0xF;
    for (int i = 0; i < 4; i++) {
        int bit = 15 - int(4 * k) - i;
        out = uint16_t(out << 4 | ((zcd.font_bits >> bit) & 1 ? one : zero));
    }
    return out;
}

uint16_t sub_ga_read(uint32_t a) {
    // The register block repeats every 512 bytes, and bit 0 is dropped because this handler
    // returns whole words.
    uint32_t off = a & 0x1FE;
    if (off >= 0x100) return ga_word(off - 0x100);
    switch (off) {
    case 0x000: return uint16_t(zcd.led << 8 | 1);
    case 0x002:
        return uint16_t(zcd.prg_wp << 8 | (zcd.pm & 3) << 3 | (zcd.wram_mode & 1) << 2 | (zcd.dmna & 1) << 1 |
                        (zcd.ret & 1));
    case 0x004: return zcd.cdc_mode;
    case 0x006: return cdc_reg_read();
    case 0x008: return cdc_host_read(true);
    case 0x00A: return zcd.cdc_dma_addr;
    case 0x00C: return zcd.stopwatch & 0x0FFF;
    case 0x00E: return uint16_t(zcd.comm_flag_main << 8 | zcd.comm_flag_sub);
    case 0x030: return zcd.timer_interval;
    case 0x032: return zcd.sub_mask;
    case 0x034: return zcd.fader;
    case 0x036: return zcd.cdd_ctrl;
    case 0x04C: return zcd.font_color;
    case 0x04E: return zcd.font_bits;
    default: break;
    }
    if (off >= 0x010 && off < 0x020) return zcd.comm_cmd[(off - 0x10) >> 1];
    if (off >= 0x020 && off < 0x030) return zcd.comm_status[(off - 0x20) >> 1];
    // The upper limit is the last even offset: 0x040 reads bytes 8 and 9, the end of the ten-byte
    // array.
    if (off >= 0x038 && off <= 0x040) return uint16_t(zcd.cdd_status[off - 0x38] << 8 | zcd.cdd_status[off - 0x37]);
    if (off >= 0x042 && off <= 0x04A) return uint16_t(zcd.cdd_cmd[off - 0x42] << 8 | zcd.cdd_cmd[off - 0x41]);
    if (off >= 0x050 && off <= 0x056) return font_word((off - 0x50) >> 1);
    if (off >= 0x058 && off <= 0x066) return asic_read(int(off - 0x58) >> 1);
    return 0;
}

// Sets the pixel priority, the word-RAM mode and its owner from one byte. Bit 2 selects 1M mode,
// where bit 0 picks the banks directly: 0x05 gives 1M with ret = 1. In 2M mode bit 0 can only give
// the RAM to the main CPU (0x01); writing 0 leaves ret and dmna as they were, since taking the RAM
// back is up to the main CPU's dmna write.
void mode_write(uint8_t v) {
    zcd.pm = (v >> 3) & 3;
    if (v & 4) {
        zcd.wram_mode = 1;
        zcd.dmna = 0;
        zcd.ret = v & 1;
        return;
    }
    zcd.wram_mode = 0;
    if (v & 1) {
        zcd.dmna = 0;
        zcd.ret = 1;
        // ret is already 1 here, so the main CPU's view of word RAM is open when these two run.
        wide_wram_to_main();
        wide_check();
    }
}

// The byte and word handlers call each other. This ends because the word handler deals itself with
// each offset that the byte handler passes to it (0x04C and 0x04E).
void sub_ga_w16(uint32_t a, uint16_t v);

void sub_ga_w8(uint32_t a, uint8_t v) {
    uint32_t off = a & 0x1FF;
    if (off >= 0x100) {
        set_ga_word(off - 0x100, with_byte(ga_word(off - 0x100), off, v));
        return;
    }
    switch (off) {
    case 0x000: zcd.led = v & 3; return;
    case 0x003: mode_write(v); return;
    case 0x004: cdc_mode_w(v); return;
    // Only the register address changes; the flags and destination in the high byte are kept.
    case 0x005: zcd.cdc_mode = uint16_t((zcd.cdc_mode & 0xFF00) | (v & 0x0F)); return;
    case 0x007: cdc_reg_write(v); return;
    case 0x00E:
    case 0x00F: zcd.comm_flag_sub = v; return;
    // The counter restarts along with the interval, so a new period begins at the write.
    case 0x031: zcd.timer_interval = zcd.timer_count = v; return;
    case 0x033:
        // Bit 2 of the mask also decides whether the main CPU may post level-2 requests. Clearing
        // it withdraws a request already waiting, while other levels stay pending under the mask
        // and fire once it is opened.
        zcd.ien2 = (v >> 2) & 1;
        zcd.sub_mask = v & 0x7E;
        if (!zcd.ien2) zcd.sub_pending &= uint8_t(~4);
        sub_level();
        return;
    default: break;
    }
    if (off >= 0x020 && off < 0x030) {
        uint16_t& w = zcd.comm_status[(off - 0x20) >> 1];
        w = with_byte(w, off, v);
    } else if (off >= 0x042 && off <= 0x04B) {
        zcd.cdd_cmd[off - 0x42] = v & 0x0F;
        // The command goes out on the write of its last byte, so the other nine must be in place
        // by then. Word writes keep this order because sub_ga_w16 stores the high byte first.
        if (off == 0x04B) cdd_command(zcd.cdd_cmd);
    } else if (off >= 0x04C && off <= 0x04F) {
        sub_ga_w16(off & ~1u, with_byte(sub_ga_read(off), off, v));
    } else if (off >= 0x058 && off <= 0x067) {
        int reg = int(off - 0x58) >> 1;
        // ASIC registers are written as whole words, so the other byte is first read back and
        // merged.
        asic_write(reg, with_byte(asic_read(reg), off, v));
    }
}

void sub_ga_w16(uint32_t a, uint16_t v) {
    uint32_t off = a & 0x1FE;
    if (off >= 0x100) {
        set_ga_word(off - 0x100, v);
        return;
    }
    switch (off) {
    case 0x004:
        cdc_mode_w(uint8_t(v >> 8));
        zcd.cdc_mode = uint16_t((zcd.cdc_mode & 0xFF00) | (v & 0x0F));
        return;
    case 0x00A:
        zcd.cdc_dma_addr = v;
        cdc_dma_addr_w(v);
        return;
    // Any value clears the stopwatch. timer_frac is kept, so the first tick afterwards may come
    // sooner than 384 clocks.
    case 0x00C: zcd.stopwatch = 0; return;
    case 0x034:
        zcd.fader = v;
        audio_cdda_fader(v);
        return;
    case 0x036: zcd.cdd_ctrl = v; return;
    case 0x04C: zcd.font_color = v & 0xFF; return;
    case 0x04E: zcd.font_bits = v; return;
    case 0x050: case 0x052: case 0x054: case 0x056: return;
    default: break;
    }
    if (off >= 0x020 && off < 0x030) {
        zcd.comm_status[(off - 0x20) >> 1] = v;
    } else if (off >= 0x058 && off <= 0x066) {
        asic_write(int(off - 0x58) >> 1, v);
    } else {
        // Registers without a word case are written high byte first. At 0x00E both bytes go to
        // comm_flag_sub, so the low byte is the one that stays.
        sub_ga_w8(off, uint8_t(v >> 8));
        sub_ga_w8(off + 1, uint8_t(v));
    }
}

// ---- Sub CPU's word-RAM view ----------------------------------------------------------

// The 2M window and the 1M linear bank: a pointer to the byte, or null where the sub
// CPU sees nothing.
uint8_t* sub_wram_byte(uint32_t a) {
    if (!(zcd.wram_mode & 1)) {
        // Above 0x0C0000 the sub CPU has word RAM only in 1M mode.
        if ((zcd.ret & 1) || a >= 0x0C0000) return nullptr;
        return &zcd.word_ram[a & 0x3FFFF];
    }
    // The sub CPU gets the bank the main CPU does not have, so in 1M mode the two never share a
    // byte.
    return &zcd.word_ram[wram_1m_index(a & 0x1FFFF, 1 - (zcd.ret & 1))];
}

// The dot image (1M, 0x080000-0x0BFFFF): one 4-bit pixel per byte address.
uint8_t& dot_byte(uint32_t a) {
    // Two pixel addresses share one byte of the sub CPU's bank. With ret = 1, 0x080006 is bank 0,
    // offset 3, which the interleave puts at byte 5 of word_ram.
    uint32_t o = a & 0x3FFFF;
    uint32_t b = 1 - (zcd.ret & 1);
    return zcd.word_ram[(o & 0x3FFFC) + b * 2 + ((o >> 1) & 1)];
}

uint8_t sub_wram_r8(uint32_t a) {
    if ((zcd.wram_mode & 1) && a < 0x0C0000) {
        uint8_t byte = dot_byte(a);
        // The even address is the left pixel, in the high nibble.
        return (a & 1) ? byte & 0xF : byte >> 4;
    }
    const uint8_t* p = sub_wram_byte(a);
    return p ? *p : 0;
}

void sub_wram_w8(uint32_t a, uint8_t v) {
    if ((zcd.wram_mode & 1) && a < 0x0C0000) {
        uint8_t& byte = dot_byte(a);
        uint8_t n = v & 0xF;
        uint8_t c = (a & 1) ? byte & 0xF : byte >> 4;
        // Mode 1 writes only where the old pixel is 0, so existing pixels stay on top. Mode 2
        // skips new pixels of 0, so they act as transparent. Modes 0 and 3 write unconditionally.
        switch (zcd.pm & 3) {
        case 1: if (c != 0) return; break;
        case 2: if (n == 0) return; break;
        default: break;
        }
        byte = (a & 1) ? uint8_t((byte & 0xF0) | n) : uint8_t((byte & 0x0F) | n << 4);
        return;
    }
    if (uint8_t* p = sub_wram_byte(a)) *p = v;
}

}  // namespace

// ---- Main-CPU decoders ----------------------------------------------------------------

uint8_t main_r8(uint32_t address) {
    uint32_t a = address & 0xFFFFFF;
    switch (a >> 16) {
    case 0x00: case 0x01: return zcd.boot_rom[a];
    case 0x02: case 0x03: return zcd.prg_ram[prg_window(a)];
    case 0x20: case 0x21: case 0x22: case 0x23: return main_wram_r8(a);
    case 0xFF: return zcd.work_ram[a & 0xFFFF];
    case 0xA0: return z80_bus_r8(a);
    case 0xA1:
        if (a <= 0xA1001F) return io_read(a);
        // The bit is active low: it reads 0 once the bus has been requested.
        if (a == 0xA11100) return zcd.z80_busreq ? 0 : 1;
        if (a == 0xA11101) return 0;
        if (a >= 0xA12000 && a <= 0xA1203F) {
            // A byte read runs the same register handler as a word read and then picks its half.
            uint16_t w = main_ga_read(a);
            return (a & 1) ? uint8_t(w) : uint8_t(w >> 8);
        }
        return 0xFF;
    default:
        if (a >= 0xC00000 && a <= 0xDFFFFF) return vdp_read8(a);
        return 0xFF;
    }
}

uint16_t main_r16(uint32_t address) {
    uint32_t a = address & 0xFFFFFE;
    switch (a >> 16) {
    case 0x00: case 0x01:
        // Together these two words form the level-4 vector in work RAM: with hint_vector 0xFD0C
        // the CPU fetches 0x00FFFD0C.
        if (a == 0x70) return 0x00FF;
        if (a == 0x72) return zcd.hint_vector;
        return be16(&zcd.boot_rom[a]);
    case 0x02: case 0x03: return be16(&zcd.prg_ram[prg_window(a)]);
    case 0xFF: return be16(&zcd.work_ram[a & 0xFFFF]);
    case 0x20: case 0x21: case 0x22: case 0x23:
        return uint16_t(main_wram_r8(a) << 8 | main_wram_r8(a + 1));
    case 0xA0: {
        uint8_t b = z80_bus_r8(a);
        // The Z80 side is 8 bits wide, so a word read repeats one byte in both halves; a word
        // write likewise passes on only its high byte.
        return uint16_t(b << 8 | b);
    }
    case 0xA1:
        if (a >= 0xA12000 && a <= 0xA1203F) return main_ga_read(a);
        break;
    default:
        if (a >= 0xC00000 && a <= 0xDFFFFF) return vdp_read16(a);
        break;
    }
    return uint16_t(main_r8(a) << 8 | main_r8(a + 1));
}

void main_w8(uint32_t address, uint8_t value) {
    uint32_t a = address & 0xFFFFFF;
    switch (a >> 16) {
    case 0xFF: zcd.work_ram[a & 0xFFFF] = value; return;
    case 0x00: case 0x01: return;
    // The write-protect boundary does not apply here: it holds back the sub CPU alone.
    case 0x02: case 0x03: zcd.prg_ram[prg_window(a)] = value; return;
    case 0x20: case 0x21: case 0x22: case 0x23: main_wram_w8(a, value); return;
    case 0xA0: z80_bus_w8(a, value); return;
    case 0xA1:
        if (a <= 0xA1001F) io_write(a, value);
        else if (a == 0xA11100) z80_busreq_w(value & 1);
        else if (a == 0xA11200) z80_reset_w(value & 1);
        else if (a >= 0xA12000 && a <= 0xA1203F) main_ga_w8(a, value);
        return;
    default:
        if (a >= 0xC00000 && a <= 0xDFFFFF) vdp_write8(a, value);
        return;
    }
}

void main_w16(uint32_t address, uint16_t value) {
    uint32_t a = address & 0xFFFFFE;
    switch (a >> 16) {
    case 0xFF: put_be16(&zcd.work_ram[a & 0xFFFF], value); return;
    case 0xA0: z80_bus_w8(a, uint8_t(value >> 8)); return;
    case 0xA1:
        if (a >= 0xA12010 && a <= 0xA1201E) {
            zcd.comm_cmd[(a - 0xA12010) >> 1] = value;
            return;
        }
        if (a == 0xA12006) {
            zcd.hint_vector = value;
            return;
        }
        if (a == 0xA1200E) {
            // The high byte counts. Split into two byte writes, the low one would land in the same
            // flag and win.
            zcd.comm_flag_main = uint8_t(value >> 8);
            return;
        }
        if (a == 0xA11100 || a == 0xA11200) {
            // The control bit is bit 8 of the word, thus bit 0 of the high byte: 0x0100 writes 1.
            main_w8(a, uint8_t(value >> 8));
            return;
        }
        if (a <= 0xA1001F) {   // one write of the low byte: two would make two TH edges
            io_write(a + 1, uint8_t(value));
            return;
        }
        break;
    default:
        if (a >= 0xC00000 && a <= 0xDFFFFF) {
            vdp_write16(a, value);
            return;
        }
        break;
    }
    // The high byte goes first, as the even address. At 0xA12000 the level-2 request is thus
    // handled before the reset and bus bits.
    main_w8(a, uint8_t(value >> 8));
    main_w8(a + 1, uint8_t(value));
}

uint8_t wram_dma_r8(uint32_t address) { return main_wram_r8(address & 0xFFFFFF); }

// ---- Sub-CPU decoders -----------------------------------------------------------------

uint8_t sub_r8(uint32_t address) {
    uint32_t a = address & 0xFFFFFF;
    if (a < 0x080000) return zcd.prg_ram[a];
    if (a < 0x0E0000) return sub_wram_r8(a);
    switch (a >> 16) {
    // Backup RAM sits on odd addresses: 0xFE0001 is byte 0 and 0xFE0003 is byte 1. The 8 KiB
    // repeat every 16 KiB.
    case 0xFE: return (a & 1) ? zcd.backup_ram[(a >> 1) & 0x1FFF] : 0xFF;
    case 0xFF:
        if (a < 0xFF8000) return (a & 1) ? pcm_read((a >> 1) & 0x1FFF) : 0;
        {
            uint16_t w = sub_ga_read(a);
            return (a & 1) ? uint8_t(w) : uint8_t(w >> 8);
        }
    default: return 0;
    }
}

uint16_t sub_r16(uint32_t address) {
    uint32_t a = address & 0xFFFFFE;
    if (a < 0x080000) return be16(&zcd.prg_ram[a]);
    // Registers are read once as a word; going through sub_r8 would run the handler twice.
    if (a >= 0xFF8000) return sub_ga_read(a);
    return uint16_t(sub_r8(a) << 8 | sub_r8(a + 1));
}

void sub_w8(uint32_t address, uint8_t value) {
    uint32_t a = address & 0xFFFFFF;
    if (a < 0x080000) {
        // With prg_wp = 2 the boundary is 0x400: a write to 0x3FF is dropped and one to 0x400 is
        // stored.
        if (a >= uint32_t(zcd.prg_wp) * 512) zcd.prg_ram[a] = value;
        return;
    }
    if (a < 0x0E0000) {
        sub_wram_w8(a, value);
        return;
    }
    switch (a >> 16) {
    case 0xFE:
        if (a & 1) zcd.backup_ram[(a >> 1) & 0x1FFF] = value;
        return;
    case 0xFF:
        if (a < 0xFF8000) {
            if (a & 1) pcm_write((a >> 1) & 0x1FFF, value);
        } else {
            sub_ga_w8(a, value);
        }
        return;
    default: return;
    }
}

void sub_w16(uint32_t address, uint16_t value) {
    uint32_t a = address & 0xFFFFFE;
    if (a < 0x080000) {
        // Testing the even address is enough, because a boundary at a multiple of 512 cannot split
        // a word.
        if (a >= uint32_t(zcd.prg_wp) * 512) put_be16(&zcd.prg_ram[a], value);
        return;
    }
    if (a >= 0xFF8000) {
        sub_ga_w16(a, value);
        return;
    }
    sub_w8(a, uint8_t(value >> 8));
    sub_w8(a + 1, uint8_t(value));
}

// ---- Interrupts -----------------------------------------------------------------------

int main_iack(int level) {
    vdp_iack(level);
    // The level must be worked out again after the VDP's acknowledge, or the CPU would keep seeing
    // the interrupt it has just taken.
    mcpu.ipl = uint8_t(vdp_ipl());
    return -1;
}

int sub_iack(int level) {
    // Only the acknowledged level is cleared; sub_level then presents the next one still waiting.
    zcd.sub_pending &= uint8_t(~(1u << (level & 7)));
    sub_level();
    return -1;
}

void zcd_sub_irq(int level) {
    // The request is latched even if its level is masked; sub_mask matters only in sub_level.
    zcd.sub_pending |= uint8_t(1u << (level & 7));
    sub_level();
}

// ---- Lifecycle ------------------------------------------------------------------------

void zcd_init() {
    // Zero leaves the sub CPU in reset and word RAM in 2M mode. This also clears frame_count and
    // sub_time, which must restart together with the clocks set further down.
    memset(&zcd, 0, sizeof zcd);
    wide_disc();
    m68k_init_tables();

    memset(&mcpu, 0, sizeof mcpu);
    memset(&scpu, 0, sizeof scpu);
    mcpu.read8 = main_r8;
    mcpu.read16 = main_r16;
    mcpu.write8 = main_w8;
    mcpu.write16 = main_w16;
    mcpu.iack = main_iack;
    mcpu.linea_hook = hle_main_trap;
    scpu.read8 = sub_r8;
    scpu.read16 = sub_r16;
    scpu.write8 = sub_w8;
    scpu.write16 = sub_w16;
    scpu.iack = sub_iack;
    scpu.linea_hook = hle_sub_trap;
    scpu.id = 1;
    // Work RAM and PRG-RAM need no decoder, except for PRG-RAM writes below the
    // protection boundary (prg_wp in units of 512 bytes), which the decoder drops.
    m68k_ram_window(&mcpu, 0xFF0000, 0x10000, zcd.work_ram, true);
    m68k_ram_window(&scpu, 0, 0x80000, zcd.prg_ram, false);
    m68k_ram_window_protect(&scpu, &zcd.prg_wp, 512);

    // Word RAM starts with the main CPU; the zero left by memset would give it to the sub CPU.
    zcd.ret = 1;
    // These two lie outside the record, so memset does not reach them. Left at old values they
    // would disagree with sub_time and the frame targets.
    main_mclk_done = 0;
    timer_frac = 0;

    vdp_reset();
    z80_init();
    audio_init();
    io_init();
    cdc_init();
    asic_init();
}

bool machine_start(const char* path, char* err, size_t size) {
    // disc_open takes the buffer length as an int, so a larger size is capped instead of turning
    // negative.
    int errlen = size > 0x7FFFFFFF ? 0x7FFFFFFF : int(size);
    // The disc comes first: if it cannot be opened, zcd_init is not reached.
    if (!disc_open(path, err, errlen)) return false;
    zcd_init();
    return hle_boot(err, size);
}

// ---- Scheduler ------------------------------------------------------------------------

namespace {

// Turns collected sub clocks into ticks of 384 and leaves the rest in timer_frac. With interval
// and count at 2, two ticks bring the count to 0 and the third raises level 3 and reloads it, so
// the period is interval + 1 ticks.
void timer_ticks() {
    while (timer_frac >= TIMER_TICK) {
        timer_frac -= TIMER_TICK;
        zcd.stopwatch = (zcd.stopwatch + 1) & 0xFFF;
        // An interval of 0 stops the timer interrupt, while the stopwatch above keeps counting.
        if (zcd.timer_interval == 0) continue;
        if (zcd.timer_count != 0) {
            zcd.timer_count--;
        } else {
            zcd.sub_pending |= 8;
            sub_level();
            zcd.timer_count = zcd.timer_interval;
        }
    }
}

// A 68000 instruction cannot start at an odd address; the range is treated as a place where the
// sub CPU should not execute.
bool pc_looks_wrong(uint32_t pc) { return (pc & 1) || (pc >= 0x000400 && pc <= 0x005EFF); }

void dump_history(uint32_t pc) {
    fprintf(stderr, "sub pc %06x looks wrong; recent pcs:\n", pc);
    // Prints oldest first and ends with the suspect PC, already stored by the caller. Before 256
    // steps the unsigned index wraps, and the mask leads it to unused entries, which are zero.
    for (uint32_t i = 0; i < 256; i++) fprintf(stderr, " %06x", uint32_t(dbg_ring[(dbg_pos - 256 + i) & (DBG_RING - 1)]) & 0xFFFFFF);
    fprintf(stderr, "\n");
}

// The sub CPU one step at a time, each PC kept in the history.
void sub_steps_with_history(int32_t n) {
    while (scpu.cycles < n) {
        dbg_ring[dbg_pos & (DBG_RING - 1)] = int32_t(scpu.pc);
        dbg_pos++;
        if (!dbg_dumped && pc_looks_wrong(scpu.pc & 0xFFFFFF)) {
            dbg_dumped = 1;
            dump_history(scpu.pc & 0xFFFFFF);
        }
        m68k_step(&scpu);
    }
}

// The sub clock that corresponds to master-clock time t, without 64-bit overflow.
inline uint64_t sub_target(uint64_t t) {
    // Multiplying t directly would overflow after some 7.6 hours of machine time. Whole seconds
    // are converted apart, and the remainder's product stays below 7e14. One line of 3420 master
    // clocks gives 796 sub clocks, rounded down.
    uint64_t q = t / ZCD_MASTER_HZ, r = t % ZCD_MASTER_HZ;
    return q * ZCD_SUB_HZ + r * ZCD_SUB_HZ / ZCD_MASTER_HZ;
}

// Brings the sub CPU and the devices on its clock up to the main CPU's time. The target is
// absolute, so clocks run beyond it in one call are made up for in the next.
void sub_catch_up() {
    uint64_t target = sub_target(main_mclk_done);
    while (zcd.sub_time < target) {
        uint64_t left = target - zcd.sub_time;
        int32_t n = int32_t(left < SUB_SLICE ? left : SUB_SLICE);
        // While the sub CPU is in reset or held, the full slice still passes, so timer, ASIC and
        // CDC keep running without it.
        int32_t ran = n;
        scpu.cycles = 0;
        if (zcd.sres && !zcd.sbrq) {
            if (dbg_ring) sub_steps_with_history(n);
            else m68k_exec(&scpu, n);
            if (scpu.cycles > 0) ran = scpu.cycles;
        }
        scpu.cycles = 0;
        zcd.sub_time += uint64_t(ran);
        // From here each device is given the clocks really spent, which may exceed n when the last
        // instruction ran over.
        timer_frac += uint32_t(ran);
        timer_ticks();
        asic_run(ran);
        cdc_run(ran);
    }
}

}  // namespace

// Runs the main CPU to master time t in short slices, each followed by the others catching up. It
// may end past t; since callers pass absolute times, the excess shortens the next call, or makes
// it return at once.
void run_main_until(uint64_t t) {
    while (main_mclk_done < t) {
        mcpu.cycles = 0;
        if (vdp.dma_stall != 0) {
            // The stall counts as time already spent, so the clock and the other devices move on
            // through the DMA.
            mcpu.cycles = vdp.dma_stall;
            vdp.dma_stall = 0;
        }
        uint64_t slice = t - main_mclk_done;
        if (slice > MAIN_SLICE_MCLK) slice = MAIN_SLICE_MCLK;
        // Seven master clocks make one CPU clock, rounded up: 280 gives 40, and a rest of 1 still
        // gives 1 where rounding down would ask for nothing.
        m68k_exec(&mcpu, int32_t((slice + 6) / 7));
        // A CPU never runs backwards: a negative count would stall the clock.
        int32_t ran = mcpu.cycles > 0 ? mcpu.cycles : 1;
        main_mclk_done += uint64_t(ran) * 7;
        // Cleared before the others run, because zcd_now adds mcpu.cycles to main_mclk_done and
        // would count this slice twice.
        mcpu.cycles = 0;
        sub_catch_up();
        z80_run_until(main_mclk_done);
        audio_run_until(main_mclk_done);
    }
}

// Includes the cycles of a slice in progress, so a device accessed in the middle of it gets the
// current time. The signed cast lets a negative count subtract.
uint64_t zcd_now() { return main_mclk_done + uint64_t(int64_t(mcpu.cycles) * 7); }

void zcd_run_frame() {
    vdp_frame_start();
    wide_check();
    wide_frame();
    zones_frame();
    for (int i = 0; i < ZCD_LINES; i++) {
        zcd.cur_line = i;
        // Worked out from the frame count rather than summed, so overruns do not build up. Frame 1
        // starts at 262 * 3420 = 896040.
        uint64_t base = (zcd.frame_count * ZCD_LINES + uint64_t(i)) * ZCD_LINE_MCLK;
        // The line is drawn 2560 clocks in, after the writes the program made up to then. The
        // VDP's interrupt level is read right after it, and the remaining 860 clocks run with that
        // level in place.
        run_main_until(base + 2560);
        vdp_line(i);
        mcpu.ipl = uint8_t(vdp_ipl());
        run_main_until(base + ZCD_LINE_MCLK);
    }
    audio_flush();  // the frame's sound is all in the output ring
    zcd.frame_count++;
}

void zcd_debug(bool on) {
    // The ring's existence is the switch that sub_catch_up tests. Turning it on again starts an
    // empty ring.
    if (on) dbg_ring = std::make_unique<int32_t[]>(DBG_RING);
    else dbg_ring.reset();
}

// Converts the VDP's lines to one common width, the widest valid one, and packs them in out
// without gaps, so the row pitch is the returned width. With no lines it reports a width of 320
// and writes no pixels.
void game_picture(argb_pixel* out, int* width, int* lines) {
    int n = vdp.lines;
    if (n > VDP_MAX_LINES) n = VDP_MAX_LINES;
    if (n <= 0) {
        *width = 320;
        *lines = n;
        return;
    }
    int w = 0;
    for (int i = 0; i < n; i++) {
        int b = vdp.line_width[i];
        // Widths beyond the limit are ignored, so the result cannot exceed the row size the caller
        // has to provide.
        if (b > w && b <= VDP_MAX_WIDTH) w = b;
    }
    if (w == 0) w = 320;
    for (int i = 0; i < n; i++) {
        const uint32_t* src = vdp.frame[i];
        argb_pixel* dst = out + size_t(i) * size_t(w);
        int b = vdp.line_width[i];
        // A line with no usable width is copied pixel for pixel, like one that already has the
        // full width.
        if (b <= 0 || b == w || b > VDP_MAX_WIDTH) {
            for (int j = 0; j < w; j++) dst[j] = 0xFF000000u | (src[j] & 0xFFFFFF);
        } else {
            // Narrower lines are stretched by repeating pixels: from 256 to 320, output pixel 319
            // takes source pixel 255.
            for (int j = 0; j < w; j++) dst[j] = 0xFF000000u | (src[j * b / w] & 0xFFFFFF);
        }
    }
    *width = w;
    *lines = n;
}
