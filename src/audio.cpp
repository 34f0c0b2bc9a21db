// Sound chips and sound timing: the PCM chip and the PSG, the CD-DA stream with its
// fader, and the catch-up that brings every source (FM included) to the current
// master-clock time before a register write can change it. Each source feeds its own
// resampler; the mixer turns one 48 kHz frame of each into the output rings. The
// sources are generated only when something needs their samples or their state, in
// stretches, which gives the very samples a source-by-source catch-up at every slice
// would.
#include "audio.h"

#include <algorithm>
#include <cstring>

#include "cdc.h"
#include "disc.h"
#include "resample.h"
#include "ser.h"
#include "z80.h"
#include "zcd.h"

namespace {

// ---- PCM chip ------------------------------------------------------------------

struct pcm_channel {
    uint8_t env;    // envelope (volume 0-255)
    uint8_t pan;    // low nibble left volume, high nibble right volume
    uint16_t step;  // address increment per sample, 11 fraction bits
    uint16_t loop;  // loop address in wave RAM
    uint8_t start;  // start address in units of 256 bytes
    uint8_t reserved;
    uint32_t addr;  // current address: wave-RAM byte address << 11 | fraction
};
static_assert(sizeof(pcm_channel) == 12);

struct pcm_chip {
    uint8_t wave[65536];
    uint8_t on;    // chip running
    uint8_t bank;  // 4 KB wave-RAM bank seen by the CPU and DMA
    uint8_t sel;   // channel addressed by registers 0-6
    uint8_t mask;  // bit n = 1: channel n off
    pcm_channel ch[8];
};
static_assert(sizeof(pcm_chip) == 65636);
static_assert(offsetof(pcm_chip, ch) == 65540);

// ---- PSG -----------------------------------------------------------------------

struct psg_chip {
    uint16_t period[3];  // tone periods (10 bits)
    uint16_t reserved;
    uint8_t vol[4];      // attenuation 0-15 of the tones and the noise; 15 = silent
    uint16_t count[3];   // tone down-counters
    uint16_t noise_count;
    uint8_t out[3];      // tone outputs (0 or 1)
    uint8_t noise_flip;  // noise clock flip-flop
    uint16_t lfsr;       // noise shift register, output = bit 0
    uint8_t latch;       // latched register 0-7
    uint8_t noise_ctrl;  // bits 0-1 rate, bit 2 white noise
};
static_assert(sizeof(psg_chip) == 28);
static_assert(offsetof(psg_chip, vol) == 8 && offsetof(psg_chip, count) == 12 &&
              offsetof(psg_chip, out) == 20 && offsetof(psg_chip, lfsr) == 24 &&
              offsetof(psg_chip, noise_ctrl) == 27);

pcm_chip pcm;
psg_chip psg;

constexpr uint16_t PSG_NOISE_SEED = 0x8000;   // the shift register after a noise write

// One shift of the noise register: white noise feeds back bit 0 XOR bit 3, periodic
// noise bit 0 alone; the feedback enters at bit 15.
inline void psg_noise_shift() {
    const uint16_t fb = (psg.noise_ctrl & 4) ? ((psg.lfsr ^ (psg.lfsr >> 3)) & 1) : (psg.lfsr & 1);
    psg.lfsr = static_cast<uint16_t>((psg.lfsr >> 1) | (fb << 15));
}
// Output level per attenuation step, 2 dB apart: 0.25 * 10^(-i/10) in single precision
// (written out so no host's pow can change it), 15 = silent.
constexpr float psg_level[16] = {
    0x1p-2f,        0x1.96b23p-3f,  0x1.430cd8p-3f, 0x1.009b9cp-3f, 0x1.97a968p-4f, 0x1.43d136p-4f,
    0x1.013798p-4f, 0x1.98a136p-5f, 0x1.44960cp-5f, 0x1.01d3f2p-5f, 0x1.99999ap-6f, 0x1.455b5ap-6f,
    0x1.0270aap-6f, 0x1.9a929p-7f,  0x1.462122p-7f, 0.0f};
uint16_t cdda_vol = 1024;

// Catch-up counters.
uint64_t synced;    // master-clock time the sound has been brought to
uint64_t fm_next;   // master-clock time of the next FM sample
uint64_t psg_next;  // master-clock time of the next PSG sample
uint64_t pcm_done;  // PCM samples produced since audio_init
uint64_t cd_done;   // CD-DA frames produced since audio_init

// ---- Resamplers and mixer --------------------------------------------------------

rs_state rs_fm, rs_psg, rs_pcm, rs_cd;

float lp_l, lp_r;                      // low-pass states
float dc_l, dcin_l, dc_r, dcin_r;      // DC blocker, main mix
float adc_l, adcin_l, adc_r, adcin_r;  // DC blocker, alternative mix

struct out_frame {
    int16_t left;
    int16_t right;
};
out_frame out_ring[AUDIO_RING];
out_frame alt_ring[AUDIO_RING];
uint32_t out_w, out_r, alt_w, alt_r;

// Longest stretch generated before mixing: keeps every source (the PSG above all,
// at 4.66 samples per output frame) well inside its 4096-sample history however
// far one call has to catch up.
constexpr uint64_t MAX_GENERATE = 1u << 18;
// The scheduler moves the sound's time after every main-CPU slice; the sources are
// generated and mixed once this much time has gathered (about a seventh of a video
// frame), when something reads the output, and at the end of each frame.
constexpr uint64_t FLUSH_SPAN = 1u << 17;
// A source further behind than this (only after a damaged state) skips ahead
// instead of generating without end.
constexpr uint64_t MAX_LAG = AUDIO_MASTER_HZ;

void rebuild_resamplers() {
    // Input rates as fractions (Hz): FM, PSG, PCM, CD-DA.
    rs_state* all[4] = {&rs_fm, &rs_psg, &rs_pcm, &rs_cd};
    const uint64_t num[4] = {AUDIO_MASTER_HZ, AUDIO_MASTER_HZ, AUDIO_SUB_HZ, CD_AUDIO_HZ};
    const uint64_t den[4] = {AUDIO_FM_PERIOD, AUDIO_PSG_PERIOD, AUDIO_PCM_PERIOD, 1};
    for (int i = 0; i < 4; i++) {
        if (all[i]->coef) rs_reset(all[i]);  // the rates never change: the tables stay
        else rs_init(all[i], num[i], den[i], AUDIO_OUT_HZ, all[i] == &rs_psg);  // the PSG is the same on both sides
    }
}

// x * 32767 rounded to the nearest integer, ties to even, and clamped. The clamp comes
// first (its bounds are whole numbers, so the order does not matter); adding and taking
// away 1.5 * 2^23 then rounds in the default rounding mode as nearbyint would.
inline int16_t to_i16(float x) {
    float s = x * 32767.0f;
    if (s > 32767.0f) s = 32767.0f;
    if (s < -32768.0f) s = -32768.0f;
    constexpr float ROUND = 12582912.0f;
    return static_cast<int16_t>((s + ROUND) - ROUND);
}

inline void ring_put(out_frame* ring, uint32_t* w, uint32_t* r, float left, float right) {
    ring[*w & (AUDIO_RING - 1)] = {to_i16(left), to_i16(right)};
    *w += 1;
    if (*w - *r > AUDIO_RING) *r = *w - AUDIO_RING;  // a full ring drops its oldest frame
}

int32_t ring_fetch(const out_frame* ring, uint32_t w, uint32_t* r, int16_t* dst, int32_t n) {
    int32_t got = 0;
    while (got < n && *r != w) {
        const out_frame& f = ring[*r & (AUDIO_RING - 1)];
        dst[2 * got] = f.left;
        dst[2 * got + 1] = f.right;
        *r += 1;
        got++;
    }
    return got;
}

// Frames made per pass of the mixer: each source gives that many in one go.
constexpr int32_t MIX_BLOCK = 256;

void mix() {
    constexpr float LOWPASS = 0.3586f;
    constexpr float DC_POLE = 0.99935f;
    for (;;) {
        int32_t n = rs_frames_ready(&rs_fm, MIX_BLOCK);
        n = rs_frames_ready(&rs_psg, n);
        n = rs_frames_ready(&rs_pcm, n);
        n = rs_frames_ready(&rs_cd, n);
        if (n == 0) return;
        float fm_l[MIX_BLOCK], fm_r[MIX_BLOCK], psg_l[MIX_BLOCK], psg_r[MIX_BLOCK];
        float pcm_l[MIX_BLOCK], pcm_r[MIX_BLOCK], cd_l[MIX_BLOCK], cd_r[MIX_BLOCK];
        rs_pop_block(&rs_fm, n, fm_l, fm_r);
        rs_pop_block(&rs_psg, n, psg_l, psg_r);
        rs_pop_block(&rs_pcm, n, pcm_l, pcm_r);
        rs_pop_block(&rs_cd, n, cd_l, cd_r);
        for (int32_t i = 0; i < n; i++) {
            const float a_l = (fm_l[i] * audio_gain_fm + psg_l[i] * audio_gain_psg) * 0.5f;
            const float a_r = (fm_r[i] * audio_gain_fm + psg_r[i] * audio_gain_psg) * 0.5f;
            const float b_l = (pcm_l[i] * audio_gain_pcm) * 0.5f + (cd_l[i] * audio_gain_cd) * 0.5f;
            const float b_r = (pcm_r[i] * audio_gain_pcm) * 0.5f + (cd_r[i] * audio_gain_cd) * 0.5f;
            lp_l += (a_l - lp_l) * LOWPASS;
            lp_r += (a_r - lp_r) * LOWPASS;

            const float x_l = b_l + (audio_lowpass ? lp_l : a_l);
            const float x_r = b_r + (audio_lowpass ? lp_r : a_r);
            dc_l = dc_l * DC_POLE + (x_l - dcin_l);
            dcin_l = x_l;
            dc_r = dc_r * DC_POLE + (x_r - dcin_r);
            dcin_r = x_r;
            ring_put(out_ring, &out_w, &out_r, dc_l * audio_master, dc_r * audio_master);

            if (audio_dual) {
                const float y_l = b_l + (audio_lowpass ? a_l : lp_l);
                const float y_r = b_r + (audio_lowpass ? a_r : lp_r);
                adc_l = adc_l * DC_POLE + (y_l - adcin_l);
                adcin_l = y_l;
                adc_r = adc_r * DC_POLE + (y_r - adcin_r);
                adcin_r = y_r;
                ring_put(alt_ring, &alt_w, &alt_r, audio_master * adc_l, audio_master * adc_r);
            }
        }
    }
}

// ---- Sources -------------------------------------------------------------------

// Samples of a clock of rate hz elapsed at master-clock time t.
inline uint64_t clock_at(uint64_t t, uint64_t hz) {
    return t / AUDIO_MASTER_HZ * hz + (t % AUDIO_MASTER_HZ) * hz / AUDIO_MASTER_HZ;
}

void psg_step(uint16_t noise_rate) {
    for (int k = 0; k < 3; k++) {
        // A counter at 0 (as after reset) reloads on this step, like the noise counter;
        // counting down from 0 would wrap and hold a new note silent for 65,535 steps.
        if (psg.period[k] < 2) {
            psg.out[k] = 1;
        } else if (psg.count[k] == 0 || --psg.count[k] == 0) {
            psg.count[k] = psg.period[k];
            psg.out[k] ^= 1;
        }
    }
    if (psg.noise_count == 0 || --psg.noise_count == 0) {
        psg.noise_count = noise_rate;
        psg.noise_flip ^= 1;
        if (psg.noise_flip) psg_noise_shift();
    }
}

float psg_output() {
    float v = 0.0f;
    for (int k = 0; k < 3; k++)
        if (psg.out[k]) v += psg_level[psg.vol[k] & 15];
    if (psg.lfsr & 1) v += psg_level[psg.vol[3] & 15];
    return v;
}

void pcm_sample(float* left, float* right) {
    if (!pcm.on) {
        *left = *right = 0.0f;
        return;
    }
    int32_t l = 0, r = 0;
    for (int n = 0; n < 8; n++) {
        if (pcm.mask & (1u << n)) continue;
        pcm_channel& c = pcm.ch[n];
        uint32_t a = c.addr;
        uint8_t s = pcm.wave[(a >> 11) & 0xFFFF];
        if (s == 0xFF) {  // loop marker: restart at the loop address in this sample
            a = static_cast<uint32_t>(c.loop) << 11;
            c.addr = a;
            s = pcm.wave[c.loop];
            if (s == 0xFF) continue;  // a loop onto a marker holds the channel silent
        }
        const int32_t m = s & 0x7F;
        const int32_t vl = (m * (c.pan & 0x0F) * c.env) >> 5;
        const int32_t vr = (m * (c.pan >> 4) * c.env) >> 5;
        if (s & 0x80) {
            l += vl;
            r += vr;
        } else {
            l -= vl;
            r -= vr;
        }
        c.addr = (a + c.step) & 0x7FFFFFF;
    }
    l = l < -32768 ? -32768 : (l > 32767 ? 32767 : l);
    r = r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
    *left = static_cast<float>(l) / 32768.0f;
    *right = static_cast<float>(r) / 32768.0f;
}

void resync(uint64_t t);

// Each source is generated on its own up to a given master-clock time, when something
// is about to change or read it, or when the mixer needs its samples. Samples come out
// the same whenever they are made: a source changes only through its register writes,
// which first bring it up to their time.

void gen_fm(uint64_t t) {
    while (fm_next <= t) {
        int32_t o[256][2];
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>((t - fm_next) / AUDIO_FM_PERIOD + 1, 256));
        fm_generate_block(o, n);
        for (uint32_t i = 0; i < n; i++)
            rs_push(&rs_fm, static_cast<float>(o[i][0]) / 32768.0f, static_cast<float>(o[i][1]) / 32768.0f);
        fm_next += n * AUDIO_FM_PERIOD;
    }
}

