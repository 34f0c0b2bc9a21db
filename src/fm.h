// The FM chip (YM2612) through the ymfm library, with our interface object for its
// timers and busy flag.
#pragma once
#include <cstdint>

struct ser_ctx;

// Reset the chip and its interface clock, timers and busy time.
void fm_init();
// Reset the chip only (the Z80 reset line).
void fm_reset();
// Register port access on the chip itself, without catching the sound up.
void fm_chip_write(uint32_t port, uint8_t value);
uint8_t fm_chip_read();
// One FM sample (left, right); fires the timers that fall due within it.
void fm_generate(int32_t out[2]);
// n samples in a row, the same as n calls of fm_generate.
void fm_generate_block(int32_t (*out)[2], uint32_t n);
// The chip's own state blob, then the interface clock, timers and busy time.
void fm_serialize(ser_ctx* ctx);

// Bus access from the Z80 and the main CPU's Z80 window: the sound is caught up to
// the current time first. fm_read returns the status whatever the address.
uint8_t fm_read(uint32_t address = 0);
void fm_write(uint32_t address, uint8_t value);
