// CD drive and CD data controller: seeks, data reads into an eight-sector FIFO, CD-DA
// play into a ring for the mixer, host data ports and DMA, all timed in 1/75 s ticks
// of sub-CPU time.
#include "cdc.h"

#include <cstring>

#include "audio.h"
#include "disc.h"
#include "ser.h"
#include "zcd.h"

cd_drive drive;

namespace {

constexpr int FIFO_SLOTS = 8;
constexpr int SECTOR = 2048;
// A power of two, so the free-running counts in cdda_w and cdda_r still map to consecutive ring
// places when they wrap at 32 bits.
constexpr uint32_t RING = 8192;        // CD-DA frames
// 12,500,000 sub clocks a second times 3, divided by 500,000, gives exactly 75; one tick is
// 166,666 2/3 clocks, which whole clocks could not express.
constexpr uint32_t TICK_UNITS = 500000; // +3 per sub clock: 75 ticks per second

struct fifo_slot {
    uint8_t data[SECTOR];
    uint32_t header;
};
// The slots are saved as raw bytes, so padding here would change the save-state layout.
static_assert(sizeof(fifo_slot) == 2052);

fifo_slot fifo[FIFO_SLOTS];
// fifo_head is the slot written next; the oldest queued sector lies fifo_count slots behind it.
int32_t fifo_head, fifo_count;
uint8_t xfer[SECTOR];
uint32_t xfer_header;
// Bytes from xfer_pos up to xfer_len are still to be taken; equal values mean the sector is used
// up.
int32_t xfer_pos, xfer_len;
uint8_t xfer_active;
// Sub clocks left until a finished DMA copy is reported as ended.
int32_t dma_delay;
uint8_t cdc_ca;
cdda_frame cdda_ring[RING];
uint32_t cdda_w, cdda_r;
const cdda_frame silence[CD_FRAMES_PER_SECTOR] = {};

// Positions restored from outside are brought into range where they index memory.
inline int32_t clamp_sector(int32_t v) { return v < 0 ? 0 : v > SECTOR ? SECTOR : v; }
inline int32_t fifo_used() { return fifo_count < 0 ? 0 : fifo_count > FIFO_SLOTS ? FIFO_SLOTS : fifo_count; }

// Bits 8-10 choose who takes the sector: 2 and 3 the host ports, 4 PCM wave RAM, 5 program RAM, 7
// word RAM.
inline int destination() { return (zcd.cdc_mode >> 8) & 7; }

// Clears bit 14 (words ready at a host port) and sets bit 15 (transfer ended), leaving the
// destination bits alone.
inline void end_of_transfer() { zcd.cdc_mode = uint16_t((zcd.cdc_mode & 0x3FFF) | 0x8000); }

// Holds for 0 to 99 only: 59 becomes 5 * 16 + 9 = 0x59.
uint8_t to_bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// Packs minute, second, frame and mode 1 from the top byte down, after the two-second (150 sector)
// lead. LBA 16 gives 166, that is 00:02:16, so 0x00021601.
uint32_t sector_header(uint32_t lba) {
    uint32_t m = lba + 150;
    return uint32_t(to_bcd(m / 4500)) << 24 | uint32_t(to_bcd((m / 75) % 60)) << 16 | uint32_t(to_bcd(m % 75)) << 8 |
           0x01;
}

// Ticks a seek across `distance` sectors takes.
constexpr int32_t seek_ticks_across(uint32_t distance) { return int32_t(uint64_t(distance) * 60 / 250000 + 8); }

// Ticks a seek from the drive's position to `to` takes.
int32_t seek_ticks(uint32_t to) { return seek_ticks_across(to > drive.lba ? to - drive.lba : drive.lba - to); }

// Copies all that is left of the sector at once, then sets dma_delay to the byte count, so that
// cdc_run raises the end flag only after that many sub clocks.
void dma_now() {
    int32_t pos = clamp_sector(xfer_pos), len = clamp_sector(xfer_len);
    int32_t n = len - pos;
    if (n <= 0) {
        xfer_pos = len;
        xfer_active = 0;
        dma_delay = 0;
        return;
    }
    uint32_t a = zcd.cdc_dma_addr;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = xfer[pos + i];
        // The address register counts units of 8 bytes for program and word RAM, but 4 bytes for
        // PCM.
        uint32_t e = a * 8 + uint32_t(i);
        switch (destination()) {
        case 5: zcd.prg_ram[e & 0x7FFFF] = b; break;
        case 7:
            if (!(zcd.wram_mode & 1)) zcd.word_ram[e & 0x3FFFF] = b;
            else zcd.word_ram[((e >> 1) & 0xFFFF) * 4 + ((zcd.ret & 1) ? 0 : 2) + (e & 1)] = b;
            break;
        case 4: pcm_dma_write((a * 4 + uint32_t(i)) & 0xFFF, b); break;
        default: break;
        }
    }
    // A full sector of 2048 bytes moves the address on by 256 units, or by 512 for PCM, so the
    // next sector follows directly.
    zcd.cdc_dma_addr = uint16_t(zcd.cdc_dma_addr + (destination() == 4 ? n / 4 : n / 8));
    xfer_pos = len;
    xfer_active = 0;
    dma_delay = n;
}

