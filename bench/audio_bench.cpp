// Sound path speed: every source busy (six FM channels, three PSG tones and noise,
// eight PCM channels, the CD-DA stream) and both mixes on, caught up after every
// main-CPU slice of 286 master clocks as the scheduler does. Prints time per frame.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio.h"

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
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    audio_init();
    audio_lowpass = 1;
    audio_dual = 1;
    busy_sources();
    int16_t buf[2 * 2048];
    uint64_t t = 0, out = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        const uint64_t end = t + kFrameClocks;
        while (t < end) {
            t = t + kSlice < end ? t + kSlice : end;
            audio_run_until(t);
        }
        for (int n; (n = audio_fetch(buf, 2048)) > 0;) out += n;
        while (audio_fetch_alt(buf, 2048) > 0) {}
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("audio: %d frames, %llu output frames, %.3f ms per emulated frame (%.1f%% of real time)\n",
                frames, static_cast<unsigned long long>(out), secs * 1000 / frames,
                secs / (frames * 0.01668815450008311) * 100);
    return 0;
}
