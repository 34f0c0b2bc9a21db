// Save states: the machine's call sequence and the file
// operations. A state is read straight into the machine; a snapshot taken just before
// puts everything back when the file turns out to be short, foreign or out of range.
#include "state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asic.h"
#include "audio.h"
#include "cdc.h"
#include "disc.h"
#include "files.h"
#include "m68k.h"
#include "vdp.h"
#include "wide.h"
#include "z80.h"
#include "zcd.h"

namespace {

constexpr uint32_t MAGIC = 'O' | 'V' << 8 | 'P' << 16 | uint32_t('S') << 24;  // "OVPS" in the file

constexpr uint64_t TIME_WINDOW = ZCD_TIME_WINDOW;
// Frames a state may claim: keeps the scheduler's line targets far from overflowing.
constexpr uint64_t MAX_FRAMES = uint64_t(1) << 40;

// The section-3 image of a CPU record: 88 bytes.
constexpr size_t CPU_IMAGE = sizeof(m68k_cpu::d) + sizeof(m68k_cpu::a) + 4 + 4 + 2 + 2 + 4 * 1 + 4 + 4;
static_assert(CPU_IMAGE == 88, "a CPU record is 88 bytes in a state");
static_assert(sizeof(zcd_state) == 991920, "the machine record is section 1, byte for byte");
static_assert(sizeof(main_mclk_done) == 8 && sizeof(timer_frac) == 4);

// Sub clocks that correspond to a master-clock time (as the scheduler computes them).
uint64_t sub_clock_at(uint64_t mclk) {
    return mclk / ZCD_MASTER_HZ * ZCD_SUB_HZ + mclk % ZCD_MASTER_HZ * ZCD_SUB_HZ / ZCD_MASTER_HZ;
}

bool near(uint64_t t, uint64_t ref, uint64_t window) {
    return t >= ref ? t - ref <= window : ref - t <= window;
}

// Fields of the machine record and the scheduler clocks that index memory or drive the
// scheduler's loops.
void check_machine(ser_ctx* ctx) {
    ser_check(ctx, zcd.prg_bank <= 3 && zcd.ret <= 1 && zcd.pm <= 3 && zcd.wram_mode <= 1);
    // Flags and counters the registers only ever hold within their range.
    ser_check(ctx, zcd.sres <= 1 && zcd.sbrq <= 1 && zcd.ien2 <= 1 && zcd.dmna <= 1 && zcd.led <= 3 &&
                       (zcd.sub_mask & ~0x7E) == 0 && zcd.stopwatch <= 0xFFF && zcd.z80_busreq <= 1 &&
                       zcd.z80_reset_off <= 1);
    for (int p = 0; p < 2; ++p) ser_check(ctx, zcd.th_level[p] <= 1 && zcd.pad_phase[p] <= 4);
    ser_check(ctx, zcd.cur_line >= 0 && zcd.cur_line < ZCD_LINES);
    ser_check(ctx, zcd.frame_count <= MAX_FRAMES);
    if (ctx->error) return;
    ser_check(ctx, near(main_mclk_done, zcd.frame_count * ZCD_FRAME_MCLK, TIME_WINDOW));
    ser_check(ctx, near(zcd.sub_time, sub_clock_at(main_mclk_done), sub_clock_at(TIME_WINDOW)));
    ser_check(ctx, timer_frac < 384);
}

// Interrupt level and SR bits the interpreter relies on.
void check_cpu(ser_ctx* ctx, const m68k_cpu* cpu) {
    ser_check(ctx, cpu->ipl <= 7 && (cpu->sr & ~M68K_SR_BITS) == 0 && cpu->stopped <= 1 && cpu->halted <= 1);
}

}  // namespace

void cpu_ser(ser_ctx* ctx, m68k_cpu* cpu) {
    ser_bytes(ctx, cpu->d, sizeof cpu->d);
    ser_bytes(ctx, cpu->a, sizeof cpu->a);
    ser_bytes(ctx, &cpu->other_sp, 4);
    ser_bytes(ctx, &cpu->pc, 4);
    ser_bytes(ctx, &cpu->sr, 2);
    ser_bytes(ctx, &cpu->ir, 2);
    ser_bytes(ctx, &cpu->stopped, 1);
    ser_bytes(ctx, &cpu->halted, 1);
    ser_bytes(ctx, &cpu->ipl, 1);
    ser_bytes(ctx, &cpu->spare, 1);
    ser_bytes(ctx, &cpu->cycles, 4);
    ser_bytes(ctx, &cpu->ppc, 4);
    if (ctx->reading) check_cpu(ctx, cpu);
}

