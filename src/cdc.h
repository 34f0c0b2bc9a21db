// The CD side of the console: a drive that seeks, reads data sectors and plays audio
// tracks in ticks of 1/75 s, a data controller with an eight-sector FIFO, host data
// ports and DMA, and the CD-DA stream handed to the mixer.
#pragma once
#include <cstddef>
#include <cstdint>

// The drive's state, 40 bytes in host order, saved in save states as one block.
struct cd_drive {
    int32_t state;        // 0 stop, 1 read, 2 play, 3 pause, 4 seek then read, 5 seek then play
    uint32_t lba;         // next LBA to read or play
    uint32_t end;         // reading or playing stops here (exclusive); 0xFFFFFFFF = no end
    int32_t play_mode;    // 0 once, 1 repeat the track, 2 to the end of the disc
    uint32_t repeat_lba;  // start of the track being played
    int32_t seek_wait;    // ticks left of a seek
    uint8_t deliver;      // 1 = data sectors read are queued in the FIFO
    uint8_t inited;
    uint8_t reserved[2];
    int32_t init_wait;    // ticks left of drive initialisation
    uint32_t tick_acc;    // +3 per sub clock, one tick per 500,000
    int32_t track;        // track being played, 0 = none
};
static_assert(sizeof(cd_drive) == 40, "cd_drive is a 40-byte block of the save state");

enum cd_state : int32_t { CD_STOP = 0, CD_READ = 1, CD_PLAY = 2, CD_PAUSE = 3, CD_SEEK_READ = 4, CD_SEEK_PLAY = 5 };

extern cd_drive drive;

struct cdda_frame {
    int16_t left;
    int16_t right;
};

// Drive, commanded by the CD BIOS.
void cd_read(uint32_t lba, int32_t count);   // count 0 = no end
void cd_seek(uint32_t lba);
void cd_play(int32_t track, int32_t mode);
void cd_stop();
void cd_pause(bool on);
void cd_drvinit();
int32_t cd_bios_status();

// Data controller.
void cdc_stop();
bool cdc_stat();
bool cdc_read(uint32_t* header);
bool cdc_trn(uint8_t* data, uint8_t* header);
void cdc_ack();
uint16_t cdc_host_read(bool sub);
void cdc_mode_w(uint8_t value);
void cdc_dma_addr_w(uint16_t value);
void cdd_command(const uint8_t* cmd);
uint8_t cdc_reg_read();
void cdc_reg_write(uint8_t value);

// Time, sound.
void cdc_init();
void cdc_run(int32_t cycles);
int32_t cdda_pull(cdda_frame* out, int32_t n);

// Save states: the saved fields in their fixed order, each handed to visit(ctx, p, n).
void cdc_state_fields(void (*visit)(void* ctx, void* p, size_t n), void* ctx);
struct ser_ctx;
void cdc_serialize(ser_ctx* ctx);
