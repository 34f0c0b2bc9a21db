#include "audio.h"

uint8_t audio_lowpass = 0;
uint8_t audio_dual = 0;
float audio_gain_fm = 1.0f, audio_gain_psg = 1.0f, audio_gain_pcm = 1.0f, audio_gain_cd = 1.0f,
      audio_master = 1.0f;

void audio_init() {}
void audio_run_until(uint64_t t) { (void)t; }
void audio_catch_up() {}
uint8_t pcm_read(uint32_t index) { (void)index; return 0; }
void pcm_write(uint32_t index, uint8_t value) { (void)index; (void)value; }
void pcm_dma_write(uint32_t offset, uint8_t value) { (void)offset; (void)value; }
void psg_write(uint8_t value) { (void)value; }
void audio_cdda_fader(uint16_t value) { (void)value; }
void audio_serialize(ser_ctx* ctx) { (void)ctx; }
int32_t audio_fetch(int16_t* dst, int32_t n) { (void)dst; (void)n; return 0; }
int32_t audio_fetch_alt(int16_t* dst, int32_t n) { (void)dst; (void)n; return 0; }
int32_t audio_available() { return 0; }
