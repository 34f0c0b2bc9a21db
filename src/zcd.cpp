#include "zcd.h"

#include <cstddef>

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

void zcd_init() {}
bool machine_start(const char*, char*, size_t) { return false; }
uint8_t main_r8(uint32_t) { return 0xFF; }
uint16_t main_r16(uint32_t) { return 0xFFFF; }
void main_w8(uint32_t, uint8_t) {}
void main_w16(uint32_t, uint16_t) {}
uint8_t sub_r8(uint32_t) { return 0; }
uint16_t sub_r16(uint32_t) { return 0; }
void sub_w8(uint32_t, uint8_t) {}
void sub_w16(uint32_t, uint16_t) {}
uint8_t wram_dma_r8(uint32_t) { return 0; }
int main_iack(int) { return -1; }
int sub_iack(int) { return -1; }
void zcd_sub_irq(int) {}
void zcd_run_frame() {}
void run_main_until(uint64_t) {}
uint64_t zcd_now() { return 0; }
void zcd_debug(bool) {}
void game_picture(argb_pixel*, int* width, int* lines) { *width = 320; *lines = 0; }