// Steps until the next PSG step that changes an output or the noise: a tone counter
// or the noise counter reaching 0, or a constant tone not yet high.
uint64_t psg_quiet_steps() {
    uint64_t m = UINT64_MAX;
    for (int k = 0; k < 3; k++) {
        if (psg.period[k] < 2) {
            if (!psg.out[k]) return 0;
        } else {
            m = std::min<uint64_t>(m, psg.count[k] == 0 ? 0 : psg.count[k] - 1u);
        }
    }
    return std::min<uint64_t>(m, psg.noise_count == 0 ? 0 : psg.noise_count - 1u);
}

// n steps of a counter that counts down from count and is reloaded with period when it
// reaches 0 (at once when it is 0): returns the reloads, leaves the count.
uint64_t count_down(uint16_t* count, uint16_t period, uint64_t n) {
    const uint64_t first = *count == 0 ? 1 : *count;
    if (n < first) {
        *count = static_cast<uint16_t>(*count - n);
        return 0;
    }
    const uint64_t after = n - first;
    *count = static_cast<uint16_t>(period - after % period);
    return 1 + after / period;
}

// n PSG steps at once, as psg_step would take them one by one: the tone outputs, the
// counters, the noise flip-flop and its shift register.
void psg_skip(uint64_t n, uint16_t noise_rate) {
    if (n == 0) return;
    for (int k = 0; k < 3; k++) {
        if (psg.period[k] < 2) psg.out[k] = 1;
        else psg.out[k] ^= count_down(&psg.count[k], psg.period[k], n) & 1;
    }
    const uint64_t flips = count_down(&psg.noise_count, noise_rate, n);
    uint64_t shifts = psg.noise_flip ? flips / 2 : (flips + 1) / 2;  // flips from 0 to 1
    psg.noise_flip ^= flips & 1;
    for (; shifts > 0; shifts--) psg_noise_shift();
}

