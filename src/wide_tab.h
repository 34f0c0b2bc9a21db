// The widescreen site table: for each stage program the game loads into word RAM, the
// instruction words the widescreen hooks replace. The code reads the table only through
// wide_files/wide_nfiles and wide_sites/wide_nsites, so rows can be added (or a test can
// point these at a table of its own) without touching the patch code.
#pragma once
#include <cstdint>

// One patch site: nwords instruction words at word-RAM byte offset `offset` (the main CPU
// sees them at 0x200000 + offset), compared with and written as big-endian words.
struct wide_site {
    uint32_t offset;
    uint8_t nwords;      // 1 or 2; 0 = ignored
    uint8_t reserved;    // 0
    uint16_t old_words[2];  // the program's own words (second unused when nwords = 1)
    uint16_t new_words[2];  // the replacement words
    uint16_t reserved2;  // 0
};
static_assert(sizeof(wide_site) == 16, "a site row is 16 bytes");

// One stage program: its disc file name and its run of consecutive rows in wide_sites.
struct wide_file {
    const char* name;
    int32_t first;
    int32_t count;
};

// The seven kinds of site, by the trap word that replaces the game's instruction.
enum wide_kind : int {
    WIDE_LEFT_EDGE = 1,     // MOVEQ #-16,D5     -> A801
    WIDE_RIGHT_EDGE = 2,    // MOVE.W #320,D5    -> A802 NOP
    WIDE_COLUMNS = 3,       // MOVEQ #21,D6      -> A803
    WIDE_OBJ_X = 4,         // MOVE.W D3,D1      -> A804
    WIDE_OBJ_CMP = 5,       // CMPI.W #320,D1    -> A805 NOP
    WIDE_OBJ_LOAD = 6,      // MOVE.W 8(A0),D3   -> A806 NOP
    WIDE_LEVEL_START = 7,   // MOVEQ #0,D5       -> A807
};

// The row of a site of the given kind at offset.
wide_site wide_site_of(uint32_t offset, int kind);

// The table in use. Programs whose rows are not known have count 0 and are never patched.
extern const wide_file* wide_files;
extern int32_t wide_nfiles;
extern const wide_site* wide_sites;
extern int32_t wide_nsites;

// The shipped table; wide_tab_builtin() points the four variables above back at it.
void wide_tab_builtin();
