// The BIOS emulation: boots a disc (boot-ROM image, sub kernel, IP and SP), answers the
// line-A traps of both CPUs (CD BIOS, boot-ROM services, patch traps) and keeps the
// game's backup-RAM files.
#pragma once
#include <cstddef>
#include <cstdint>

struct m68k_cpu;

bool hle_boot(char* msg, size_t size);
void hle_sub_reset();
int hle_main_trap(m68k_cpu* cpu);
int hle_sub_trap(m68k_cpu* cpu);
void cdbios(m68k_cpu* cpu);

// One backup-RAM file.
struct bram_entry {
    uint8_t name[11];
    uint8_t protect;      // non-zero = protected (32 meaningful bytes per block)
    uint16_t blocks;      // size in 64-byte blocks
    uint8_t data[8000];
};

constexpr int BRAM_MAX_FILES = 32;
constexpr int BRAM_BLOCKS = 125;

// The guest's backup-RAM call (trap 0xA103).
void bram_call(m68k_cpu* cpu);

// Where the program shows the one message about a backup-RAM file that cannot be read
// (it also goes to the standard error stream); none: the standard error stream only.
extern void (*bram_notice)(const char* text);
// Reads the backup RAM from a regular file; false with errno set when the file cannot be
// opened (ENOENT: there is none), or with errno 0 when it is no backup-RAM file.
bool bram_load(const char* path);
// Writes it whole (a temporary file renamed over path); false with errno set on failure,
// also when path is neither absent nor a regular file.
bool bram_save(const char* path);
bool bram_dirty();
void bram_touch();
// The named file's data and its meaningful size, or null (size untouched).
uint8_t* bram_file(const uint8_t* name, int* size);