void gen_psg(uint64_t t) {
    if (psg_next > t) return;
    uint64_t n = (t - psg_next) / AUDIO_PSG_PERIOD + 1;
    psg_next += n * AUDIO_PSG_PERIOD;
    const uint16_t rate_sel = psg.noise_ctrl & 3;
    uint16_t noise_rate = rate_sel == 3 ? psg.period[2] : static_cast<uint16_t>(16u << rate_sel);
    if (noise_rate == 0) noise_rate = 1;
    if (psg.vol[0] == 15 && psg.vol[1] == 15 && psg.vol[2] == 15 && psg.vol[3] == 15) {
        psg_skip(n, noise_rate);  // every output is 0 whatever the counters do
        rs_push_many(&rs_psg, 0.0f, 0.0f, n);
        return;
    }
    float v = psg_output();
    while (n > 0) {
        // Steps in which only the counters move give the output of the step before.
        const uint64_t quiet = std::min(psg_quiet_steps(), n - 1);
        if (quiet > 0) {
            for (int k = 0; k < 3; k++)
                if (psg.period[k] >= 2) psg.count[k] = static_cast<uint16_t>(psg.count[k] - quiet);
            psg.noise_count = static_cast<uint16_t>(psg.noise_count - quiet);
            rs_push_many(&rs_psg, v, v, quiet);
        }
        psg_step(noise_rate);
        v = psg_output();
        rs_push(&rs_psg, v, v);
        n -= quiet + 1;
    }
}

