// Act-continue patch: the hooks the machine calls. Nothing is patched yet.
#pragma once

struct m68k_cpu;

bool zones_frame();
int zones_trap(m68k_cpu* cpu, int n);
