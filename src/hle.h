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

constexpr int BRAM_MAX_FILES = 32;
constexpr int BRAM_BLOCKS = 125;        // shared by all files
constexpr int BRAM_BLOCK_BYTES = 64;    // stored per block, also for protected files

// One backup-RAM file.
struct bram_entry {
    uint8_t name[11];
    uint8_t protect;      // non-zero = protected (half of each block is meaningful)
    uint16_t blocks;      // size in BRAM_BLOCK_BYTES blocks
    uint8_t data[BRAM_BLOCKS * BRAM_BLOCK_BYTES];
};
static_assert(sizeof(bram_entry::data) == 8000);

// The meaningful bytes of a file of that many blocks.
constexpr int bram_data_size(int blocks, bool protect) {
    return blocks * (protect ? BRAM_BLOCK_BYTES / 2 : BRAM_BLOCK_BYTES);
}

// The guest's backup-RAM call (trap 0xA103).
void bram_call(m68k_cpu* cpu);

// Where the program shows the one message about a backup-RAM file that cannot be read
// (it also goes to the standard error stream); none: the standard error stream only.
extern void (*bram_notice)(const char* text);
// Reads the backup RAM from a regular file; false with errno set when the file cannot be
// opened (ENOENT: there is none) or fails part way (what was read before stays), or with
// errno 0 when it is no backup-RAM file.
bool bram_load(const char* path);
// Writes it whole (a temporary file renamed over path); false with errno saying why when
// it could not be written, also when path is neither absent nor a regular file. The saves
// then stay in memory and changed, so a later save tries again.
bool bram_save(const char* path);
bool bram_dirty();
void bram_touch();
// Counts every change to the files (guest writes, deletes, formats, bram_touch).
uint32_t bram_change_count();
// The named file's data and its meaningful size, or null (size untouched).
uint8_t* bram_file(const uint8_t* name, int* size);
