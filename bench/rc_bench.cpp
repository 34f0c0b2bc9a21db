// Translated against interpreted: boots the CPU-bound homebrew disc (translated at build
// time, see tests/CMakeLists.txt) and runs it for a number of frames twice, once with the
// translated code and once interpreter-only, printing both frame rates and their ratio;
// then the same for the main CPU alone, without the rest of the machine.
//
//   rc_bench [frames] [disc image]     (default 3000 frames, the built test disc)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "recomp.h"
#include "zcd.h"

namespace {

// Frames per second of one run from a fresh boot; 0 when the disc does not start.
double run(const char* disc, int frames, bool translated, rc_stat* stats) {
    char err[512] = "";
    if (!machine_start(disc, err, sizeof err)) {
        fprintf(stderr, "rc_bench: %s\n", err);
        return 0;
    }
    rc_on = translated ? 1 : 0;
    rc_stats[0] = rc_stats[1] = {};
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) zcd_run_frame();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    stats[0] = rc_stats[0];
    stats[1] = rc_stats[1];
    return frames / took.count();
}

// The main CPU alone, in the scheduler's 40-clock slices, for as many clocks as the
// frames hold: what the translation changes, without the other devices' share.
double cpu_only(const char* disc, int frames, bool translated) {
    char err[512] = "";
    if (!machine_start(disc, err, sizeof err)) return 0;
    for (int f = 0; f < 2; f++) zcd_run_frame();   // past the boot
    rc_on = translated ? 1 : 0;
    const int64_t clocks = int64_t(frames) * int64_t(ZCD_FRAME_MCLK / 7);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < clocks;) {
        mcpu.cycles = 0;
        m68k_exec(&mcpu, 40);
        done += mcpu.cycles;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return frames / took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 3000;
    const char* disc = argc > 2 ? argv[2] : RC_DISC;
    if (frames <= 0) {
        fprintf(stderr, "usage: rc_bench [frames] [disc image]\n");
        return 2;
    }
    if (rc_nentries == 0) fprintf(stderr, "rc_bench: this build holds no translated code\n");
    rc_stat t[2], i[2];
    const double translated = run(disc, frames, true, t);
    const double interpreted = run(disc, frames, false, i);
    if (translated <= 0 || interpreted <= 0) return 1;
    printf("rc_bench: %d frames of %s\n", frames, disc);
    printf("  translated:  %8.1f frames/s (main: %llu blocks, %llu interpreted; sub: %llu blocks, %llu interpreted)\n",
           translated, (unsigned long long)t[0].blocks_run, (unsigned long long)t[0].insns_interpreted,
           (unsigned long long)t[1].blocks_run, (unsigned long long)t[1].insns_interpreted);
    printf("  interpreted: %8.1f frames/s (main: %llu steps, sub: %llu steps)\n", interpreted,
           (unsigned long long)i[0].insns_interpreted, (unsigned long long)i[1].insns_interpreted);
    printf("  ratio: %.2f\n", translated / interpreted);
    const double cpu_t = cpu_only(disc, frames, true), cpu_i = cpu_only(disc, frames, false);
    if (cpu_t > 0 && cpu_i > 0)
        printf("  main CPU alone: translated %.1f, interpreted %.1f frames' worth/s, ratio %.2f\n", cpu_t, cpu_i,
               cpu_t / cpu_i);
    return 0;
}
