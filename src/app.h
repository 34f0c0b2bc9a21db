// The interactive program: the main loop with menu and game modes, frame pacing, hot
// keys, state slots, screenshots, backup-RAM autosave, the sound output path and the
// built-in test harnesses (--apptest, --uitest).
#pragma once
#include <cstdint>
#include <string>

// Quit request: the loop ends at the end of the pass in which it is set.
extern uint8_t app_quit;

// Test harness settings, set by the command line.
extern std::string uitest_prefix;    // empty: no menu test
extern std::string apptest_prefix;   // empty: no game test
extern std::string apptest_state;    // state loaded at the game test's start (may be empty)
extern int32_t apptest_frames;
extern int apptest_nshots;
extern int32_t apptest_shots[256];

// The interactive program on a disc image: 0 after a normal quit, 1 without a window.
int app_run(const char* disc_path);
// Advances the game by one frame period.
void run_frame(bool with_audio);
void app_toggle_fullscreen();

// ---- sound output path ----
constexpr int APP_RING_FRAMES = 16384;
constexpr int APP_TARGET_QUEUE = 3072;
// The output stage's resampler: a windowed sinc over 2 * APP_DRC_HALF input frames,
// lagging APP_DRC_DELAY frames behind its input; it keeps the last APP_DRC_HIST frames
// of each block for the next.
constexpr int APP_DRC_HALF = 16;
constexpr int APP_DRC_DELAY = APP_DRC_HALF;
constexpr int APP_DRC_HIST = 2 * APP_DRC_HALF - 1;
// Resamples a block with the current rate step, applies the volume, appends to the ring.
void audio_ring_add(const int16_t* frames, int n);
// Pushes 1024-frame chunks from the ring to the device (empties it without one).
void audio_submit();
// Empties the mixer's main output ring.
void audio_drain();
void audio_play_clip(const int16_t* frames, int n);
void audio_stop_clip();
const int16_t* preview_clip(int flag);
// Frames waiting in the ring.
int audio_ring_frames();
// Rate control: one update of the smoothed fill from the frames queued; returns the step.
double audio_rate_update(int queued);
// A game (re)starts: its first second of sound is held at the target queue.
void audio_game_start();
// The sound steps after a game frame's blocks went through audio_ring_add: the start-up
// settling, the push to the device (or emptying the ring without one), the rate update.
void audio_frame_end();
// Test access to the resampler and ring state.
struct audio_path_state {
    double step, pos, fill;
    int16_t hist[APP_DRC_HIST][2];   // oldest first
    int ring_n;
};
audio_path_state audio_path_get();
void audio_path_set(const audio_path_state& s);
const int16_t* audio_ring_data();
// Whether a sound device counts as open (the main loop sets it; tests too).
void app_set_sound_open(bool open);

// ---- frame pacing, as pure rules ----
constexpr double APP_FRAME_PERIOD = 3420.0 * 262.0 / 53693175.0;
// Display multiple X (1..4) for display-locked pacing, or 0 when the wall clock rules.
int app_lock_multiple(bool vsync, int refresh_n, double refresh);
// Wall clock: frames to run this pass; advances *acc (emulated time since the base) and
// drops a backlog over 0.25 s.
int app_pace_wall(double elapsed, double* acc, int max_frames = 4);
// Display lock: one pass; *counter counts presents. queued < 0 means no sound device.
int app_pace_locked(int x, int* counter, int queued);
// Smoothed display interval update; returns true when the interval counted.
bool app_refresh_update(double interval, double* refresh, int* refresh_n);
// Whether a buffer swap waits for the display, judged from the time between two swaps back
// to back and the display's refresh period: a swap that waits returns on the display's
// beat, a whole number of periods after the last, however long the drawing and the swap
// take. *off_beat (0 at first) counts swaps off the beat up and on it down; false, once
// too many came off it, means the swap does not wait.
bool app_swap_judge(double interval, double period, int* off_beat);
// The loop's clock and sleep (null: the platform's): tests drive the loop on their own.
void app_set_clock(double (*now)(), void (*sleep_until)(double));

// ---- hot keys ----
// Edge detection: true on the first pass the key is held.
bool app_edge(bool held, uint8_t* latch);
// Current save-state slot 0..9.
int app_slot();
void app_set_slot(int slot);
// The hot-key actions on their own (also driven by the tests).
void app_key_save_state();
void app_key_load_state();
void app_key_next_slot();
// F12: a screenshot, and a message that says where it went or why it could not be written.
void app_key_screenshot();
// Writes game_picture to "screenshots/zelko_<date>.bmp" ("_2", "_3" ... added for more
// shots in the same second); returns the path, or empty, with errno saying why, when it
// could not be written.
std::string app_screenshot();

// ---- game-mode rules ----
// The pad word the console gets: released from an intro-movie hold until every console
// button is up, so that the key that skipped the movie never reaches the game.
uint16_t app_console_pad(uint16_t word);
// Whether Start opens the pause menu: in a round, or, when the stage is unknown (as after
// loading a state), while a stage program is recognised; never while the intro movie
// holds the game (Start then skips the movie).
bool app_start_opens_menu();
// Backup RAM at a machine start: after a game its changed saves are written, then the
// file is loaded; saves that could not be written stay in memory instead.
void app_bram_for_start(bool after_game);
// A save point (entering the menu, a restart, the periodic autosave): the game's changed
// saves are written to "backup_ram.bin". A write that fails says so on the screen and the
// standard error stream with the reason, and the saves stay in memory. The periodic one
// tries again only once the game has changed its saves since; the others always do.
// True when nothing is left unwritten.
bool app_bram_save_point(bool periodic);
// At quit (and before an update's new copy starts): the settings and, after a game, its
// saves are written. While some cannot be, a box names them with the reason and offers to
// try again (after the player has freed space) or to quit. True when all were written.
bool app_quit_saves(bool game);
// The end of the interactive program: closes the window and the sound, runs the quit's
// save point, then starts an applied update's new copy, only when the files were written.
// The exit status: 0, or 1 when files were left unwritten.
int app_end(bool game);
// Writes the settings to "orvane.ini"; a failure says so on the screen and the standard
// error stream, except for a file that could not be read, which is said once.
bool app_save_settings();
// Tests: one game-mode pass of the loop on the running machine (fresh: as just after a
// game start, with no display measured yet); the frames it ran, or -1 when it left for
// the menu.
int app_test_game_pass(bool fresh);
// The same, after the loop's sound device retry, as every pass of the loop does it.
int app_test_loop_pass(bool fresh);
