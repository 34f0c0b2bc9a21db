// The I/O chip at main 0xA10000-0xA1001F: version register, three ports, and the pads
// on ports 1 and 2 with the 3-button and 6-button protocols.
#pragma once
#include <cstdint>

// pad_word bits, 1 = pressed.
enum pad_bit : uint16_t {
    PAD_UP = 1 << 0, PAD_DOWN = 1 << 1, PAD_LEFT = 1 << 2, PAD_RIGHT = 1 << 3,
    PAD_B = 1 << 4, PAD_C = 1 << 5, PAD_A = 1 << 6, PAD_START = 1 << 7,
    PAD_Z = 1 << 8, PAD_Y = 1 << 9, PAD_X = 1 << 10, PAD_MODE = 1 << 11,
};

// 1 = both pads answer the 6-button protocol (set from the settings; survives rebuilds).
extern uint8_t io_six_button;

uint8_t io_read(uint32_t address);
void io_write(uint32_t address, uint8_t value);
void io_init();
// Port 0 or 1 (ports 1 and 2); other numbers are ignored.
void io_set_pad(int port, uint16_t pad_word);
