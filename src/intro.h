// Remastered intro controller: while the CD drive streams the game's opening film
// (OPN.STM), a movie file supplied by the player is shown and heard in step with the
// drive; in a new game it can hold the emulation between the title program and the
// first round to play the whole movie. Main thread (intro_still: the intro-still thread).
#pragma once
#include <cstdint>

#include "vg.h"   // argb_pixel

// After every machine start: clears the flags and rescans the disc's root directory.
void intro_reset(bool newgame);
// After each emulated frame: true when the movie supplies this frame's sound (count
// frames written to out, at most capacity).
bool intro_step(int16_t* out, int* count, int capacity, double dt);
// Instead of the emulated frame while intro_holding: advances the movie and returns
// the frames of sound written; skip ends the hold once the movie has started.
int intro_hold_step(bool skip, int16_t* out, int capacity, double dt);
bool intro_holding();
bool intro_active();
// -1: no program read yet; 1: a round program; 0: another program.
int intro_stage();
// Draws the movie picture and its credit caption into the window rectangle.
void intro_draw(int x, int y, int w, int h);
// Looks for the movie file and the movie libraries again: when the menu opens.
void intro_look();
// Help text for the menu's Intro option, from the last look (the first call looks).
const char* intro_status();
// The still at 1.0 s of the movie file, scaled to width x height; false without a file.
bool intro_still(argb_pixel* out, int width, int height);
// After a save state is loaded: ends the hold and re-derives the last program read.
void intro_state_loaded();

// Tests: treat the presentation as able to draw movies (there is no window).
void intro_test_assume_video(bool on);
