// The console: one machine-state record, both 68000s' memory maps, the gate array,
// and the frame/line scheduler that interleaves every device.
#pragma once
#include <cstddef>
#include <cstdint>

struct m68k_cpu;

// 32-bit 0xAARRGGBB, straight alpha.
typedef uint32_t argb_pixel;

// The whole machine, saved byte for byte in save states: the offsets below are part
// of that file format (the static_asserts in zcd.cpp hold them), the reserved bytes
// are written as zero. Memory regions hold 68000-order bytes; registers are host-order.
struct zcd_state {
    uint8_t work_ram[0x10000];     // main 0xFF0000-0xFFFFFF
    uint8_t boot_rom[0x20000];     // main 0x000000-0x01FFFF, built by the BIOS emulation
    uint8_t prg_ram[0x80000];      // sub 0x000000-0x07FFFF; main sees one 128 KiB bank
    uint8_t word_ram[0x40000];     // linear in 2M mode, two interleaved banks in 1M
    uint8_t backup_ram[0x2000];    // sub 0xFE0000-0xFEFFFF odd bytes; plain storage
    uint16_t comm_cmd[8];          // main 0xA12010.., sub 0xFF8010.. (read only)
    uint16_t comm_status[8];       // sub 0xFF8020.., main 0xA12020.. (read only)
    uint8_t comm_flag_main;
    uint8_t comm_flag_sub;
    uint8_t sres;                  // 1 = sub CPU running
    uint8_t sbrq;                  // 1 = sub CPU held by the main CPU
    uint8_t ien2;                  // 1 = sub CPU accepts level-2 requests
    uint8_t prg_bank;              // 0-3
    uint8_t prg_wp;                // sub writes below prg_wp * 512 are ignored
    uint8_t wram_mode;             // 0 = 2M, 1 = 1M
    uint8_t dmna;
    uint8_t ret;                   // 2M: 1 = main CPU owns word RAM; 1M: bank select
    uint8_t pm;                    // dot-image write priority mode 0-3
    uint8_t reserved_0;
    uint16_t hint_vector;          // low word of the level-4 vector
    uint8_t sub_mask;              // bit n enables sub level n (1-6)
    uint8_t timer_interval;
    uint8_t timer_count;
    uint8_t reserved_1;
    uint16_t stopwatch;            // 12 bits
    uint8_t led;
    uint8_t reserved_2;
    uint16_t cdc_mode;             // 15 EDT, 14 DSR, 8-10 destination, 0-3 register address
    uint16_t cdc_dma_addr;
    uint16_t fader;
    uint16_t cdd_ctrl;
    uint8_t cdd_status[10];
    uint8_t cdd_cmd[10];
    uint16_t font_color;
    uint16_t font_bits;
    uint8_t ga_ram[256];           // sub 0xFF8100-0xFF81FF, host-order words
    uint8_t reserved_3[272];
    uint8_t sub_pending;           // bit n = sub level n pending
    uint8_t z80_busreq;
    uint8_t z80_reset_off;
    uint8_t io_data[3];
    uint8_t io_ctrl[3];
    uint8_t th_level[2];
    uint8_t pad_phase[2];
    uint8_t reserved_4[5];
    uint64_t th_time[2];
    uint8_t reserved_5[16];
    int32_t cur_line;
    uint8_t reserved_6[4];
    uint64_t frame_count;
    uint64_t sub_time;             // sub-CPU clocks since zcd_init
};

extern zcd_state zcd;

// Scheduler clocks kept beside the record (both saved in states).
extern uint64_t main_mclk_done;    // master clocks the main CPU has executed
extern uint32_t timer_frac;        // sub clocks not yet turned into timer ticks

constexpr uint64_t ZCD_MASTER_HZ = 53693175;
constexpr uint64_t ZCD_SUB_HZ = 12500000;
constexpr uint64_t ZCD_LINE_MCLK = 3420;
constexpr int ZCD_LINES = 262;
constexpr uint64_t ZCD_FRAME_MCLK = ZCD_LINE_MCLK * ZCD_LINES;

// How far a time read from a save state may lie from the main CPU's: a big 68000-to-VDP
// DMA can put the main CPU some 16 frames past its line targets, so 64 frames covers every
// real state and still bounds the catch-up loops.
constexpr uint64_t ZCD_TIME_WINDOW = 64 * ZCD_FRAME_MCLK;
// For the state readers: a master-clock time is usable only when it lies near the main
// CPU's time (already read); further off, a catch-up loop would run for ever or never.
inline bool zcd_time_near(uint64_t t) {
    return t >= main_mclk_done ? t - main_mclk_done <= ZCD_TIME_WINDOW : main_mclk_done - t <= ZCD_TIME_WINDOW;
}

// Lifecycle.
void zcd_init();
bool machine_start(const char* path, char* err, size_t size);

// Main-CPU decoders (also the Z80 window, VDP DMA, BIOS emulation and patches).
uint8_t main_r8(uint32_t address);
uint16_t main_r16(uint32_t address);
void main_w8(uint32_t address, uint8_t value);
void main_w16(uint32_t address, uint16_t value);

// Sub-CPU decoders.
uint8_t sub_r8(uint32_t address);
uint16_t sub_r16(uint32_t address);
void sub_w8(uint32_t address, uint8_t value);
void sub_w16(uint32_t address, uint16_t value);

// The main CPU's byte view of word RAM (0x200000-0x23FFFF) for the VDP's DMA.
uint8_t wram_dma_r8(uint32_t address);

// Interrupts.
int main_iack(int level);
int sub_iack(int level);
void zcd_sub_irq(int level);

// Scheduler.
void zcd_run_frame();
void run_main_until(uint64_t t);
uint64_t zcd_now();
void zcd_debug(bool on);

// Copies the finished frame: out holds at least 448 x 240 pixels.
void game_picture(argb_pixel* out, int* width, int* lines);
