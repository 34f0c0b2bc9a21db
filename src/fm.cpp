#include "fm.h"

void fm_init() {}
void fm_reset() {}
void fm_chip_write(uint32_t port, uint8_t value) { (void)port; (void)value; }
uint8_t fm_chip_read() { return 0; }
void fm_generate(int32_t out[2]) { out[0] = out[1] = 0; }
void fm_serialize(ser_ctx* ctx) { (void)ctx; }
uint8_t fm_read(uint32_t address) { (void)address; return 0; }
void fm_write(uint32_t address, uint8_t value) { (void)address; (void)value; }
