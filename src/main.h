// The program's command line, the headless frame runner and the two file formats it
// writes (32-bit top-down BMP, 48 kHz stereo WAV). main.cpp holds only the entry point;
// everything here lives in main_run.cpp inside the core library, so the tests and the
// main loop link the same code.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zcd.h"   // argb_pixel

constexpr int MAIN_MAX_SHOTS = 256;
constexpr int MAIN_MAX_SCRIPT = 4096;
constexpr int MAIN_BMP_HEADER = 54;
constexpr int MAIN_WAV_HEADER = 44;

// One line of the headless input script.
struct script_entry {
    int32_t frame;      // frame at which the entry applies
    uint16_t pad;       // pad_word of port 1 (pad entries)
    uint8_t is_write;   // 1 = memory poke, 0 = pad entry
    int32_t address;    // main-CPU address of a poke
    uint8_t value;      // byte written by a poke
};

// The script table, filled in file order by every --script option.
extern script_entry script[MAIN_MAX_SCRIPT];
extern int nscript;

// Where the command line leads once it has been read.
enum class main_road : uint8_t {
    help,          // --help or -h: print the usage, exit 0
    bad_option,    // a usage error (unknown option, missing or bad value, second disc):
                   // the problem and the usage on the error stream, exit 2
    version,       // --version: print the product line, exit 0
    rc_info,       // --rc-info: translated-code figures
    movie_check,   // --movie-check: are the movie libraries there
    apptest,       // --apptest: scripted game test of the main loop
    headless,      // --frames N with N >= 0
    play,          // a disc path: the interactive program
    home,          // nothing else: data folder, installer, disc wizard, then play
};

// Everything the command line says, read left to right. Options with side effects at
// the moment they are read (--script, --debug, --wide, --interp, --rcstats) are recorded
// here in order and carried out by main_apply; the hash logs are the headless run's.
struct main_options {
    main_road road = main_road::home;
    int32_t frames = -1;                 // -1 = no headless run
    int32_t shots[MAIN_MAX_SHOTS] = {};
    int nshots = 0;
    std::string shot_prefix = "shot";
    std::string wav_path, dump_prefix, state_path, bram_path, savestate_path, cov_path;
    std::string disc_path;
    std::string bad_option;              // the argument at fault (road bad_option)
    std::string problem;                 // what is wrong with it, in words
    bool has_wav = false, has_dump = false, has_state = false, has_bram = false;
    bool has_savestate = false, has_cov = false, has_disc = false;
    bool has_uitest = false, has_apptest = false;
    std::string uitest_prefix, apptest_prefix;
    std::vector<std::string> scripts;    // --script files in the order given
    std::vector<std::string> hashlogs;   // --hashlog files in the order given; the last one counts
    bool debug = false, wide = false, interp = false, rcstats = false;
};

// The usage text: the two forms (window, headless) and every option, one line each.
std::string main_usage();
// Reads the arguments (argv[1..argc-1]) without touching anything outside the result.
// Numbers are whole decimal numbers from 0 to INT32_MAX, nothing else; a value option
// needs its value; an argument starting with '-' is an option (or -psn..., ignored);
// one disc path at most; a headless run's shots must name frames it runs.
main_options main_parse(int argc, const char* const* argv);
// Appends the comma-separated frame numbers of text to the shot list (an empty text adds
// none). False, and nothing added, when the list is not of that form, or when the shot list
// would then hold more than 256 frames (o->problem then says so).
bool main_add_shots(main_options* o, const char* text);

// main_script_read and main_script_load: the script table cannot take all its entries.
constexpr int MAIN_SCRIPT_FULL = -2;
// Appends the lines of an open input script to the script table; returns entries added, or
// MAIN_SCRIPT_FULL when the table is full before the script ends.
int main_script_read(FILE* f);
// Opens and reads one script file; -1 (errno set) when it is no regular file that opens
// and reads to its end (the entries read before a read error stay in the table), or
// MAIN_SCRIPT_FULL.
int main_script_load(const char* path);
// The pad_word in force at frame f: that of the last pad entry (in table order) whose
// frame is at most f, 0 before the first.
uint16_t main_script_pad(int32_t f);

// FNV-1a 32 over work RAM then PRG-RAM, as the hash log writes it.
uint32_t main_machine_hash();

// The 54-byte BMP header and the pixels as little-endian words, rows top to bottom.
bool bmp32_write(FILE* f, const argb_pixel* pixels, int width, int height);
// Writes a 32-bit top-down BMP whole (a temporary file renamed over path); false with
// errno set when it could not, also when path is neither absent nor a regular file.
bool write_bmp32(const char* path, const argb_pixel* pixels, int width, int height);
// The 44-byte header of a 48 kHz stereo 16-bit WAV holding data_bytes of samples.
void wav_header(uint8_t out[MAIN_WAV_HEADER], uint32_t data_bytes);
// Appends n interleaved stereo frames as little-endian 16-bit samples.
bool wav_append(FILE* f, const int16_t* frames, int n);

// Carries out the recorded side effects of the options (script files, debug,
// widescreen, interpreter-only, statistics). 0 to go on; otherwise the exit status, said on
// the error stream: 1 when a script cannot be read, 2 (a usage error) when the scripts hold
// more entries than the table takes.
int main_apply(const main_options& o);
// Runs the headless frame runner; returns the exit status.
int main_headless(const main_options& o);
// The whole program: parse, apply, take the road. Returns the exit status.
int main_entry(int argc, const char* const* argv);
