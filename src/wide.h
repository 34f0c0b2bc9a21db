// Widescreen stage patching: the hooks the machine calls. Nothing is patched yet.
#pragma once

struct m68k_cpu;

// 1 = widescreen allowed (settings, menu previews, --wide); the stand-in only keeps it.
void wide_enable(int on);
void wide_disc();
// After a save-state load: forget the recognised program (wide_check finds it again).
void wide_reset();
void wide_check();
void wide_frame();
void wide_wram_to_main();
int wide_trap(m68k_cpu* cpu, int n);
