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
#include <string>

#include "audio.h"
#include "busy_scene.h"
#include "asic_scene.h"
#include "cdc.h"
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

void fm_reg(int port, uint8_t reg, uint8_t value) {
    fm_chip_write(2 * port, reg);
    fm_chip_write(2 * port + 1, value);
}

// Every sound source busy on top of the busy loops: six FM channels, three PSG tones
// and noise, eight looping PCM channels, the disc's audio track, both mixes.
void sound_busy() {
    for (int port = 0; port < 2; port++)
        for (uint8_t ch = 0; ch < 3; ch++) {
            for (uint8_t op : {0, 4, 8, 12}) {
                fm_reg(port, 0x30 + op + ch, uint8_t(1 + op / 4));
                fm_reg(port, 0x40 + op + ch, 0x18);
                fm_reg(port, 0x50 + op + ch, 0x1F);
                fm_reg(port, 0x80 + op + ch, 0x2F);
            }
            fm_reg(port, 0xB0 + ch, 0x32);
            fm_reg(port, 0xB4 + ch, 0xC0);
            fm_reg(port, 0xA4 + ch, uint8_t(0x20 + ch));
            fm_reg(port, 0xA0 + ch, uint8_t(0x69 + 40 * ch));
            fm_reg(0, 0x28, uint8_t(0xF0 | port << 2 | ch));
        }
    for (int ch = 0; ch < 3; ch++) {
        psg_write(uint8_t(0x80 | ch << 5 | 7));
        psg_write(uint8_t(10 + 6 * ch));
        psg_write(uint8_t(0x90 | ch << 5 | 2));
    }
    psg_write(0xE4);
    psg_write(0xF4);
    pcm_write(7, 0x00);
    for (int i = 0; i < 4095; i++) pcm_write(0x1000 | i, uint8_t((i * 7) & 0x7F) | (i & 0x100 ? 0x80 : 0));
    pcm_write(0x1000 | 4095, 0xFF);
    for (int ch = 0; ch < 8; ch++) {
        const uint8_t regs[] = {0xC0, 0x7A, uint8_t(0x40 * ch), 0x06, 0x00, 0x01, 0x00};
        pcm_write(7, uint8_t(0x40 | ch));
        for (int r = 0; r < 7; r++) pcm_write(uint32_t(r), regs[r]);
    }
    pcm_write(8, 0x00);
    pcm_write(7, 0xC0);
    audio_cdda_fader(0x4000);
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
    std::string disc = given_disc ? given_disc : make_disc(c.ip, c.sp);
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