void push_frames(const cdda_frame* f) {
    audio_cdda_sync();  // the sound takes what it was due before these frames arrive
    for (uint32_t i = 0; i < CD_FRAMES_PER_SECTOR; i++) {
        cdda_ring[(cdda_w + i) % RING] = f[i];
        // When the ring is full the oldest frame is dropped by moving the reader on, so the gap
        // between the counts never exceeds RING.
        if ((cdda_w + i + 1) - cdda_r > RING) cdda_r = cdda_w + i + 1 - RING;
    }
    cdda_w += CD_FRAMES_PER_SECTOR;
}

void write_status() {
    uint16_t s = uint16_t(cd_bios_status());
    zcd.prg_ram[0x5E80] = uint8_t(s >> 8);
    zcd.prg_ram[0x5E81] = uint8_t(s);
}

void read_tick() {
    if (drive.deliver) {
        int32_t slot = fifo_head & (FIFO_SLOTS - 1);
        disc_read_data(drive.lba, fifo[slot].data);
        fifo[slot].header = sector_header(drive.lba);
        fifo_head = (slot + 1) & (FIFO_SLOTS - 1);
        // A full FIFO loses its oldest sector: with head 3 and eight queued, slot 3 was the oldest
        // and has just been overwritten, so the count stays at 8.
        fifo_count = fifo_used() < FIFO_SLOTS ? fifo_used() + 1 : FIFO_SLOTS;
    }
    drive.lba++;
    // Sectors already queued stay in the FIFO after the drive pauses.
    if (drive.lba >= drive.end) drive.state = CD_PAUSE;
    push_frames(silence);
}

void play_tick() {
    static cdda_frame audio[CD_FRAMES_PER_SECTOR];
    disc_read_audio(drive.lba, &audio[0].left);
    push_frames(audio);
    drive.lba++;
    if (drive.lba >= drive.end) {
        // The repeat jumps back without seek ticks, so the track loops with no silence between.
        if (drive.play_mode == 1) drive.lba = drive.repeat_lba;
        else drive.state = CD_PAUSE;
    }
}

// Each state pushes exactly one sector of frames per tick, silent or not, so the ring fills at a
// steady rate whatever the drive does.
void tick() {
    if (drive.init_wait != 0) drive.init_wait--;
    switch (drive.state) {
    case CD_READ: read_tick(); break;
    case CD_PLAY: play_tick(); break;
    case CD_SEEK_READ:
    case CD_SEEK_PLAY:
        // The tick that ends the seek is still silent; with seek_wait 8, the first sector is read
        // on the ninth tick.
        if (--drive.seek_wait <= 0) drive.state = drive.state == CD_SEEK_READ ? CD_READ : CD_PLAY;
        push_frames(silence);
        break;
    default: push_frames(silence); break;
    }
    // Written after the state change, so program RAM shows the status as this tick leaves it, high
    // byte first.
    write_status();
}

}  // namespace

// disc_read_audio gets a pointer to the first sample of a frame array, which works only if frames
// are packed left/right pairs.
static_assert(sizeof(cdda_frame) == 4);

// ---- Drive ----------------------------------------------------------------------------

void cd_read(uint32_t lba, int32_t count) {
    // Must come before drive.lba is changed, since the distance is measured from the old position.
    // 100,000 sectors take 24 + 8 = 32 ticks.
    drive.seek_wait = seek_ticks(lba);
    drive.lba = lba;
    drive.state = CD_SEEK_READ;
    drive.end = count == 0 ? 0xFFFFFFFFu : lba + uint32_t(count);
    drive.deliver = 1;
    // A data read ends any audio play: "resume" must not play data sectors as sound.
    drive.track = 0;
}

// The position changes at once, with no seek ticks.
void cd_seek(uint32_t lba) {
    drive.lba = lba;
    drive.state = CD_PAUSE;
}

void cd_play(int32_t track, int32_t mode) {
    const cd_toc& toc = disc_toc();
    if (track < 1 || track > toc.ntracks || track > CD_MAX_TRACKS) {
        drive.state = CD_STOP;
        drive.deliver = 0;
        return;
    }
    uint32_t start = uint32_t(toc.tracks[track - 1].start);
    drive.seek_wait = seek_ticks(start);
    drive.lba = start;
    drive.play_mode = mode;
    drive.repeat_lba = start;
    drive.track = track;
    bool last = track == toc.ntracks;
    // Tracks count from 1 and the array from 0, so tracks[track] is the following track. Track 2
    // in mode 0 runs from tracks[1].start to tracks[2].start; the last track has no follower and
    // ends at the lead-out.
    drive.end = (mode == 2 || last) ? uint32_t(toc.leadout) : uint32_t(toc.tracks[track].start);
    drive.state = CD_SEEK_PLAY;
}

