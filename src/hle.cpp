#include "hle.h"

bool hle_boot(char* msg, size_t size) { (void)msg; (void)size; return false; }
void hle_sub_reset() {}
int hle_main_trap(m68k_cpu*) { return 1; }
int hle_sub_trap(m68k_cpu*) { return 1; }
void cdbios(m68k_cpu*) {}
void bram_call(m68k_cpu*) {}
bool bram_load(const char*) { return false; }
bool bram_save(const char*) { return false; }
bool bram_dirty() { return false; }
void bram_touch() {}
uint8_t* bram_file(const uint8_t*, int*) { return nullptr; }
