// Act-continue patch: a new game resumes at the act last reached. The resident main
// program's act calls become line-A traps that record progress in the game's own
// backup-RAM file before calling the act, and its round-start check becomes a trap that
// jumps to the recorded act.
#pragma once

struct m68k_cpu;

// Per frame: patch the resident program once it is in work RAM intact. True when it was
// patched by this call.
bool zones_frame();
// Main-CPU line-A words A900-A9FF (n = low byte): 1 when handled (n = 0 or 1).
int zones_trap(m68k_cpu* cpu, int n);
