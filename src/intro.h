// Remastered intro controller. Stand-in until it lands: never active, never holds.
#pragma once
#include <cstdint>

void intro_reset(bool newgame);
bool intro_step(int16_t* out, int* count, int capacity, double dt);
int intro_hold_step(bool skip, int16_t* out, int capacity, double dt);
bool intro_holding();
bool intro_active();
int intro_stage();
void intro_draw(int x, int y, int w, int h);