void gen_pcm(uint64_t t) {
    const uint64_t target = clock_at(t, AUDIO_SUB_HZ) / AUDIO_PCM_PERIOD;
    if (pcm_done >= target) return;
    if (!pcm.on || pcm.mask == 0xFF) {  // nothing moves: silence
        rs_push_many(&rs_pcm, 0.0f, 0.0f, target - pcm_done);
    } else {
        for (uint64_t i = pcm_done; i < target; i++) {
            float l, r;
            pcm_sample(&l, &r);
            rs_push(&rs_pcm, l, r);
        }
    }
    pcm_done = target;
}

void gen_cd(uint64_t t) {
    const uint64_t target = clock_at(t, CD_AUDIO_HZ);
    const float cd_gain = static_cast<float>(cdda_vol) / 1024.0f;
    while (cd_done < target) {
        cdda_frame f[256];
        const int32_t n = static_cast<int32_t>(std::min<uint64_t>(target - cd_done, 256));
        cdda_pull(f, n);  // zeros once the drive's ring is empty
        int32_t sound = 0;
        for (int32_t i = 0; i < n; i++) sound |= f[i].left | f[i].right;
        if (sound == 0) {  // the idle drive's silence
            rs_push_many(&rs_cd, 0.0f, 0.0f, static_cast<uint64_t>(n));
        } else {
            for (int32_t i = 0; i < n; i++)
                rs_push(&rs_cd, static_cast<float>(f[i].left) / 32768.0f * cd_gain,
                        static_cast<float>(f[i].right) / 32768.0f * cd_gain);
        }
        cd_done += static_cast<uint64_t>(n);
    }
}