void cd_stop() {
    drive.state = CD_STOP;
    drive.deliver = 0;
    drive.track = 0;
}

// Only audio can be paused; a data read runs on. Pausing during a seek drops the rest of it,
// because resuming goes straight to CD_PLAY.
void cd_pause(bool on) {
    if (on) {
        if (drive.state == CD_PLAY || drive.state == CD_SEEK_PLAY) drive.state = CD_PAUSE;
    } else if (drive.state == CD_PAUSE && drive.track != 0) {
        drive.state = CD_PLAY;
    }
}

void cd_drvinit() {
    drive.state = CD_STOP;
    drive.inited = 1;
    // 30 ticks are 0.4 s, during which cd_bios_status reports 0x8000 whatever the state.
    drive.init_wait = 30;
}

int32_t cd_bios_status() {
    if (drive.init_wait != 0) return 0x8000;
    switch (drive.state) {
    case CD_READ: return 0x0200;
    case CD_PLAY: return 0x0100;
    case CD_PAUSE: return 0x0800;
    case CD_SEEK_READ:
    case CD_SEEK_PLAY: return 0x1000;
    default: return 0x0000;
    }
}

// ---- Controller -----------------------------------------------------------------------

void cdc_stop() {
    drive.deliver = 0;
    fifo_count = 0;
}

bool cdc_stat() { return fifo_used() > 0; }

bool cdc_read(uint32_t* header) {
    int32_t used = fifo_used();
    if (used == 0) return false;
    // The mask also brings a negative difference into range: head 2 with four queued gives -2 & 7
    // = slot 6.
    const fifo_slot& s = fifo[(fifo_head - used) & (FIFO_SLOTS - 1)];
    memcpy(xfer, s.data, SECTOR);
    xfer_header = s.header;
    *header = s.header;
    fifo_count = used - 1;
    // Clears the ready and end flags of the previous sector before this one sets its own.
    zcd.cdc_mode &= 0x3FFF;
    xfer_len = SECTOR;
    xfer_pos = 0;
    xfer_active = 1;
    switch (destination()) {
    case 2:
    case 3: zcd.cdc_mode |= 0x4000; break;
    case 4:
    case 5:
    case 7: dma_now(); break;
    // For other destinations the sector waits in xfer until cdc_mode_w picks one or cdc_trn copies
    // it out.
    default: break;
    }
    return true;
}

// Copies what is left of the sector, so data needs room for up to 2048 bytes and header for 4.
// Returns false once DMA, the host port or an earlier call has used it up.
bool cdc_trn(uint8_t* data, uint8_t* header) {
    int32_t pos = clamp_sector(xfer_pos), len = clamp_sector(xfer_len);
    if (pos >= len) return false;
    memcpy(data, xfer + pos, size_t(len - pos));
    header[0] = uint8_t(xfer_header >> 24);
    header[1] = uint8_t(xfer_header >> 16);
    header[2] = uint8_t(xfer_header >> 8);
    header[3] = uint8_t(xfer_header);
    xfer_active = 0;
    xfer_pos = len;
    end_of_transfer();
    return true;
}

void cdc_ack() { xfer_active = 0; }

uint16_t cdc_host_read(bool sub) {
    if (!xfer_active || destination() != (sub ? 3 : 2)) return 0;
    int32_t len = clamp_sector(xfer_len);
    // An even position of at most 2046 keeps the two-byte read below inside the buffer.
    int32_t pos = clamp_sector(xfer_pos) & ~1;
    if (pos >= len) {
        xfer_active = 0;
        end_of_transfer();
        return 0;
    }
    uint16_t w = uint16_t(xfer[pos] << 8 | xfer[pos + 1]);
    xfer_pos = pos + 2;
    // Taking the last word raises the end flag at once, without waiting for another read.
    if (xfer_pos >= len) {
        xfer_active = 0;
        end_of_transfer();
    }
    return w;
}

void cdc_mode_w(uint8_t value) {
    // Keeps bits 0-3 and replaces the destination, which also clears both flags; a sector already
    // loaded is then offered or sent to the new destination.
    zcd.cdc_mode = uint16_t((zcd.cdc_mode & 0x000F) | (value & 7) << 8);
    if (!xfer_active) return;
    int dd = destination();
    if (dd == 2 || dd == 3) zcd.cdc_mode |= 0x4000;
    else if (dd >= 4) dma_now();
}

