// Graphics ASIC of the CD add-on: renders a rotated and scaled stamp map into the
// image buffer in word RAM (2M mode), line by line along trace vectors, timed in
// sub-CPU clocks, with the level-1 interrupt at the end of an operation.
#pragma once
#include <cstdint>

struct ser_ctx;

// Side pixels sampled beyond each end of every rendered line (0 = none, at most 48).
// Set by the widescreen code.
extern int32_t asic_side;
// Side pixels of the last finished operation: per image-buffer line, 48 left pixels
// (outward from the line's start) then 48 right pixels, one 4-bit value per byte.
extern uint8_t asic_side_px[128][96];

// Registers cleared, idle, position tables built.
void asic_init();
// Register index 0-7 (sub-CPU addresses FF8058 + 2 * index).
uint16_t asic_read(int index);
void asic_write(int index, uint16_t value);
// Advances a running operation by the given sub-CPU clocks.
void asic_run(int32_t cycles);
// Registers and working state through ser_bytes, in the save-state order.
void asic_serialize(ser_ctx* ctx);
