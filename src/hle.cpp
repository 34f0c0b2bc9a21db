// BIOS emulation: the boot of a disc (boot-ROM image, sub kernel, IP and SP copied from
// the header area), the line-A services of both CPUs, the CD BIOS and the game's
// backup-RAM files with their host file.
#include "hle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "cdc.h"
#include "disc.h"
#include "files.h"
#include "m68k.h"
#include "vdp.h"
#include "wide.h"
#include "zcd.h"
#include "zones.h"

namespace {

// ---- Guest memory, through the decoders so that the memory map's rules apply --------

void put16(uint8_t* mem, uint32_t a, uint16_t v) {
    // Guest memory is big-endian whatever the host, so values are stored byte by byte. The caller
    // keeps the address inside the region.
    mem[a] = uint8_t(v >> 8);
    mem[a + 1] = uint8_t(v);
}
void put32(uint8_t* mem, uint32_t a, uint32_t v) {
    put16(mem, a, uint16_t(v >> 16));
    put16(mem, a + 2, uint16_t(v));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// High word first, as the 68000 reads a long word: the two reads are separate statements,
// since a register read may have effects and the operands of | are not sequenced.
uint32_t sub_long(uint32_t a) {
    const uint32_t high = sub_r16(a);
    return high << 16 | sub_r16(a + 2);
}
uint32_t main_long(uint32_t a) {
    const uint32_t high = main_r16(a);
    return high << 16 | main_r16(a + 2);
}

// Carry is how the CD BIOS and backup-RAM services answer the guest; the other status bits are
// left as they were.
inline void set_carry(m68k_cpu* cpu, bool on) {
    cpu->sr = uint16_t(on ? (cpu->sr | M68K_SR_C) : (cpu->sr & ~M68K_SR_C));
}
// Word and byte results replace only the low part of a register, and the guest keeps its upper
// bits.
inline void set_low_word(uint32_t& reg, uint32_t v) { reg = (reg & 0xFFFF0000u) | (v & 0xFFFF); }
inline void set_low_byte(uint32_t& reg, uint32_t v) { reg = (reg & 0xFFFFFF00u) | (v & 0xFF); }

// ---- One-time reports of unimplemented entries ----------------------------------------

constexpr int SEEN_MAX = 64;
uint32_t seen[SEEN_MAX];
int seen_count;

void report(const char* kind, uint32_t address) {
    for (int i = 0; i < seen_count; i++)
        if (seen[i] == address) return;
    // Once the table is full, a new address is still printed, but no longer remembered, so it
    // prints again at its next call.
    if (seen_count < SEEN_MAX) seen[seen_count++] = address;
    fprintf(stderr, "orvane: unimplemented %s BIOS entry at %06x\n", kind, address & 0xFFFFFF);
}

// ---- Boot -----------------------------------------------------------------------------

constexpr uint32_t SP_BASE = 0x6000;
// Address in PRG-RAM where CD BIOS function 0x81 leaves its status word for the guest to read.
constexpr uint32_t KERNEL_STATUS = 0x5E80;
constexpr uint32_t LEVEL2_FLAG = 0x5EF0;
constexpr uint32_t SP_READY = 0x5EF1;
// First of the six-byte jump slots through which the SP reaches the sub-CPU services.
constexpr uint32_t JUMP_TABLE = 0x5F0A;
constexpr uint32_t NONE_ENTRY = 0x000382;   // RTS

constexpr uint16_t KERNEL[] = {0x46FC, 0x2000, 0x4EB8, 0x5F28, 0x50F8, 0x5EF1, 0x4EB8, 0x5F2E, 0x60FA};
constexpr uint16_t LV2[] = {0x48E7, 0xFFFE, 0xA101, 0x4A38, 0x5EF1, 0x6704, 0x4EB8, 0x5F34, 0x4CDF, 0x7FFF, 0x4E73};
constexpr uint16_t WV[] = {0x08B8, 0x0000, 0x5EF0, 0x0838, 0x0000, 0x5EF0, 0x67F8, 0x4E75};
constexpr uint16_t VDP_INIT[] = {0x8004, 0x8134, 0x8C81, 0x8F02, 0x0000};

template <size_t N>
void put_words(uint8_t* mem, uint32_t a, const uint16_t (&words)[N]) {
    for (size_t i = 0; i < N; i++) put16(mem, a + uint32_t(2 * i), words[i]);
}

void build_boot_rom() {
    uint8_t* rom = zcd.boot_rom;
    // Unclaimed ROM is filled with a line-A word that hle_main_trap does not know, so a call to
    // any such address is reported and returned from. The vectors and entries below overwrite this
    // fill.
    for (uint32_t a = 0; a < sizeof zcd.boot_rom; a += 2) put16(rom, a, 0xA00F);
    // Every vector gets the RTE at 0x400 first; the lines after it redirect the ones that have a
    // slot.
    for (uint32_t v = 2; v < 64; v++) put32(rom, v * 4, 0x00000400);
    put32(rom, 0x00, 0x00FFFD00);
    put32(rom, 0x04, 0x00000200);
    // The ROM vectors point at jump slots in work RAM, which a game can change where it could not
    // change the vector. Vector 4 goes to 0xFFFD78 + 6 * 2 = 0xFFFD84, slot 22.
    for (uint32_t v = 2; v <= 11; v++) put32(rom, v * 4, 0x00FFFD78 + 6 * (v - 2));
    put32(rom, 26 * 4, 0x00FFFD12);
    put32(rom, 30 * 4, 0x00FFFD06);
    for (uint32_t v = 32; v <= 47; v++) put32(rom, v * 4, 0x00FFFD18 + 6 * (v - 32));
    put16(rom, 0x200, 0xA001);
    put16(rom, 0x280, 0xA002);
    // A service entry is a trap word followed by RTS: 0xA003 reaches case 0x003 of hle_main_trap,
    // then the RTS returns to the game.
    put_words(rom, 0x2B0, {0xA003, 0x4E75});
    put_words(rom, 0x2D4, {0xA004, 0x4E75});
    put_words(rom, 0x364, {0xA005, 0x4E75});
    put16(rom, 0x400, 0x4E73);
    // Thirty jump slots in work RAM, each JMP 0x000400 (an RTE) until the game sets them.
    for (uint32_t k = 0; k < 30; k++) {
        uint32_t a = 0xFD00 + 6 * k;
        put16(zcd.work_ram, a, 0x4EF9);
        put32(zcd.work_ram, a + 2, 0x00000400);
    }
}

void jump_slot(uint32_t slot, uint32_t target) {
    // A slot is six bytes: the JMP opcode and a 32-bit target.
    put16(zcd.prg_ram, slot, 0x4EF9);
    put32(zcd.prg_ram, slot + 2, target);
}

// The SP's four entries from its header; a table outside PRG-RAM gives four "none"
// entries rather than a read outside the region.
void sp_entries(uint32_t out[4]) {
    // Added in 64 bits, so that a huge offset from the disc cannot wrap round and pass the bounds
    // test.
    uint64_t table = uint64_t(SP_BASE) + get32(&zcd.prg_ram[SP_BASE + 0x18]);
    // Filled in before the test, so that the early return leaves usable entries.
    for (int i = 0; i < 4; i++) out[i] = NONE_ENTRY;
    if (table + 8 > sizeof zcd.prg_ram) {
        fprintf(stderr, "orvane: SP entry table at %08llx lies outside PRG-RAM; entries ignored\n",
                (unsigned long long)table);
        return;
    }
    for (int i = 0; i < 4; i++) {
        uint16_t w = uint16_t(zcd.prg_ram[table + 2 * i] << 8 | zcd.prg_ram[table + 2 * i + 1]);
        // Entry words are offsets from the table itself, and zero means no entry. With the table
        // at 0x6020, a word of 0x0010 gives 0x6030.
        if (w != 0) out[i] = uint32_t(table + w) & 0xFFFFFF;
    }
}

void build_kernel() {
    uint8_t* prg = zcd.prg_ram;
    // Clears only the memory below SP_BASE; the SP above it is already loaded, and sp_entries
    // reads its header further down.
    memset(prg, 0, SP_BASE);
    // Defaults first, then the ranges that have slots of their own. Vector 26, the level 2
    // interrupt, goes to 0x5F76 + 6 = 0x5F7C, whose slot is later aimed at LV2 at 0x340.
    for (uint32_t v = 2; v < 64; v++) put32(prg, v * 4, 0x00005F40);
    for (uint32_t v = 3; v <= 11; v++) put32(prg, v * 4, 0x5F40 + 6 * (v - 3));
    for (uint32_t v = 25; v <= 31; v++) put32(prg, v * 4, 0x5F76 + 6 * (v - 25));
    for (uint32_t v = 32; v <= 47; v++) put32(prg, v * 4, 0x5FA0 + 6 * (v - 32));
    put32(prg, 0, 0x00005E80);
    put32(prg, 4, 0x00000300);
    put_words(prg, 0x300, KERNEL);
    put_words(prg, 0x340, LV2);
    put_words(prg, 0x380, {0x4E73, 0x4E75});
    put_words(prg, 0x390, WV);
    // The services sit four bytes apart: 0xA102 at 0x3B0 is the CD BIOS and 0xA103 at 0x3B4 backup
    // RAM. The last trap, at 0x3C0, is reported as unimplemented and ends in RTE.
    put_words(prg, 0x3B0, {0xA102, 0x4E75, 0xA103, 0x4E75, 0xA104, 0x4E75, 0xA105, 0x4E75, 0xA10F, 0x4E73});
    // The 41 slots run from 0x5F0A to 0x5FFF and end exactly where the SP begins. All start out at
    // the reporting trap, so this loop has to come before the specific slots.
    for (uint32_t k = 0; k <= 40; k++) jump_slot(JUMP_TABLE + 6 * k, 0x0003C0);
    jump_slot(0x5F0A, 0x03BC);
    jump_slot(0x5F10, 0x0390);
    jump_slot(0x5F16, 0x03B4);
    jump_slot(0x5F1C, 0x03B8);
    jump_slot(0x5F22, 0x03B0);
    jump_slot(0x5F76, 0x0380);
    jump_slot(0x5F7C, 0x0340);
    for (uint32_t s = 0x5F82; s <= 0x5F9A; s += 6) jump_slot(s, 0x0380);
    uint32_t entry[4];
    sp_entries(entry);
    // The SP's own entries take the slots 0x5F28, 0x5F2E, 0x5F34 and 0x5F3A, just below the
    // exception slots at 0x5F40.
    for (uint32_t i = 0; i < 4; i++) jump_slot(0x5F28 + 6 * i, entry[i]);
}

void write_message(char* msg, size_t size, const char* text) {
    if (msg && size > 0) snprintf(msg, size, "%s", text);
}

// ---- Main-CPU services ----------------------------------------------------------------

void vdp_register_list(m68k_cpu* cpu) {
    // A bounded walk: a list without its zero word cannot hang the machine.
    for (uint32_t a = cpu->a[1], n = 0; n < 0x8000; a += 2, n++) {
        uint16_t w = main_r16(a);
        if (w == 0) break;
        vdp_write16(0xC00004, w);
        cpu->cycles += 12;
    }
}

void vram_dma_setup(m68k_cpu* cpu) {
    uint32_t cmd = cpu->d[0], src = cpu->d[1], len = cpu->d[2];
    // Read before the writes below, so that the last word can put register 1 back as it was,
    // without the DMA bit set by the first.
    uint16_t r1 = vdp.regs[1];
    if (src >= 0x200000 && src < 0x240000) src += 2;
    // The source is given to the VDP as a word address in three parts. D1 = 0x200000 has become
    // 0x200002, which yields 0x9501, 0x9600 and 0x9710. The command's second half goes after the
    // length and source, because its 0x80 bit starts the transfer.
    const uint16_t words[] = {
        uint16_t(0x8100 | r1 | 0x10),
        uint16_t(0x9300 | (len & 0xFF)),
        uint16_t(0x9400 | ((len >> 8) & 0xFF)),
        uint16_t(0x9500 | ((src >> 1) & 0xFF)),
        uint16_t(0x9600 | ((src >> 9) & 0xFF)),
        uint16_t(0x9700 | ((src >> 17) & 0x7F)),
        uint16_t(cmd >> 16),
        uint16_t((cmd & 0xFFFF) | 0x80),
        uint16_t(0x8100 | r1),
    };
    for (uint16_t w : words) vdp_write16(0xC00004, w);
}

// ---- CD BIOS --------------------------------------------------------------------------

uint32_t bcd(uint32_t v) { return (v >> 4) * 10 + (v & 0xF); }

void transfer(m68k_cpu* cpu) {
    static uint8_t data[2048];
    uint8_t header[4];
    memset(data, 0, sizeof data);
    // Kept for the log line, as A0 has moved on by then.
    uint32_t dst = cpu->a[0];
    // With no sector to hand over, carry is the only change: guest memory and both pointers stay
    // untouched.
    if (!cdc_trn(data, header)) {
        set_carry(cpu, true);
        return;
    }
    for (uint32_t i = 0; i < 2048; i++) sub_w8(cpu->a[0] + i, data[i]);
    for (uint32_t i = 0; i < 4; i++) sub_w8(cpu->a[1] + i, header[i]);
    // Both pointers are left behind the data, so a guest can repeat the call to append the next
    // sector.
    cpu->a[0] += 2048;
    cpu->a[1] += 4;
    cpu->cycles += 8192;
    if (getenv("OV_CDCLOG")) {
        // The header holds minute, second and frame in BCD, and the first 150 frames lie before
        // sector 0: 00:02:16 is 2 * 75 + 16 - 150 = 16.
        uint32_t lba = bcd(header[0]) * 4500 + bcd(header[1]) * 75 + bcd(header[2]) - 150;
        fprintf(stderr, "cdctrn lba %u -> %06x\n", lba, dst & 0xFFFFFF);
    }
}

void seek_track(uint32_t n) {
    const cd_toc& toc = disc_toc();
    // Track numbers start at 1; zero, or one beyond the table of contents, leaves the drive as it
    // is.
    if (n == 0 || n > uint32_t(toc.ntracks) || n > uint32_t(CD_MAX_TRACKS)) return;
    cd_seek(uint32_t(toc.tracks[n - 1].start));
}

}  // namespace

bool hle_boot(char* msg, size_t size) {
    static uint8_t header[DISC_HEADER_AREA_MAX];
    memset(header, 0, sizeof header);
    // Sector 0 comes first, as it identifies the disc and gives the length of the header area. A
    // failure here returns before guest memory or either CPU is touched.
    if (!disc_read_data(0, header) || memcmp(header, DISC_HEADER_MAGIC, sizeof DISC_HEADER_MAGIC - 1) != 0) {
        write_message(msg, size, "not a Zarn-CD disc");
        return false;
    }
    uint32_t ip_off = get32(header + 0x30), ip_size = get32(header + 0x34);
    uint32_t sp_off = get32(header + 0x40), sp_size = get32(header + 0x44);
    const uint64_t area = disc_header_area(header);
    // A later sector that cannot be read is taken as zeros and does not stop the boot.
    for (uint32_t lba = 0; uint64_t(lba) * 2048 < area; lba++)
        if (lba > 0 && !disc_read_data(lba, header + lba * 2048)) memset(header + lba * 2048, 0, 2048);

    build_boot_rom();
    // The sum is 64-bit so that offset plus size cannot wrap; it is then cut to the header area.
    uint64_t ip_end = uint64_t(ip_off) + ip_size;
    if (ip_end > area) ip_end = area;
    // The copy starts at 0x200 in the header area whatever ip_off says, and lands at the start of
    // work RAM. An offset of 0x200 and a size of 0x600 copy 0x600 bytes.
    if (ip_end > 0x200) memcpy(zcd.work_ram, header + 0x200, size_t(ip_end - 0x200));
    // This test keeps area - sp_off from wrapping below zero.
    if (sp_off < area) {
        uint64_t n = sp_size;
        if (n > area - sp_off) n = area - sp_off;
        memcpy(zcd.prg_ram + SP_BASE, header + sp_off, size_t(n));
    }
    // Has to follow the SP copy, because the kernel's jump slots are built from the SP's header.
    build_kernel();

    zcd.sres = 1;
    zcd.ien2 = 1;
    zcd.ret = 1;
    zcd.sub_mask = 0x3E;

    // The main CPU does not run the boot ROM's reset code: it starts at the IP in work RAM, with
    // its stack growing down from just below the jump slots.
    memset(mcpu.d, 0, sizeof mcpu.d);
    memset(mcpu.a, 0, sizeof mcpu.a);
    mcpu.a[7] = 0x00FFFD00;
    mcpu.other_sp = 0;
    mcpu.sr = 0x2000;
    mcpu.pc = 0x00FF0000;

    for (uint16_t w : VDP_INIT) {
        if (w == 0) break;
        vdp_write16(0xC00004, w);
    }
    // A 68000 takes its stack pointer and start address from the first two vectors at reset, so
    // this waits until build_kernel has written them.
    m68k_reset(&scpu);
    return true;
}

void hle_sub_reset() { m68k_reset(&scpu); }

int hle_main_trap(m68k_cpu* cpu) {
    cpu->cycles += 4;
    uint16_t ir = cpu->ir;
    // Opcodes 0xA8nn and 0xA9nn belong to the two extension modules, which get the low byte as the
    // call number and supply the return value themselves.
    if ((ir & 0x0F00) == 0x0800) return wide_trap(cpu, ir & 0xFF);
    if ((ir & 0x0F00) == 0x0900) return zones_trap(cpu, ir & 0xFF);
    switch (ir & 0x0FFF) {
    case 0x001:
    case 0x002: report("main boot", cpu->ppc); break;
    case 0x003: vdp_register_list(cpu); break;
    case 0x004: vram_dma_setup(cpu); break;
    case 0x005: break;
    default:
        report("main", cpu->ppc);
        // The ROM fill has no RTS behind its trap word, so the return address is popped here.
        // Without this, execution would run on into the next fill word.
        cpu->pc = main_long(cpu->a[7]);
        cpu->a[7] += 4;
        break;
    }
    return 1;
}

int hle_sub_trap(m68k_cpu* cpu) {
    cpu->cycles += 4;
    switch (cpu->ir & 0x0FFF) {
    case 0x101: zcd.prg_ram[LEVEL2_FLAG] |= 1; break;
    case 0x102: cdbios(cpu); break;
    case 0x103: bram_call(cpu); break;
    // No return address is popped on this side, since the kernel's trap words are followed by
    // their own RTS or RTE.
    default: report("sub", cpu->ppc); break;
    }
    return 1;
}

void cdbios(m68k_cpu* cpu) {
    uint32_t fn = cpu->d[0] & 0xFFFF;
    // Cleared up front, so a function reports failure only by setting it. An unknown function
    // number therefore looks like success to the guest.
    set_carry(cpu, false);
    cpu->cycles += 100;
    switch (fn) {
    case 0x02: cd_stop(); break;
    case 0x03: cd_pause(true); break;
    case 0x04: cd_pause(false); break;
    case 0x10: cd_drvinit(); break;
    case 0x11: cd_play(sub_r16(cpu->a[0]), 2); break;
    case 0x12: cd_play(sub_r16(cpu->a[0]), 0); break;
    case 0x13: cd_play(sub_r16(cpu->a[0]), 1); break;
    case 0x15:
    case 0x16:
    case 0x19: seek_track(sub_r16(cpu->a[0])); break;
    case 0x17: cd_read(sub_long(cpu->a[0]), 0); break;
    case 0x18: cd_seek(sub_long(cpu->a[0])); break;
    case 0x20: cd_read(sub_long(cpu->a[0]), int32_t(sub_long(cpu->a[0] + 4))); break;
    case 0x21: {
        uint32_t first = sub_long(cpu->a[0]), last = sub_long(cpu->a[0] + 4);
        // Both ends are included: 100 to 109 reads 10 sectors. A last sector before the first
        // reads one.
        cd_read(first, last < first ? 1 : int32_t(last - first + 1));
        break;
    }
    case 0x81: {
        uint16_t status = uint16_t(cd_bios_status());
        put16(zcd.prg_ram, KERNEL_STATUS, status);
        // The guest gets a pointer to the status and not the value itself.
        cpu->a[0] = KERNEL_STATUS;
        break;
    }
    case 0x85:
    case 0x86: break;
    case 0x87:
    case 0x88: drive.deliver = 1; break;
    case 0x89: cdc_stop(); break;
    case 0x8A: set_carry(cpu, !cdc_stat()); break;
    case 0x8B: {
        uint32_t header;
        if (cdc_read(&header)) {
            cpu->d[0] = header;
            cpu->d[1] = 0;
        } else {
            set_carry(cpu, true);
        }
        break;
    }
    case 0x8C: transfer(cpu); break;
    case 0x8D: cdc_ack(); break;
    case 0x95: zcd.led = uint8_t(cpu->d[1]) & 3; break;
    default: fprintf(stderr, "orvane: CDBIOS function %02x\n", fn); break;
    }
}

// ---- Backup RAM -----------------------------------------------------------------------

namespace {

// The first bfile_count entries are in use, without gaps, in the order the directory lists them.
bram_entry bfiles[BRAM_MAX_FILES];
int bfile_count;
// Cleared only by a successful bram_save, so after a failed one the data still counts as unsaved.
uint8_t bram_changed;
uint32_t bram_changes;   // counts every change, so a caller can tell a new one from an old

void mark_changed() {
    bram_changed = 1;
    ++bram_changes;
}

// The file last loaded when it was damaged or cut short: it is moved aside before a
// save could replace it, so nothing of the player's saves is lost.
std::string bram_damaged_path;
// The file last loaded when it exists but could not be opened at all (no permission, a
// broken link ...): it is never replaced, and the game's saves stay in memory only.
std::string bram_locked_path;
// The errno of the failed open, kept so that a later bram_save to that path fails with the same
// reason.
int bram_locked_why;
bool bram_locked_told;

constexpr char BRAM_MAGIC[8] = {'O', 'V', 'B', 'R', 'A', 'M', '0', '1'};
constexpr char DISP[] = "RAM_CARTRIDGE___";
constexpr size_t PATH_MAX_LEN = 1099;

int data_size(const bram_entry& f) { return bram_data_size(f.blocks, f.protect); }

int used_blocks() {
    int used = 0;
    for (int i = 0; i < bfile_count; i++) used += bfiles[i].blocks;
    return used;
}

// Names are 11 raw bytes without a terminator, and all of them have to match, padding and case
// included.
int find_file(const uint8_t* name) {
    for (int i = 0; i < bfile_count; i++)
        if (memcmp(bfiles[i].name, name, 11) == 0) return i;
    return -1;
}

void read_guest(uint32_t a, uint8_t* out, int n) {
    for (int i = 0; i < n; i++) out[i] = sub_r8(a + uint32_t(i));
}

// The file whose 11-byte name the guest passes at A0, or -1.
int find_named_file(m68k_cpu* cpu) {
    uint8_t name[11];
    read_guest(cpu->a[0], name, 11);
    return find_file(name);
}

struct descriptor {
    uint8_t name[11];
    uint8_t protect;
    uint16_t blocks;
    int size() const { return bram_data_size(blocks, protect); }
};

// The guest's layout is 11 name bytes, a protect byte and a big-endian block count, so 0x00 0x04
// at the end means 4 blocks.
descriptor read_descriptor(uint32_t a) {
    uint8_t raw[14];
    read_guest(a, raw, 14);
    descriptor d;
    memcpy(d.name, raw, 11);
    d.protect = raw[11];
    d.blocks = uint16_t(raw[12] << 8 | raw[13]);
    return d;
}

bool bram_write(m68k_cpu* cpu) {
    descriptor d = read_descriptor(cpu->a[0]);
    int free_blocks = BRAM_BLOCKS - used_blocks();
    int i = find_file(d.name);
    if (d.blocks > BRAM_BLOCKS) return false;
    if (i >= 0) {
        // The blocks of the file being replaced count as available: a file of 10 blocks with 3
        // free may grow to 13.
        if (d.blocks > bfiles[i].blocks + free_blocks) return false;
    } else {
        if (d.blocks > free_blocks || bfile_count >= BRAM_MAX_FILES) return false;
        // The new slot is taken only after every check has passed, so a refused write changes
        // nothing.
        i = bfile_count++;
    }
    bram_entry& f = bfiles[i];
    memcpy(f.name, d.name, 11);
    f.protect = d.protect;
    f.blocks = d.blocks;
    // The host file stores whole blocks, so without this the bytes past the new data would be
    // leftovers of the slot's earlier contents.
    memset(f.data, 0, sizeof f.data);
    int n = d.size();   // at most the size of data
    read_guest(cpu->a[1], f.data, n);
    cpu->cycles += 16 * n;
    mark_changed();
    return true;
}

bool bram_verify(m68k_cpu* cpu) {
    descriptor d = read_descriptor(cpu->a[0]);
    int i = find_file(d.name);
    // The block count has to match as well as the name; the protect byte is not compared, although
    // it takes part in the size.
    if (i < 0 || bfiles[i].blocks != d.blocks) return false;
    int n = d.size();
    if (n > int(sizeof bfiles[i].data)) return false;
    for (int k = 0; k < n; k++)
        if (sub_r8(cpu->a[1] + uint32_t(k)) != bfiles[i].data[k]) return false;
    return true;
}

// Directory: returns whether files remain after the last one listed.
bool bram_directory(m68k_cpu* cpu) {
    // D1 holds the number of files to skip in its high word and the most to list in its low word.
    // With five files, 0x00020002 lists indices 2 and 3 and returns true, as one is left.
    uint32_t s = cpu->d[1] >> 16, m = cpu->d[1] & 0xFFFF;
    uint32_t written = 0;
    if (m != 0 && s < uint32_t(bfile_count)) {
        for (uint32_t k = 0; s + k < uint32_t(bfile_count) && k < m; k++, written++) {
            const bram_entry& f = bfiles[s + k];
            // Entries are 14 bytes apart, in the same layout that read_descriptor takes.
            uint32_t a = cpu->a[0] + 14 * k;
            for (int j = 0; j < 11; j++) sub_w8(a + uint32_t(j), f.name[j]);
            sub_w8(a + 11, f.protect);
            sub_w8(a + 12, uint8_t(f.blocks >> 8));
            sub_w8(a + 13, uint8_t(f.blocks));
        }
    }
    return uint64_t(bfile_count) > uint64_t(s) + written;
}

// Moves a damaged file aside ("NAME.bad", or "NAME.bad1".. when that exists too). On
// failure errno says why.
bool move_aside(const std::string& path) {
    FILE* f = file_open_read(path.c_str());
    if (!f && errno == ENOENT) return true;   // gone: nothing left to protect
    if (!f) {
        // Saved because fprintf may change errno before the caller reads it.
        const int why = errno;
        fprintf(stderr, "orvane: %s can no longer be read; not saving over it\n", path.c_str());
        errno = why;
        return false;
    }
    fclose(f);
    int why = EEXIST;   // every spare name is taken
    for (int k = 0; k < 100; k++) {
        std::string bad = path + ".bad" + (k ? std::to_string(k) : std::string());
        struct stat st;
        // lstat does not follow links, so a broken symbolic link also counts as a name in use.
        if (lstat(bad.c_str(), &st) == 0) continue;   // taken, by whatever kind of file
        if (!u8rename(path.c_str(), bad.c_str())) {
            why = errno;
            break;
        }
        fprintf(stderr, "orvane: %s could not be read in full; kept as %s\n", path.c_str(), bad.c_str());
        return true;
    }
    fprintf(stderr, "orvane: %s could not be read in full and could not be moved aside; not saving over it\n",
            path.c_str());
    errno = why;
    return false;
}

}  // namespace

void bram_call(m68k_cpu* cpu) {
    uint32_t fn = cpu->d[0] & 0xFFFF;
    bool fail = false;
    switch (fn) {
    case 0:
        for (uint32_t i = 0; i < 12; i++) sub_w8(cpu->a[1] + i, uint8_t(DISP[i]));
        set_low_word(cpu->d[0], BRAM_BLOCKS);
        set_low_word(cpu->d[1], 0);
        break;
    case 1:
        set_low_word(cpu->d[0], uint32_t(BRAM_BLOCKS - used_blocks()));
        set_low_word(cpu->d[1], uint32_t(bfile_count));
        break;
    case 2:
    case 3: {
        int i = find_named_file(cpu);
        if (i < 0) {
            fail = true;
            break;
        }
        const bram_entry& f = bfiles[i];
        // Functions 2 and 3 share the lookup and the returned size and protect byte; 3 also copies
        // the data to A1.
        if (fn == 3) {
            int n = data_size(f);
            if (n > int(sizeof f.data)) n = int(sizeof f.data);
            for (int k = 0; k < n; k++) sub_w8(cpu->a[1] + uint32_t(k), f.data[k]);
            cpu->cycles += 8 * n;
        }
        set_low_word(cpu->d[0], f.blocks);
        set_low_byte(cpu->d[1], f.protect);
        break;
    }
    case 4: fail = !bram_write(cpu); break;
    case 5: {
        int i = find_named_file(cpu);
        if (i < 0) {
            fail = true;
            break;
        }
        // Closing the gap keeps the directory order, but every later file moves down by one index.
        for (int k = i; k + 1 < bfile_count; k++) bfiles[k] = bfiles[k + 1];
        bfile_count--;
        mark_changed();
        break;
    }
    case 6:
        // The old entries stay in the array out of reach; bram_write clears a slot's data before
        // reusing it.
        bfile_count = 0;
        mark_changed();
        break;
    // Carry here means that more files follow, not that the call failed.
    case 7: fail = bram_directory(cpu); break;
    case 8: fail = !bram_verify(cpu); break;
    default:
        fprintf(stderr, "orvane: BURAM function %d\n", int(fn));
        fail = true;
        break;
    }
    set_carry(cpu, fail);
}

namespace {

// Says once, on the standard error stream and through the host, that a backup-RAM file
// that exists cannot be read and is left alone.
void tell_locked(const char* path) {
    if (bram_locked_told && bram_locked_path == path) return;
    bram_locked_told = true;
    char text[1300];
    snprintf(text, sizeof text, "Can't read %s (%s): it is kept as it is, and the game's saves stay in memory only",
             path, file_strerror(bram_locked_why));
    fprintf(stderr, "orvane: %s\n", text);
    // The host's callback is optional; without one the message goes to the error stream alone.
    if (bram_notice) bram_notice(text);
}

}  // namespace

void (*bram_notice)(const char* text);

bool bram_load(const char* path) {
    // Emptied before the file is opened, so after any failure the previous game's saves are not
    // left in the list.
    bfile_count = 0;
    FILE* f = file_open_read(path);
    bram_damaged_path.clear();
    if (!f) {
        // A file that exists but cannot be read must never be replaced by a later save.
        const int why = errno;
        if (why != ENOENT) {
            // Compared before the path is overwritten: a repeated load of the same locked file
            // gives no second notice, while another path does.
            const bool again = bram_locked_path == path;
            bram_locked_why = why;
            bram_locked_path = path;
            if (!again) bram_locked_told = false;
            tell_locked(path);
        } else {
            bram_locked_path.clear();
        }
        // Put back for the caller, since giving the notice may have changed it.
        errno = why;
        return false;
    }
    bram_locked_path.clear();
    bool complete = false, ok = false;
    char magic[8];
    int32_t count = 0;
    // The unsigned comparison turns away a negative count together with one that is too large.
    if (fread(magic, 1, 8, f) == 8 && memcmp(magic, BRAM_MAGIC, 8) == 0 && fread(&count, 4, 1, f) == 1 &&
        uint32_t(count) <= uint32_t(BRAM_MAX_FILES)) {
        ok = true;
        complete = true;
        for (int i = 0; i < count; i++) {
            bram_entry& e = bfiles[i];
            if (fread(e.name, 1, 11, f) != 11 || fread(&e.protect, 1, 1, f) != 1 || fread(&e.blocks, 2, 1, f) != 1 ||
                e.blocks > BRAM_BLOCKS) {
                complete = false;
                break;
            }
            memset(e.data, 0, sizeof e.data);
            const size_t stored = size_t(e.blocks) * BRAM_BLOCK_BYTES;
            if (fread(e.data, 1, stored, f) != stored) {
                complete = false;
                break;
            }
            // Raised only once an entry has been read whole, so a file cut short still yields the
            // entries before the cut.
            bfile_count = i + 1;
        }
    }
    // A read error leaves the file as one cut short (moved aside before a save), and says why.
    const int why = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    // Anything but a complete read marks the path, including a file with the wrong magic, so
    // bram_save moves that file aside before writing its own.
    if (complete) bram_damaged_path.clear();
    else bram_damaged_path = path;
    errno = why;   // 0: read; when not ok, not a backup-RAM file
    return ok && !why;
}

bool bram_save(const char* path) {
    size_t len = strlen(path);
    if (len + 4 > PATH_MAX_LEN) {
        fprintf(stderr, "orvane: backup-RAM path too long, not saved: %s\n", path);
        errno = ENAMETOOLONG;
        return false;
    }
    if (!bram_locked_path.empty() && bram_locked_path == path) {
        errno = bram_locked_why;
        return false;
    }
    if (!bram_damaged_path.empty() && bram_damaged_path == path) {
        // If the damaged file cannot be moved, the save is given up and the path stays marked, so
        // the next save tries again.
        if (!move_aside(path)) return false;
        bram_damaged_path.clear();
    }
    // The data goes to a temporary file, and file_commit puts it in place, so a write that fails
    // halfway leaves the existing file alone.
    file_out out;
    if (!file_begin(&out, path)) return false;
    FILE* f = out.f;
    // Reset so that a failed write which sets no errno can be told apart and reported as EIO.
    errno = 0;
    bool ok = fwrite(BRAM_MAGIC, 1, 8, f) == 8;
    int32_t count = bfile_count;
    ok = ok && fwrite(&count, 4, 1, f) == 1;
    // An entry takes 14 bytes plus its blocks. The count and block numbers are in the host's byte
    // order, as bram_load reads them back.
    for (int i = 0; ok && i < bfile_count; i++) {
        const bram_entry& e = bfiles[i];
        ok = fwrite(e.name, 1, 11, f) == 11 && fwrite(&e.protect, 1, 1, f) == 1 && fwrite(&e.blocks, 2, 1, f) == 1 &&
             fwrite(e.data, 1, size_t(e.blocks) * BRAM_BLOCK_BYTES, f) == size_t(e.blocks) * BRAM_BLOCK_BYTES;
    }
    if (!ok) {
        if (!errno) errno = EIO;
        return false;   // the temporary file goes with out
    }
    if (!file_commit(&out)) return false;
    bram_changed = 0;
    return true;
}

bool bram_dirty() { return bram_changed != 0; }

// For code that has altered a file through the pointer from bram_file, which by itself marks
// nothing as changed.
void bram_touch() { mark_changed(); }

uint32_t bram_change_count() { return bram_changes; }

// The pointer leads straight into the stored entry, so deleting or loading files can put another
// file's data behind it. When the name is not found, size is left unset.
uint8_t* bram_file(const uint8_t* name, int* size) {
    int i = find_file(name);
    if (i < 0) return nullptr;
    *size = data_size(bfiles[i]);
    return bfiles[i].data;
}
