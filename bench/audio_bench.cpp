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

namespace {

constexpr uint64_t kFrameClocks = 3420 * 262;
constexpr uint64_t kSlice = 286;

void fm_reg(int port, uint8_t reg, uint8_t value) {
    fm_chip_write(2 * port, reg);
    fm_chip_write(2 * port + 1, value);
}

void busy_sources() {
    for (int port = 0; port < 2; port++) {
        for (uint8_t ch = 0; ch < 3; ch++) {
            for (uint8_t op : {0, 4, 8, 12}) {
                fm_reg(port, 0x30 + op + ch, 0x01 + op / 4);
                fm_reg(port, 0x40 + op + ch, 0x18);
                fm_reg(port, 0x50 + op + ch, 0x1F);
                fm_reg(port, 0x60 + op + ch, 0x05);
                fm_reg(port, 0x80 + op + ch, 0x2F);
            }
            fm_reg(port, 0xB0 + ch, 0x32);
            fm_reg(port, 0xB4 + ch, 0xC0);
            fm_reg(port, 0xA4 + ch, static_cast<uint8_t>(0x20 + ch));
            fm_reg(port, 0xA0 + ch, static_cast<uint8_t>(0x69 + 40 * ch));
            fm_reg(0, 0x28, static_cast<uint8_t>(0xF0 | (port << 2) | ch));
        }
    }
    for (int ch = 0; ch < 3; ch++) {
        const int period = 150 + 97 * ch;
        psg_write(static_cast<uint8_t>(0x80 | ch << 5 | (period & 15)));
        psg_write(static_cast<uint8_t>(period >> 4));
        psg_write(static_cast<uint8_t>(0x90 | ch << 5 | 2));
    }
    psg_write(0xE4);
    psg_write(0xF4);
    pcm_write(7, 0x00);
    for (int i = 0; i < 4095; i++) pcm_write(0x1000 | i, static_cast<uint8_t>((i * 7) & 0x7F) | (i & 0x100 ? 0x80 : 0));
    pcm_write(0x1000 | 4095, 0xFF);
    for (int ch = 0; ch < 8; ch++) {
        pcm_write(7, static_cast<uint8_t>(0x40 | ch));
        pcm_write(0, 0xC0);
        pcm_write(1, 0x7A);
        pcm_write(2, static_cast<uint8_t>(0x40 * ch));
        pcm_write(3, 0x06);
        pcm_write(4, 0x00);
        pcm_write(5, 0x01);
        pcm_write(6, 0x00);
    }
    pcm_write(8, 0x00);
    pcm_write(7, 0xC0);
    audio_cdda_fader(0x4000);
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
