#include "cdc.h"

#include "zcd.h"

cd_drive drive;

void cd_read(uint32_t, int32_t) {}
void cd_seek(uint32_t) {}
void cd_play(int32_t, int32_t) {}
void cd_stop() {}
void cd_pause(bool) {}
void cd_drvinit() {}
int32_t cd_bios_status() { return 0; }
void cdc_stop() {}
bool cdc_stat() { return false; }
bool cdc_read(uint32_t*) { return false; }
bool cdc_trn(uint8_t*, uint8_t*) { return false; }
void cdc_ack() {}
uint16_t cdc_host_read(bool) { return 0; }
void cdc_mode_w(uint8_t) {}
void cdc_dma_addr_w(uint16_t) {}
void cdd_command(const uint8_t*) {}
uint8_t cdc_reg_read() { return 0; }
void cdc_reg_write(uint8_t) {}
void cdc_init() {}
void cdc_run(int32_t) {}
int32_t cdda_pull(cdda_frame*, int32_t) { return 0; }
