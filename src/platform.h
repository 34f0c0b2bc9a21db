// The platform layer over SDL3 and the C library: the main window with its OpenGL 2.1
// context, the event pump, fullscreen and swap interval, the error box, directories,
// clocks, worker threads and the sound output stream.
#pragma once
#include <cstdint>

struct SDL_Thread;
struct SDL_AudioStream;

// Opens the main window and its OpenGL context, builds the presentation programs and
// starts gamepad support. False when the window, context or programs fail.
bool plat_open();
// Starts SDL's video subsystem (for the main window and the tool windows); false, with
// plat_display_error saying why, when there is no display.
bool plat_video_init();
// After a failed plat_open or plat_video_init: why no display could be opened (SDL's
// words), or null when the display was there and the window or OpenGL failed.
const char* plat_display_error();
// After a failed plat_open with a display: what failed (the window, which a missing OpenGL
// library keeps from opening, the context, or an OpenGL entry point); null otherwise.
const char* plat_open_error();
// Says on the standard error stream that no display could be opened, and why, and what
// runs without one.
void plat_tell_no_display();
// Closes the window and its context again (the program keeps them until exit; tests
// open and close several times).
void plat_close();
// Drains the SDL event queue: input first, then quit, resize, fullscreen keys, mouse.
void plat_events();
void plat_fullscreen(bool on);
void plat_vsync(int interval);
// Swaps the main window's buffers.
void video_present();
// How many times the main window's buffers were swapped (tests).
uint64_t plat_presents();
// True once after the main window was uncovered or changed size: what it showed must be
// drawn again even when nothing in the picture changed.
bool plat_take_exposed();

// Modal error box titled "Zelko CD"; the text goes to the standard error stream too, after
// "orvane: ". With plat_no_boxes set (test harnesses) there is no box and nothing waits for
// a person. While a box is open, SIGTERM and SIGINT end the program and the box with it.
void plat_error(const char* message);
// The same box with a choice of buttons (choices[0] is the Enter key's, the last one the
// Esc key's); returns the index chosen. Without a box (no display, plat_no_boxes, the box
// closed) the answer is the last choice.
int plat_ask(const char* message, const char* const* choices, int nchoices);
// Tests: answers plat_ask in place of a person (the message, the number of choices).
extern int (*plat_ask_hook)(const char* message, int nchoices);
extern uint8_t plat_no_boxes;

// One directory, mode 0755; -1 when it exists already or cannot be made.
int plat_mkdir(const char* path);
double plat_time();
uint32_t GetTickCount();
void Sleep(uint32_t ms);

// The main window's display refresh rate in frames per second; 60 when it is unknown.
double plat_refresh_rate();
// Frame pacing of the menu, which draws every pass whether or not the buffer swap waits
// for the display: sleeps until one refresh period has passed since the previous frame.
void plat_pace_frame();
// Sleeps until plat_time() reaches t; returns at once when it has.
void plat_sleep_until(double t);
// The pacing rule: given the time the next frame is due and now, returns how long to
// wait, and moves due one period past the later of the two.
double plat_pace_step(double* due, double now, double period);

// Worker threads, all named "preview".
typedef int (*plat_thread_fn)(void*);
SDL_Thread* plat_thread(plat_thread_fn fn);
void plat_join(SDL_Thread* thread);

// Drawable pixels per window coordinate of the main window.
float plat_dpi();

// Window size for a display whose usable height is usable_h (<= 0: unknown).
void plat_window_size(int usable_h, int* width, int* height);

// Sound output: a push-mode SDL audio stream, 48 kHz stereo 16-bit.
constexpr int SND_MAX_QUEUED = 8192;   // frames
// Opens the sound output here and now (the start-up); true when a stream is open.
bool snd_open();
// Starts an attempt to open the sound output on a worker thread, unless a stream is open
// or an attempt runs: a device that takes long to fail stalls no frame.
void snd_open_begin();
// -1 while an attempt runs; otherwise 1 when a stream is open, 0 when not. The stream an
// attempt opened is taken over here, on the calling (main) thread.
int snd_open_result();
// What one attempt runs: the SDL procedure below unless a test sets its own (null: back
// to the SDL procedure). It returns the opened, resumed stream, or null.
typedef SDL_AudioStream* (*snd_opener_fn)();
void snd_set_opener(snd_opener_fn fn);
// Every usable driver in turn; says "no sound" once per run when none opens. Safe on any
// thread while no stream is open.
SDL_AudioStream* snd_open_stream();
// Frames queued in the stream; 0 without one.
int snd_busy();
// Queues the frames unless the stream would then hold more than 8192 frames.
bool snd_put(const int16_t* frames, int count);
// Closes the stream and quits the audio subsystem (tests, device loss, exit), after
// waiting for an attempt still running.
void snd_close();