// Time up to which every source has been generated and mixed.
uint64_t mixed_to;

// Generates every source up to synced and mixes, in stretches short enough to keep
// every source (the PSG above all, at 4.66 samples per output frame) well inside its
// history.
void flush() {
    while (mixed_to < synced) {
        mixed_to = synced - mixed_to > MAX_GENERATE ? mixed_to + MAX_GENERATE : synced;
        gen_fm(mixed_to);
        gen_psg(mixed_to);
        gen_pcm(mixed_to);
        gen_cd(mixed_to);
        mix();
    }
}

// Moves the sound's time to t (never back); a long way ahead it is generated and mixed
// at once, so no source runs far ahead of the others.
void advance(uint64_t t) {
    if (synced >= t) return;
    if (t - synced > MAX_LAG) {
        flush();
        resync(t - MAX_LAG);
    }
    synced = t;
    if (synced - mixed_to >= FLUSH_SPAN) flush();
}

// The time of a register access: the Z80's while it runs, else the main CPU's.
uint64_t access_time() { return z80_running ? z80_clock : zcd_now(); }

// Puts every source's counters at master-clock time t as if it had been generated
// there: the next FM and PSG samples after t, the PCM and CD-DA counts at t.
void resync(uint64_t t) {
    synced = t;
    mixed_to = t;
    fm_next = (t / AUDIO_FM_PERIOD + 1) * AUDIO_FM_PERIOD;
    psg_next = (t / AUDIO_PSG_PERIOD + 1) * AUDIO_PSG_PERIOD;
    pcm_done = clock_at(t, AUDIO_SUB_HZ) / AUDIO_PCM_PERIOD;
    cd_done = clock_at(t, CD_AUDIO_HZ);
}