void cdc_dma_addr_w(uint16_t) {}

void cdd_command(const uint8_t*) {}

uint8_t cdc_reg_read() {
    cdc_ca = (cdc_ca + 1) & 15;
    return 0;
}

void cdc_reg_write(uint8_t) { cdc_ca = (cdc_ca + 1) & 15; }

// ---- Time, sound, state ---------------------------------------------------------------

// Power-on: every saved field starts at zero, buffers included, so that nothing of an
// earlier disc or run stays in the machine (or in the states saved from it).
void cdc_init() {
    // Uses the save-state field list, so a field added there is cleared here too. The lambda
    // captures nothing, as it must to convert to a plain function pointer.
    cdc_state_fields([](void*, void* p, size_t n) { memset(p, 0, n); }, nullptr);
}

void cdc_run(int32_t cycles) {
    if (dma_delay != 0) {
        dma_delay -= cycles;
        if (dma_delay <= 0) {
            dma_delay = 0;
            end_of_transfer();
        }
    }
    // The remainder carries over, so ticks do not drift: 166,667 clocks from zero give 500,001,
    // one tick and 1 left. cycles must not be negative.
    drive.tick_acc += 3 * uint32_t(cycles);
    while (drive.tick_acc >= TICK_UNITS) {
        drive.tick_acc -= TICK_UNITS;
        tick();
    }
}

int32_t cdda_pull(cdda_frame* out, int32_t n) {
    if (n <= 0) return 0;
    int32_t got = 0;
    // Running counts are compared by their difference, which stays right across the wrap.
    while (got < n && int32_t(cdda_w - cdda_r) > 0) {
        out[got++] = cdda_ring[cdda_r % RING];
        cdda_r++;
    }
    // The caller gets n frames in any case, padded with silence; the return value counts only
    // those from the ring.
    for (int32_t i = got; i < n; i++) out[i] = cdda_frame{0, 0};
    return got;
}

// Order and sizes here are the save-state layout, so moving or resizing a field makes existing
// states unreadable.
void cdc_state_fields(void (*visit)(void* ctx, void* p, size_t n), void* ctx) {
    visit(ctx, &drive, sizeof drive);
    visit(ctx, fifo, sizeof fifo);
    visit(ctx, &fifo_head, 4);
    visit(ctx, &fifo_count, 4);
    visit(ctx, xfer, sizeof xfer);
    visit(ctx, &xfer_header, 4);
    visit(ctx, &xfer_pos, 4);
    visit(ctx, &xfer_len, 4);
    visit(ctx, &xfer_active, 1);
    visit(ctx, &dma_delay, 4);
    visit(ctx, &cdc_ca, 1);
    visit(ctx, cdda_ring, sizeof cdda_ring);
    visit(ctx, &cdda_w, 4);
    visit(ctx, &cdda_r, 4);
}

namespace {

// The longest seek: across the whole 32-bit LBA range.
constexpr int32_t MAX_SEEK_TICKS = seek_ticks_across(0xFFFFFFFFu);

void visit_ser(void* ctx, void* p, size_t n) { ser_bytes(static_cast<ser_ctx*>(ctx), p, n); }

// Every loaded position, count and wait stays within what the drive and controller
// themselves produce: they index the FIFO, the sector buffer and the ring, or count
// ticks the scheduler would otherwise spend without end.
bool state_in_range() {
    const bool drive_ok = drive.state >= CD_STOP && drive.state <= CD_SEEK_PLAY && drive.play_mode >= 0 &&
                          drive.play_mode <= 2 && drive.track >= 0 && drive.track <= CD_MAX_TRACKS &&
                          drive.deliver <= 1 && drive.inited <= 1 && drive.seek_wait >= 0 &&
                          drive.seek_wait <= MAX_SEEK_TICKS &&
                          drive.init_wait >= 0 && drive.init_wait <= 30 && drive.tick_acc < TICK_UNITS;
    // The unsigned difference also rejects a reader ahead of the writer: 5 - 6 wraps to
    // 4,294,967,295, far above RING.
    const bool cdc_ok = fifo_head >= 0 && fifo_head < FIFO_SLOTS && fifo_count >= 0 && fifo_count <= FIFO_SLOTS &&
                        xfer_pos >= 0 && xfer_pos <= SECTOR && xfer_len >= 0 && xfer_len <= SECTOR &&
                        xfer_active <= 1 && dma_delay >= 0 && dma_delay <= SECTOR && cdc_ca <= 15 &&
                        cdda_w - cdda_r <= RING;
    return drive_ok && cdc_ok;
}

}  // namespace

void cdc_serialize(ser_ctx* ctx) {
    cdc_state_fields(visit_ser, ctx);
    // Runs after all fields are visited, since the checks need the loaded values in place.
    if (ctx->reading) ser_check(ctx, state_in_range());
}
