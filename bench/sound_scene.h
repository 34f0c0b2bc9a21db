// Every sound source busy, set up through the chips' registers: six FM channels (port 1
// on the left only) with both FM timers running, three PSG tones and noise, eight looping
// PCM channels at different pitches, and the CD-DA fader at full. The sound benchmarks
// and the sound golden test play it.
#pragma once
#include <cstdint>

#include "audio.h"

namespace sound_scene {

inline void fm_reg(int port, uint8_t reg, uint8_t value) {
    fm_chip_write(2 * port, reg);
    fm_chip_write(2 * port + 1, value);
}

inline void build() {
    for (int port = 0; port < 2; port++)
        for (uint8_t ch = 0; ch < 3; ch++) {
            for (uint8_t op : {0, 4, 8, 12}) {
                fm_reg(port, 0x30 + op + ch, uint8_t(1 + op / 4));
                fm_reg(port, 0x40 + op + ch, 0x18);
                fm_reg(port, 0x50 + op + ch, 0x1F);
                fm_reg(port, 0x80 + op + ch, 0x2F);
            }
            fm_reg(port, 0xB0 + ch, 0x32);
            fm_reg(port, 0xB4 + ch, port ? 0x80 : 0xC0);
            fm_reg(port, 0xA4 + ch, uint8_t(0x20 + ch));
            fm_reg(port, 0xA0 + ch, uint8_t(0x69 + 40 * ch));
            fm_reg(0, 0x28, uint8_t(0xF0 | port << 2 | ch));
        }
    fm_reg(0, 0x24, 0x80);
    fm_reg(0, 0x25, 0x01);
    fm_reg(0, 0x26, 0xC0);
    fm_reg(0, 0x27, 0x3F);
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
        const uint8_t regs[] = {0xC0, uint8_t(0x7A + ch), uint8_t(0x40 * ch), 0x06, 0x00, 0x01, 0x00};
        pcm_write(7, uint8_t(0x40 | ch));
        for (int r = 0; r < 7; r++) pcm_write(uint32_t(r), regs[r]);
    }
    pcm_write(8, 0x00);
    pcm_write(7, 0xC0);
    audio_cdda_fader(0x4000);
}

}  // namespace sound_scene