// True when the counters agree with synced as generation leaves them.
bool counters_consistent() {
    return fm_next > synced && fm_next - synced <= AUDIO_FM_PERIOD && psg_next > synced &&
           psg_next - synced <= AUDIO_PSG_PERIOD && pcm_done == clock_at(synced, AUDIO_SUB_HZ) / AUDIO_PCM_PERIOD &&
           cd_done == clock_at(synced, CD_AUDIO_HZ);
}

}  // namespace

uint8_t audio_lowpass = 0;
uint8_t audio_dual = 0;
float audio_gain_fm = 1.0f, audio_gain_psg = 1.0f, audio_gain_pcm = 1.0f, audio_gain_cd = 1.0f,
      audio_master = 1.0f;

void audio_init() {
    rebuild_resamplers();
    fm_init();
    std::memset(&psg, 0, sizeof psg);
    for (int k = 0; k < 4; k++) psg.vol[k] = 15;
    psg.lfsr = PSG_NOISE_SEED;
    std::memset(&pcm, 0, sizeof pcm);
    pcm.mask = 0xFF;
    lp_l = lp_r = 0.0f;
    dc_l = dcin_l = dc_r = dcin_r = 0.0f;
    adc_l = adcin_l = adc_r = adcin_r = 0.0f;
    cdda_vol = 1024;
    synced = 0;
    fm_next = AUDIO_FM_PERIOD;
    psg_next = AUDIO_PSG_PERIOD;
    pcm_done = cd_done = 0;
    mixed_to = 0;
    out_w = out_r = alt_w = alt_r = 0;
}

void audio_run_until(uint64_t t) { advance(t); }

void audio_catch_up() { advance(access_time()); }

void audio_flush() { flush(); }

void audio_fm_sync() { gen_fm(synced); }

void audio_cdda_sync() { gen_cd(synced); }

uint8_t pcm_read(uint32_t index) {
    if (index & 0x1000) return pcm.wave[(pcm.bank & 0x0F) * 4096u + (index & 0xFFF)];
    const uint32_t j = (index & 0x1FFF) - 0x10;
    if (j < 16) {
        gen_pcm(synced);
        const uint32_t addr = pcm.ch[j >> 1].addr;
        return static_cast<uint8_t>((j & 1) ? addr >> 19 : addr >> 11);
    }
    return 0;
}

void pcm_write(uint32_t index, uint8_t value) {
    if (index & 0x1000) {
        gen_pcm(synced);  // the samples up to the last catch-up read the old byte
        pcm.wave[(pcm.bank & 0x0F) * 4096u + (index & 0xFFF)] = value;
        return;
    }
    audio_catch_up();
    gen_pcm(synced);
    pcm_channel& c = pcm.ch[pcm.sel & 7];
    switch (index) {
    case 0: c.env = value; break;
    case 1: c.pan = value; break;
    case 2: c.step = static_cast<uint16_t>((c.step & 0xFF00) | value); break;
    case 3: c.step = static_cast<uint16_t>((c.step & 0x00FF) | value << 8); break;
    case 4: c.loop = static_cast<uint16_t>((c.loop & 0xFF00) | value); break;
    case 5: c.loop = static_cast<uint16_t>((c.loop & 0x00FF) | value << 8); break;
    case 6:
        c.start = value;
        c.addr = static_cast<uint32_t>(value) << 19;
        break;
    case 7:
        pcm.on = value >> 7;
        if (value & 0x40)
            pcm.sel = value & 7;
        else
            pcm.bank = value & 0x0F;
        break;
    case 8:
        for (int n = 0; n < 8; n++)
            if (value & (1u << n)) pcm.ch[n].addr = static_cast<uint32_t>(pcm.ch[n].start) << 19;
        pcm.mask = value;
        break;
    default: break;
    }
}

