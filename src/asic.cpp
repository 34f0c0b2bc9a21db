#include "asic.h"

int32_t asic_side = 0;
uint8_t asic_side_px[128][96];

void asic_init() {}
uint16_t asic_read(int) { return 0; }
void asic_write(int, uint16_t) {}
void asic_run(int32_t) {}
void asic_serialize(ser_ctx*) {}
