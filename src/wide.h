// Widescreen stage patching: the hooks the machine calls. Nothing is patched yet.
#pragma once

struct m68k_cpu;

void wide_disc();
void wide_check();
void wide_frame();
void wide_wram_to_main();
int wide_trap(m68k_cpu* cpu, int n);