void zcd_serialize(ser_ctx* ctx) {
    audio_flush();  // the drive's audio ring and the sound chips as of the sound's time
    uint32_t magic = MAGIC, version = STATE_VERSION;
    ser_bytes(ctx, &magic, 4);
    ser_bytes(ctx, &version, 4);
    if (ctx->reading && (ctx->error || magic != MAGIC || version != STATE_VERSION)) {
        ctx->error = 1;  // not a state of ours: nothing of the machine is touched
        return;
    }
    ser_bytes(ctx, &zcd, sizeof zcd);
    cpu_ser(ctx, &mcpu);
    cpu_ser(ctx, &scpu);
    ser_bytes(ctx, &main_mclk_done, sizeof main_mclk_done);
    ser_bytes(ctx, &timer_frac, sizeof timer_frac);
    if (ctx->reading) check_machine(ctx);
    vdp_serialize(ctx);
    z80_serialize(ctx);
    cdc_serialize(ctx);
    asic_serialize(ctx);
    audio_serialize(ctx);
}

namespace {

// A state is about 1.2 MB; anything far larger is not one, and is not read into memory.
constexpr long MAX_STATE_FILE = 16L << 20;

// The whole file in a new buffer (freed by the caller), or null with the reason: also
// for anything but a regular file (errno says which), an empty file and an oversized one.
uint8_t* read_whole(const char* path, size_t* size, state_load_result* why) {
    *size = 0;
    FILE* f = file_open_read(path);
    if (!f) {
        *why = STATE_UNREADABLE;
        return nullptr;
    }
    uint8_t* data = nullptr;
    int err = 0;
    long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    if (n < 0) err = errno ? errno : EIO;
    *why = err ? STATE_UNREADABLE : STATE_DAMAGED;   // else empty or oversized
    if (n > 0 && n <= MAX_STATE_FILE && std::fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<uint8_t*>(std::malloc(size_t(n)));
        if (!data) {
            *why = STATE_NO_MEMORY;
            err = ENOMEM;
        }
        if (data && std::fread(data, 1, size_t(n), f) != size_t(n)) {
            // A read error, or a file that shrank under us (then it is cut short).
            err = std::ferror(f) ? (errno ? errno : EIO) : 0;
            *why = err ? STATE_UNREADABLE : STATE_DAMAGED;
            std::free(data);
            data = nullptr;
        }
    }
    std::fclose(f);
    if (data) *size = size_t(n);
    errno = err;
    return data;
}

// Whether a file's first eight bytes are a state header of another format or version:
// the loader refuses those as a whole, whereas anything wrong past our own header means
// the file is damaged.
bool foreign_header(const uint8_t* data, size_t size) {
    if (size < 8) return false;   // too short even for a header: cut short
    uint32_t magic, version;
    std::memcpy(&magic, data, 4);
    std::memcpy(&version, data + 4, 4);
    return magic != MAGIC || version != STATE_VERSION;
}

}  // namespace

void (*app_state_loaded_hook)() = nullptr;

bool app_save_state(const char* path) {
    ser_ctx ctx{};
    zcd_serialize(&ctx);
    bool ok = !ctx.error;
    if (!ok) errno = ENOMEM;
    // Written beside the target and renamed over it: a failed save never destroys the
    // state that was there.
    if (ok) ok = file_write_whole(path, ctx.data, ctx.pos);
    const int why = errno;
    std::free(ctx.data);
    errno = why;
    return ok;
}

bool app_load_state(const char* path) { return app_load_state_why(path) == STATE_LOADED; }

state_load_result app_load_state_why(const char* path) {
    size_t size = 0;
    state_load_result why = STATE_LOADED;
    uint8_t* file = read_whole(path, &size, &why);
    if (!file) return why;
    why = foreign_header(file, size) ? STATE_OTHER_VERSION : STATE_DAMAGED;

    ser_ctx snapshot{};
    zcd_serialize(&snapshot);
    if (snapshot.error) {  // no memory for the snapshot: do not risk the machine
        std::free(snapshot.data);
        std::free(file);
        errno = ENOMEM;
        return STATE_NO_MEMORY;
    }

    ser_ctx load{};
    load.data = file;
    load.cap = size;
    load.reading = 1;
    zcd_serialize(&load);
    std::free(file);

    if (!load.error) {
        std::free(snapshot.data);
        if (app_state_loaded_hook) app_state_loaded_hook();
        wide_reset();
        wide_check();
        return STATE_LOADED;
    }
    ser_ctx back{};
    back.data = snapshot.data;
    back.cap = snapshot.pos;
    back.reading = 1;
    zcd_serialize(&back);
    std::free(snapshot.data);
    errno = 0;   // read, but not a state this program loads
    return why;
}
