// Frame benchmark: boots a homebrew disc and runs whole frames, printing frames per
// second and the multiple of real time. Each case below sets the machine up its own
// way; add a case to measure another device under load.
//
//   zcd_bench [frames] [disc image]     (default 3000 frames, a generated disc)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "busy_scene.h"
#include "zcd.h"

namespace {

constexpr double FRAMES_PER_SECOND = 53693175.0 / (3420.0 * 262.0);   // 59.92

// Builds the benchmark disc with mkdisc (no shell); returns its path or "".
std::string make_disc(const char* ip, const char* sp) {
    char dir[] = "/tmp/zcd_bench.XXXXXX";
    if (!mkdtemp(dir)) return "";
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

// The renderer's busy scene on every active line.
void vdp_scene() { busy_scene::build(); }

// Both CPUs in busy loops of ordinary instructions: the decoders and the per-slice path
// (the display stays off: each line is only filled with the backdrop). Then the same with
// the renderer drawing a busy scene.
const bench_case CASES[] = {
    {"busy loops", "bench_busy_ip", "bench_busy_sp", nullptr},
    {"busy+render", "bench_busy_ip", "bench_busy_sp", vdp_scene},
};

bool run_case(const bench_case& c, int frames, const char* given_disc) {
    std::string disc = given_disc ? given_disc : make_disc(c.ip, c.sp);
    if (disc.empty()) {
        fprintf(stderr, "zcd_bench: can't make the benchmark disc\n");
        return false;
    }
    char err[512] = "";
    if (!machine_start(disc.c_str(), err, sizeof err)) {
        fprintf(stderr, "zcd_bench: %s: %s\n", disc.c_str(), err);
        return false;
    }
    if (c.setup) c.setup();
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) zcd_run_frame();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double fps = frames / seconds;
    printf("%-12s %d frames in %.3f s: %.1f frames/s, %.2fx real time\n", c.name, frames, seconds, fps,
           fps / FRAMES_PER_SECOND);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 3000;
    const char* disc = argc > 2 ? argv[2] : nullptr;
    if (frames <= 0) frames = 3000;
    bool ok = true;
    for (const bench_case& c : CASES) ok = run_case(c, frames, disc) && ok;
    return ok ? 0 : 1;
}
