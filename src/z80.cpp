// The Z80's bus: what the core's four callbacks reach, the main CPU's view of Z80
// space, the bus-request and reset lines, the interrupt line and the catch-up run.
#include "z80.h"

#include <cstddef>
#include <cstring>

#include "fm.h"
#include "ser.h"
#include "vdp.h"
#include "zcd.h"

z80_cpu z;
uint8_t zram[8192];
uint16_t bank;
uint64_t z_mclk;
uint64_t int_until;
uint8_t z80_running;
uint64_t z80_clock;

namespace {

constexpr uint64_t kMclkPerZ80Clock = 15;
constexpr uint32_t kWindowCycles = 3;  // extra Z80 cycles per access through the window
// The Z80 catches up at most this far in one call; a longer gap only comes from a
// damaged save state, and running it out would freeze the machine.
constexpr uint64_t kMaxCatchUp = ZCD_FRAME_MCLK;

// The bank register takes one bit per write, shifting in from the top: nine writes
// give 68000 address bits 15-23, the first ending up in bit 15.
void bank_shift(uint8_t value) { bank = uint16_t((bank >> 1) | ((value & 1) << 8)); }

// 68000 address seen through the window at Z80 address 0x8000-0xFFFF.
uint32_t window_address(uint16_t address) {
  return (uint32_t(bank & 0x1FF) << 15) | (address & 0x7FFF);
}
// The window never reaches back into Z80 space itself.
bool window_is_z80_space(uint32_t address) { return address >= 0xA00000 && address <= 0xA0FFFF; }

uint8_t z_read(uint16_t address) {
  if (address < 0x4000) return zram[address & 0x1FFF];
  if (address < 0x6000) return fm_read(address);
  if (address >= 0x8000) {
    uint32_t a = window_address(address);
    if (window_is_z80_space(a)) return 0xFF;
    z.extra += kWindowCycles;
    return main_r8(a);
  }
  if (address >= 0x7F00 && address < 0x7F20) return vdp_read8(0xC00000u | (address & 0x1F));
  return 0xFF;
}

void z_write(uint16_t address, uint8_t value) {
  if (address < 0x4000) {
    zram[address & 0x1FFF] = value;
  } else if (address < 0x6000) {
    fm_write(address, value);
  } else if (address >= 0x8000) {
    uint32_t a = window_address(address);
    if (window_is_z80_space(a)) return;
    z.extra += kWindowCycles;
    main_w8(a, value);
  } else if (address < 0x6100) {
    bank_shift(value);
  } else if (address >= 0x7F00 && address < 0x7F20) {
    vdp_write8(0xC00000u | (address & 0x1F), value);
  }
}

// The Z80's I/O ports are not connected on this console.
uint8_t z_in(uint16_t) { return 0xFF; }
void z_out(uint16_t, uint8_t) {}

}  // namespace

void z80_init() {
  std::memset(&z, 0, offsetof(z80_cpu, read));
  std::memset(zram, 0, sizeof zram);
  z.read = z_read;
  z.write = z_write;
  z.in = z_in;
  z.out = z_out;
  z80cpu_reset(&z);
  bank = 0;
  z_mclk = 0;
  int_until = 0;
  z80_running = 0;
  z80_clock = 0;
}

uint8_t z80_bus_r8(uint32_t address) {
  uint16_t offset = uint16_t(address);
  if (offset < 0x4000) return zram[offset & 0x1FFF];
  if (offset < 0x6000) return fm_read(address);
  return 0xFF;
}

void z80_bus_w8(uint32_t address, uint8_t value) {
  uint16_t offset = uint16_t(address);
  if (offset < 0x4000) zram[offset & 0x1FFF] = value;
  else if (offset < 0x6000) fm_write(address, value);
  else if (offset < 0x6100) bank_shift(value);
  else if (offset >= 0x7F00 && offset < 0x7F20) vdp_write8(0xC00000u | (offset & 0x1F), value);
}

void z80_busreq_w(uint8_t bit) { zcd.z80_busreq = bit & 1; }

void z80_reset_w(uint8_t bit) {
  bit &= 1;
  if (bit == 0) {
    z80cpu_reset(&z);  // RAM and bank stay
    if (zcd.z80_reset_off) fm_reset();
  }
  zcd.z80_reset_off = bit;
}

void z80_vint() {
  z.int_line = 1;
  int_until = zcd_now() + ZCD_LINE_MCLK;
}

void z80_run_until(uint64_t t) {
  if (int_until != 0 && t >= int_until) {
    z.int_line = 0;
    int_until = 0;
  }
  if (!zcd.z80_reset_off || zcd.z80_busreq) {
    z_mclk = t;
    return;
  }
  if (t > z_mclk + kMaxCatchUp) z_mclk = t - kMaxCatchUp;
  z80_running = 1;
  while (z_mclk < t) {
    z.extra = 0;
    z80_clock = z_mclk;
    int n = z80cpu_step(&z);
    z_mclk += (uint64_t(n) + z.extra) * kMclkPerZ80Clock;
  }
  z80_running = 0;
}

void z80_serialize(ser_ctx* ctx) {
  // The record goes out whole (80 bytes, host order); its last 32 bytes are the
  // callbacks, which are no state: written as zeros, and on reading the running
  // program's own are kept.
  constexpr size_t kState = offsetof(z80_cpu, read);
  uint8_t image[sizeof(z80_cpu)] = {};
  if (!ctx->reading) std::memcpy(image, &z, kState);
  ser_bytes(ctx, image, sizeof image);
  if (ctx->reading) std::memcpy(&z, image, kState);
  ser_bytes(ctx, zram, sizeof zram);
  ser_bytes(ctx, &bank, sizeof bank);
  ser_bytes(ctx, &z_mclk, sizeof z_mclk);
  ser_bytes(ctx, &int_until, sizeof int_until);
  if (!ctx->reading) return;
  ser_check(ctx, z.im <= 2 && z.iff1 <= 1 && z.iff2 <= 1 && z.halted <= 1 && z.int_line <= 1 && bank <= 0x1FF);
  // Clocks far from the main CPU's time would stall the Z80 or make it run for ever.
  ser_check(ctx, zcd_time_near(z_mclk) && (int_until == 0 || zcd_time_near(int_until)));
}
