// Frame benchmark: boots a homebrew disc and runs whole frames, printing frames per
// second and the multiple of real time. Each case below sets the machine up its own
// way; add a case to measure another device under load.
//
//   zcd_bench [frames] [disc image] [runs] [case]   (default 3000 frames, a generated disc,
//                                                   3 runs, every case; an empty disc argument
//                                                   also means generated)
//
// Each case runs from a fresh boot several times and reports its best run: on a shared
// machine the best run is the one least disturbed by other work.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio.h"
#include "busy_scene.h"
#include "asic_scene.h"
#include "cdc.h"
#include "sound_scene.h"
#include "zcd.h"

namespace {

constexpr double FRAMES_PER_SECOND = 53693175.0 / (3420.0 * 262.0);   // 59.92

// Builds the benchmark disc with mkdisc (no shell) in a new folder, named in *folder for
// the caller to remove; returns the disc's path or "".
std::string make_disc(const char* ip, const char* sp, std::string* folder) {
    char dir[] = "/tmp/zcd_bench.XXXXXX";
    if (!mkdtemp(dir)) return "";
    *folder = dir;
    std::string base = std::string(dir) + "/bench";
    std::string ip_path = std::string(GUEST_DIR) + "/" + ip + ".bin";
    std::string sp_path = std::string(GUEST_DIR) + "/" + sp + ".bin";
    pid_t pid = fork();
    if (pid == 0) {
        execl(MKDISC_PATH, MKDISC_PATH, "--out", base.c_str(), "--format", "cue2352", "--ip", ip_path.c_str(),
              "--sp", sp_path.c_str(), "--audio", "gen:300", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return base + ".cue";
}

struct bench_case {
    const char* name;
    const char* ip;
    const char* sp;
    void (*setup)();   // after the boot; may be null
};

// Every sound source busy on top of the busy loops, the disc's audio track playing, both
// mixes made.
void sound_busy() {
    sound_scene::build();
    cd_play(2, 1);
    audio_lowpass = 1;
    audio_dual = 1;
}

// The renderer's busy scene on every active line.
void vdp_scene() { busy_scene::build(); }

// Both CPUs in busy loops of ordinary instructions: the decoders and the per-slice path
// (the display stays off: each line is only filled with the backdrop). Then the same with
// the renderer drawing a busy scene.
const bench_case CASES[] = {
    {"busy loops", "bench_busy_ip", "bench_busy_sp", nullptr},
    // The main CPU as above; the sub CPU keeps the graphics ASIC rendering all the time.
    {"asic", "bench_busy_ip", "bench_asic_sp", asic_scene::build},
    {"busy+render", "bench_busy_ip", "bench_busy_sp", vdp_scene},
    {"sound busy", "bench_busy_ip", "bench_busy_sp", sound_busy},
};

// The seconds of one run of the case from a fresh boot, or a negative number.
double time_case(const bench_case& c, int frames, const std::string& disc) {
    char err[512] = "";
    if (!machine_start(disc.c_str(), err, sizeof err)) {
        fprintf(stderr, "zcd_bench: %s: %s\n", disc.c_str(), err);
        return -1;
    }
    if (c.setup) c.setup();
    auto start = std::chrono::steady_clock::now();
    int16_t sound[2 * 2048];
    for (int f = 0; f < frames; f++) {
        zcd_run_frame();
        while (audio_fetch(sound, 2048) > 0) {}   // as the shell drains it
        while (audio_fetch_alt(sound, 2048) > 0) {}
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run_case(const bench_case& c, int frames, const char* given_disc, int runs) {
    std::string folder;
    std::string disc = given_disc ? given_disc : make_disc(c.ip, c.sp, &folder);
    // The open image files stay readable after their names are gone.
    struct remove_folder {
        const std::string& path;
        ~remove_folder() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    } cleanup{folder};
    if (disc.empty()) {
        fprintf(stderr, "zcd_bench: can't make the benchmark disc\n");
        return false;
    }
    double seconds = -1;
    for (int r = 0; r < runs; r++) {
        double s = time_case(c, frames, disc);
        if (s < 0) return false;
        if (seconds < 0 || s < seconds) seconds = s;
    }
    double fps = frames / seconds;
    printf("%-12s %d frames in %.3f s (best of %d): %.1f frames/s, %.2fx real time\n", c.name, frames, seconds, runs,
           fps, fps / FRAMES_PER_SECOND);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 3000;
    const char* disc = argc > 2 && argv[2][0] ? argv[2] : nullptr;
    int runs = argc > 3 ? atoi(argv[3]) : 3;
    if (frames <= 0) frames = 3000;
    if (runs <= 0) runs = 3;
    const char* only = argc > 4 ? argv[4] : nullptr;   // one case by name, for profiling
    bool ok = true;
    for (const bench_case& c : CASES)
        if (!only || std::string(only) == c.name) ok = run_case(c, frames, disc, runs) && ok;
    return ok ? 0 : 1;
}
