// Sound chips and sound timing (PCM, PSG, CD-DA; FM in fm.h), the 48 kHz mixer and
// its two output rings.
#pragma once
#include <cstdint>
#include "fm.h"

struct ser_ctx;

// Master clocks per second and the sources' sample periods.
constexpr uint64_t AUDIO_MASTER_HZ = 53693175;
constexpr uint64_t AUDIO_FM_PERIOD = 1008;   // master clocks per FM sample
constexpr uint64_t AUDIO_PSG_PERIOD = 240;   // master clocks per PSG sample
constexpr uint64_t AUDIO_SUB_HZ = 12500000;  // sub-CPU clock
constexpr uint64_t AUDIO_PCM_PERIOD = 384;   // sub-CPU clocks per PCM sample
constexpr int32_t AUDIO_OUT_HZ = 48000;
constexpr uint32_t AUDIO_RING = 16384;       // frames per output ring

// Reset every source, the resamplers, the mixer filters and both rings.
void audio_init();
// Bring every source up to master-clock time t and mix what can be mixed. The work is
// done when something needs it (a register access, the output, a save state, the
// end of a frame) or once enough time has gathered; what comes out is the same.
void audio_run_until(uint64_t t);
// Bring the sound up to the current time (the Z80's while it runs, else the main
// CPU's); called before every sound-register write.
void audio_catch_up();
// Generate and mix everything up to the time reached (the end of each frame).
void audio_flush();
// Bring the FM chip, or the CD-DA stream, up to the time reached before its state is
// touched: a chip access or reset, a push into the drive's audio ring.
void audio_fm_sync();
void audio_cdda_sync();

// PCM chip: index = (sub-CPU address >> 1) & 0x1FFF.
uint8_t pcm_read(uint32_t index);
void pcm_write(uint32_t index, uint8_t value);
// Wave-RAM write from the CD controller's DMA, in the selected bank.
void pcm_dma_write(uint32_t offset, uint8_t value);

// PSG data port.
void psg_write(uint8_t value);

// CD-DA fader register.
void audio_cdda_fader(uint16_t value);

// Save state of all sources (FM block first).
void audio_serialize(ser_ctx* ctx);

// Output rings: interleaved left/right frames. Return the number of frames taken.
int32_t audio_fetch(int16_t* dst, int32_t n);
int32_t audio_fetch_alt(int16_t* dst, int32_t n);
// Frames waiting in the main ring.
int32_t audio_available();

// Mixer switches: low-pass on the FM+PSG sum in the main mix; also produce the
// alternative mix (the opposite filter choice) into the second ring.
extern uint8_t audio_lowpass;
extern uint8_t audio_dual;
// Per-source and master gains (1.0; nothing changes them).
extern float audio_gain_fm, audio_gain_psg, audio_gain_pcm, audio_gain_cd, audio_master;
