// Translated against interpreted: boots the CPU-bound homebrew disc (translated at build
// time, see tests/CMakeLists.txt) and runs it for a number of frames, once with the
// translated code and once interpreter-only, printing both frame rates and their ratio;
// then the same for each CPU alone, without the rest of the machine, and the share of an
// interpreted frame that the two CPUs take (what the translation can speed up at most).
// The runs alternate over several rounds and the best of each is kept, so a busy host
// disturbs the figures less.
//
//   rc_bench [frames] [disc image] [rounds] [only]
//       default 3000 frames, the built test disc, 3 rounds; `only` = machine, main or sub
//       runs just that part once, translated (or interpreted with a fifth argument
//       `interp`), for a profiler or an instruction count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recomp.h"
#include "zcd.h"

namespace {

constexpr int64_t MAIN_CLOCKS_PER_FRAME = int64_t(ZCD_FRAME_MCLK / 7);
// Sub clocks per frame: 12.5 MHz against the 53.69 MHz master clock.
constexpr int64_t SUB_CLOCKS_PER_FRAME = int64_t(ZCD_FRAME_MCLK) * 12500000 / 53693175;

bool boot(const char* disc) {
    char err[512] = "";
    if (machine_start(disc, err, sizeof err)) return true;
    fprintf(stderr, "rc_bench: %s\n", err);
    return false;
}

// Frames per second of whole frames from a fresh boot; 0 when the disc does not start.
double run(const char* disc, int frames, bool translated, rc_stat* stats) {
    if (!boot(disc)) return 0;
    rc_on = translated ? 1 : 0;
    rc_stats[0] = rc_stats[1] = {};
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) zcd_run_frame();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    stats[0] = rc_stats[0];
    stats[1] = rc_stats[1];
    return frames / took.count();
}

// One CPU alone, in the scheduler's slices (40 clocks main, 64 sub), for as many clocks as
// the frames hold: what the translation changes, without the other devices' share.
double cpu_only(const char* disc, int frames, bool translated, bool sub) {
    if (!boot(disc)) return 0;
    for (int f = 0; f < 2; f++) zcd_run_frame();   // past the boot
    rc_on = translated ? 1 : 0;
    m68k_cpu* cpu = sub ? &scpu : &mcpu;
    const int32_t slice = sub ? 64 : 40;
    const int64_t clocks = frames * (sub ? SUB_CLOCKS_PER_FRAME : MAIN_CLOCKS_PER_FRAME);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < clocks;) {
        cpu->cycles = 0;
        m68k_exec(cpu, slice);
        done += cpu->cycles;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return frames / took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 3000;
    const char* disc = argc > 2 ? argv[2] : RC_DISC;
    const int rounds = argc > 3 ? atoi(argv[3]) : 3;
    const std::string only = argc > 4 ? argv[4] : "";
    if (frames <= 0 || rounds <= 0 || !(only.empty() || only == "machine" || only == "main" || only == "sub")) {
        fprintf(stderr, "usage: rc_bench [frames] [disc image] [rounds] [machine|main|sub]\n");
        return 2;
    }
    if (!only.empty()) {
        rc_stat s[2];
        const bool translated = !(argc > 5 && std::string(argv[5]) == "interp");
        const double fps = only == "machine" ? run(disc, frames, translated, s)
                                             : cpu_only(disc, frames, translated, only == "sub");
        printf("rc_bench: %s, %s: %.1f frames/s, %llu searches of the keys\n", only.c_str(),
               translated ? "translated" : "interpreted", fps, (unsigned long long)rc_searches);
        return fps > 0 ? 0 : 1;
    }
    if (rc_nentries == 0) fprintf(stderr, "rc_bench: this build holds no translated code\n");
    rc_stat t[2], i[2];
    double translated = 0, interpreted = 0, cpu_t[2] = {}, cpu_i[2] = {};
    for (int r = 0; r < rounds; r++) {
        translated = std::max(translated, run(disc, frames, true, t));
        interpreted = std::max(interpreted, run(disc, frames, false, i));
        for (int sub = 0; sub < 2; sub++) {
            cpu_t[sub] = std::max(cpu_t[sub], cpu_only(disc, frames, true, sub));
            cpu_i[sub] = std::max(cpu_i[sub], cpu_only(disc, frames, false, sub));
        }
    }
    if (translated <= 0 || interpreted <= 0) return 1;
    printf("rc_bench: %d frames of %s, best of %d rounds\n", frames, disc, rounds);
    printf("  translated:  %8.1f frames/s (main: %llu blocks, %llu interpreted; sub: %llu blocks, %llu interpreted)\n",
           translated, (unsigned long long)t[0].blocks_run, (unsigned long long)t[0].insns_interpreted,
           (unsigned long long)t[1].blocks_run, (unsigned long long)t[1].insns_interpreted);
    printf("  interpreted: %8.1f frames/s (main: %llu steps, sub: %llu steps)\n", interpreted,
           (unsigned long long)i[0].insns_interpreted, (unsigned long long)i[1].insns_interpreted);
    printf("  ratio: %.2f\n", translated / interpreted);
    for (int sub = 0; sub < 2; sub++)
        if (cpu_t[sub] > 0 && cpu_i[sub] > 0)
            printf("  %s CPU alone: translated %.1f, interpreted %.1f frames' worth/s, ratio %.2f\n",
                   sub ? "sub" : "main", cpu_t[sub], cpu_i[sub], cpu_t[sub] / cpu_i[sub]);
    // Time per frame: whole frame against the two CPUs alone; the rest is the devices'.
    if (cpu_i[0] > 0 && cpu_i[1] > 0 && cpu_t[0] > 0 && cpu_t[1] > 0) {
        const double frame_i = 1e3 / interpreted, frame_t = 1e3 / translated;
        const double cpus_i = 1e3 / cpu_i[0] + 1e3 / cpu_i[1], cpus_t = 1e3 / cpu_t[0] + 1e3 / cpu_t[1];
        printf("  ms per frame: interpreted %.3f (CPUs %.3f, rest %.3f), translated %.3f (CPUs %.3f, rest %.3f)\n",
               frame_i, cpus_i, frame_i - cpus_i, frame_t, cpus_t, frame_t - cpus_t);
        printf("  with the rest unchanged, the ratio is at most %.2f\n", frame_i / (frame_i - cpus_i));
    }
    return 0;
}
