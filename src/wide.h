// Widescreen mode: recognises the stage program in word RAM and swaps its screen-edge
// instructions for line-A traps (restoring them when the mode is off), emulates those
// instructions with the edges moved outward, and every frame decides how wide the picture
// is and how the VDP and the graphics ASIC fill the extra columns.
#pragma once
#include <cstdint>

struct m68k_cpu;

// Extra columns a widened stage shows beside the console's 320.
constexpr int WIDE_EXTRA = 108;

// Widescreen requested (settings, menu previews, --wide); the next wide_check applies it.
void wide_enable(int on);
// A stage program is recognised in word RAM.
bool wide_stage();
// Forget the recognised program and the drive's program (after a state load; follow it
// with wide_check).
void wide_reset();
// As wide_reset, and the disc's program list is made again (the machine was built).
void wide_disc();
// Recognise the program in word RAM and patch or restore it to match wide_enable.
void wide_check();
// Per frame, before any line: extra columns and VDP/ASIC hooks for the running screen.
void wide_frame();
// The sub CPU returned word RAM to the main CPU in 2M mode: take the ASIC's side pixels.
void wide_wram_to_main();
// Main-CPU line-A words A800-A8FF (n = low byte): 1 when handled (n = 1-7).
int wide_trap(m68k_cpu* cpu, int n);
// Take the split of the extra columns at a level's start.
void level_drawn();

// Split target: extra columns to show left of the picture, 0-108, for camera position cam
// and the camera's left and right bounds.
int wide_target(int cam, int lb, int rb);

// The VDP hooks of the special screens (installed by wide_frame).
int pic_ext(int plane, int line, int column, int hscroll, int plane_row);
int title_remap(int plane, int column, int line, int* dy, int plane_row);
int menu_remap(int plane, int column, int line, int* dy, int plane_row);
void pic_dma(uint32_t vram_address, uint32_t source_address, uint32_t words);

// 32-bit FNV-1a digest of the title screen's plane-B rows 12-19 (1,024 VRAM bytes).
uint32_t wide_title_digest();

// A read-only view of the widescreen state, for the debugger and tests.
struct wide_status {
    int32_t cur;           // row of wide_files recognised in word RAM, -1 none
    uint8_t enabled;
    uint8_t patched;
    uint8_t drawn;
    uint8_t split_moving;
    int32_t lb_base;
    int32_t cam_last;
    int32_t l_shown;       // extra columns left of the picture; the right shows 108 - this
    int32_t nprogs;        // disc programs listed, -1 until listed
    int32_t prog;          // row of the disc program list last read by the drive, -1 none
    const char* prog_name; // its name, or null
    uint8_t pic_on;
    uint8_t pic_plane_a;
    int32_t pic_top;
    uint8_t pic_have[2];
    uint8_t title_known;
};
wide_status wide_get_status();
