// Sound path speed, caught up after every main-CPU slice of 286 master clocks as the
// scheduler does (with the CD drive run alongside), both mixes on. Two cases: every
// source busy (six FM channels, three PSG tones and noise, eight PCM channels, a CD-DA
// track playing), and every source silent (chips reset, drive idle). Prints time per
// emulated frame.
//
//   audio_bench [frames] [busy|silent]     (default 600 frames, both cases)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio.h"
#include "cdc.h"
#include "disc.h"
#include "sound_scene.h"

namespace {

constexpr uint64_t kFrameClocks = 3420 * 262;
constexpr uint64_t kSlice = 286;

void busy_sources() {
    sound_scene::build();
    cd_play(2, 1);
}

// A disc with a generated audio track, made with mkdisc (no shell); returns the sheet.
std::string make_disc() {
    char dir[] = "/tmp/audio_bench.XXXXXX";
    if (!mkdtemp(dir)) return "";
    const std::string base = std::string(dir) + "/bench";
    const std::string ip = std::string(GUEST_DIR) + "/bench_busy_ip.bin";
    const std::string sp = std::string(GUEST_DIR) + "/bench_busy_sp.bin";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(MKDISC_PATH, MKDISC_PATH, "--out", base.c_str(), "--format", "cue2352", "--ip", ip.c_str(), "--sp",
              sp.c_str(), "--audio", "gen:300", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return base + ".cue";
}

// Runs the sound for the given frames; returns milliseconds per emulated frame.
double run(int frames, bool busy, uint64_t* out) {
    cdc_init();
    audio_init();
    audio_lowpass = 1;
    audio_dual = 1;
    if (busy) busy_sources();
    int16_t buf[2 * 2048];
    uint64_t t = 0, sub = 0;
    *out = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        const uint64_t end = t + kFrameClocks;
        while (t < end) {
            t = t + kSlice < end ? t + kSlice : end;
            const uint64_t sub_now = t / 53693175 * 12500000 + t % 53693175 * 12500000 / 53693175;
            cdc_run(static_cast<int32_t>(sub_now - sub));
            sub = sub_now;
            audio_run_until(t);
        }
        for (int n; (n = audio_fetch(buf, 2048)) > 0;) *out += static_cast<uint64_t>(n);
        while (audio_fetch_alt(buf, 2048) > 0) {}
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return secs * 1000 / frames;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string disc = make_disc();
    char err[512] = "";
    if (disc.empty() || !disc_open(disc.c_str(), err, sizeof err)) {
        std::fprintf(stderr, "audio_bench: can't make or open the benchmark disc %s\n", err);
        return 1;
    }
    const std::string only = argc > 2 ? argv[2] : "";
    for (bool busy : {true, false}) {
        if (!only.empty() && only != (busy ? "busy" : "silent")) continue;
        uint64_t out = 0;
        const double ms = run(frames, busy, &out);
        std::printf("audio %-6s %d frames, %llu output frames, %.3f ms per emulated frame (%.1f%% of real time)\n",
                    busy ? "busy:" : "silent:", frames, static_cast<unsigned long long>(out), ms,
                    ms / 16.68815450008311 * 100);
    }
    disc_close();
    return 0;
}
