#include "io.h"

#include "zcd.h"

uint8_t io_six_button = 0;

uint8_t io_read(uint32_t) { return 0; }
void io_write(uint32_t, uint8_t) {}
void io_init() {}
void io_set_pad(int, uint16_t) {}
