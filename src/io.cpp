// I/O chip: version register, three ports, and the pads on ports 1 and 2 with the
// 3-button protocol and the TH-pulse-counting 6-button protocol.
#include "io.h"

#include "zcd.h"

uint8_t io_six_button = 0;

namespace {

uint16_t pads[2];     // current pad_word per port
uint16_t unread[2];   // presses not yet seen in both TH halves
uint8_t halves[2];    // bit 0 TH high read, bit 1 TH low read, since the last new press

constexpr uint64_t PHASE_TIMEOUT = 80000;   // master clocks (about 1.49 ms)

// Even and odd byte addresses select the same register: 0xA10002 and 0xA10003 both give 1.
inline int reg_of(uint32_t address) { return int((address >> 1) & 0xF); }

void track_th(int p) {
    if (!io_six_button) return;
    // While TH is an input its level counts as high, whatever the data latch holds, so a write to
    // the control register can make an edge too.
    uint8_t th = (zcd.io_ctrl[p] & 0x40) ? (zcd.io_data[p] >> 6) & 1 : 1;
    if (th == zcd.th_level[p]) return;
    uint64_t now = zcd_now();
    if (now - zcd.th_time[p] > PHASE_TIMEOUT) {
        zcd.pad_phase[p] = th ? 0 : 1;
    } else if (!th) {
        // Falling edges are counted and rising ones keep the count, so both halves of a pulse
        // share a phase. The fifth pulse wraps to 1.
        zcd.pad_phase[p] = zcd.pad_phase[p] >= 4 ? 1 : uint8_t(zcd.pad_phase[p] + 1);
    }
    zcd.th_level[p] = th;
    zcd.th_time[p] = now;
}

inline uint8_t pressed(uint16_t e, uint16_t bit) { return (e & bit) ? 0 : 1; }   // active low

uint8_t pad_read(int p) {
    uint16_t e = pads[p] | unread[p];
    bool th_high = !(zcd.io_ctrl[p] & 0x40) || (zcd.io_data[p] & 0x40);
    if (unread[p]) {
        halves[p] |= th_high ? 1 : 2;
        // A tap released before the game polls stays in the reads until both halves have been
        // read, since each half shows different buttons.
        if (halves[p] == 3) unread[p] = 0;
    }
    uint8_t phase = 0;
    if (io_six_button) {
        if (zcd_now() - zcd.th_time[p] > PHASE_TIMEOUT) zcd.pad_phase[p] = 0;
        phase = zcd.pad_phase[p];
    }
    uint8_t v;
    if (th_high) {
        v = uint8_t(0x40 | pressed(e, PAD_C) << 5 | pressed(e, PAD_B) << 4);
        if (phase == 3)
            v |= uint8_t(pressed(e, PAD_MODE) << 3 | pressed(e, PAD_X) << 2 | pressed(e, PAD_Y) << 1 | pressed(e, PAD_Z));
        else
            v |= uint8_t(pressed(e, PAD_RIGHT) << 3 | pressed(e, PAD_LEFT) << 2 | pressed(e, PAD_DOWN) << 1 |
                         pressed(e, PAD_UP));
    } else {
        v = uint8_t(pressed(e, PAD_START) << 5 | pressed(e, PAD_A) << 4);
        // Phase 3 with TH low leaves the direction bits at 0 and phase 4 sets them to 1; in phases
        // 1 and 2 they carry up and down.
        if (phase == 4) v |= 0x0F;
        else if (phase != 3) v |= uint8_t(pressed(e, PAD_DOWN) << 1 | pressed(e, PAD_UP));
    }
    uint8_t data = zcd.io_data[p], ctrl = zcd.io_ctrl[p];
    // Output bits read back the latch and input bits the pad. With ctrl and data 0x40 and no
    // button pressed, 0x40 | 0x3F gives 0x7F.
    return uint8_t((data & 0x80) | (((data & ctrl) | (v & ~ctrl)) & 0x7F));
}

}  // namespace

uint8_t io_read(uint32_t address) {
    switch (reg_of(address)) {
    case 0: return 0x01;
    case 1: return pad_read(0);
    case 2: return pad_read(1);
    case 3: return zcd.io_data[2] | 0x7F;
    case 4: return zcd.io_ctrl[0];
    case 5: return zcd.io_ctrl[1];
    case 6: return zcd.io_ctrl[2];
    default: return 0;
    }
}

void io_write(uint32_t address, uint8_t value) {
    switch (reg_of(address)) {
    case 1: zcd.io_data[0] = value; track_th(0); break;
    case 2: zcd.io_data[1] = value; track_th(1); break;
    case 3: zcd.io_data[2] = value; break;
    case 4: zcd.io_ctrl[0] = value; track_th(0); break;
    case 5: zcd.io_ctrl[1] = value; track_th(1); break;
    case 6: zcd.io_ctrl[2] = value; break;
    default: break;
    }
}

void io_init() {
    for (int p = 0; p < 2; p++) {
        pads[p] = unread[p] = 0;
        halves[p] = 0;
        // Matches the zeroed control register below, which makes TH an input and so high.
        zcd.th_level[p] = 1;
        zcd.pad_phase[p] = 0;
        zcd.th_time[p] = 0;
    }
    for (int p = 0; p < 3; p++) zcd.io_data[p] = zcd.io_ctrl[p] = 0;
}

void io_set_pad(int port, uint16_t pad_word) {
    if (port != 0 && port != 1) return;
    uint16_t newly = pad_word & uint16_t(~pads[port]);
    if (newly) {
        unread[port] |= newly;
        // A new press needs both halves again, which also holds older unread presses longer.
        halves[port] = 0;
    }
    pads[port] = pad_word;
}