void pcm_dma_write(uint32_t offset, uint8_t value) {
    gen_pcm(synced);
    pcm.wave[(pcm.bank & 0x0F) * 4096u + (offset & 0xFFF)] = value;
}

void psg_write(uint8_t v) {
    audio_catch_up();
    gen_psg(synced);
    if (v & 0x80) {
        psg.latch = (v >> 4) & 7;
        const int k = psg.latch >> 1;
        if (v & 0x10) {
            psg.vol[k] = v & 0x0F;
        } else if (k < 3) {
            psg.period[k] = static_cast<uint16_t>((psg.period[k] & 0x3F0) | (v & 0x0F));
        } else {
            psg.lfsr = PSG_NOISE_SEED;
            psg.noise_ctrl = v & 7;
        }
        return;
    }
    const uint8_t latch = psg.latch & 7;
    if (latch & 1) {
        psg.vol[latch >> 1] = v & 0x0F;
    } else if (latch < 6) {
        uint16_t& p = psg.period[latch >> 1];
        p = static_cast<uint16_t>(((v & 0x3F) << 4) | (p & 0x0F));
    } else {
        psg.lfsr = PSG_NOISE_SEED;
        psg.noise_ctrl = v & 7;
    }
}

void audio_cdda_fader(uint16_t value) {
    audio_catch_up();
    gen_cd(synced);
    const uint16_t v = (value >> 4) & 0x7FF;
    cdda_vol = v > 1024 ? 1024 : v;
}

void audio_serialize(ser_ctx* ctx) {
    flush();  // the counters and chips as of synced, and the output mixed up to it
    fm_serialize(ctx);
    ser_bytes(ctx, &psg, sizeof psg);
    ser_bytes(ctx, &pcm, sizeof pcm);
    ser_bytes(ctx, &fm_next, sizeof fm_next);
    ser_bytes(ctx, &psg_next, sizeof psg_next);
    ser_bytes(ctx, &pcm_done, sizeof pcm_done);
    ser_bytes(ctx, &cd_done, sizeof cd_done);
    ser_bytes(ctx, &synced, sizeof synced);
    ser_bytes(ctx, &cdda_vol, sizeof cdda_vol);
    if (!ctx->reading) return;
    // Values that index the chips' tables and RAM, and counters that must agree with the
    // sound's own time, which must lie near the machine's: anything else refuses the
    // state. Whatever was read, the output starts afresh.
    bool psg_ok = psg.latch <= 7 && psg.noise_ctrl <= 7;
    for (int k = 0; k < 4; k++) psg_ok = psg_ok && psg.vol[k] <= 15;
    for (int k = 0; k < 3; k++) psg_ok = psg_ok && psg.period[k] <= 0x3FF && psg.out[k] <= 1;
    bool pcm_ok = pcm.on <= 1 && pcm.bank <= 15 && pcm.sel <= 7;
    for (const pcm_channel& c : pcm.ch) pcm_ok = pcm_ok && c.addr <= 0x7FFFFFF;
    ser_check(ctx, psg_ok && pcm_ok && cdda_vol <= 1024 && zcd_time_near(synced) && counters_consistent());
    rebuild_resamplers();
    mixed_to = synced;
    out_r = out_w;
}

int32_t audio_fetch(int16_t* dst, int32_t n) {
    flush();
    return n <= 0 ? 0 : ring_fetch(out_ring, out_w, &out_r, dst, n);
}

int32_t audio_fetch_alt(int16_t* dst, int32_t n) {
    flush();
    return n <= 0 ? 0 : ring_fetch(alt_ring, alt_w, &alt_r, dst, n);
}

int32_t audio_available() {
    flush();
    return static_cast<int32_t>(out_w - out_r);
}
