// The YM2612 through ymfm. Our interface object keeps the chip's input-clock time,
// which advances only as samples are generated (144 input clocks each), and fires
// the chip's two timers and ends its busy period on that time base.
#include "fm.h"

#include <vector>

#include "audio.h"
#include "ser.h"
#include "ymfm/ymfm_opn.h"

namespace {

constexpr uint64_t CLOCKS_PER_SAMPLE = 144;  // FM input clocks (master / 7) per sample

class Intf : public ymfm::ymfm_interface {
public:
    uint64_t clock = 0;              // input clocks elapsed
    int64_t timer_at[2] = {-1, -1};  // input-clock time a timer expires, -1 = stopped
    uint64_t busy_until = 0;         // input-clock time the chip stops being busy

    void ymfm_set_timer(uint32_t tnum, int32_t duration) override {
        if (tnum > 1) return;
        timer_at[tnum] = duration < 0 ? -1 : static_cast<int64_t>(add_clocks(clock, duration));
    }
    void ymfm_set_busy_end(uint32_t clocks) override { busy_until = clock + clocks; }
    bool ymfm_is_busy() override { return clock < busy_until; }

    void timer_expired(uint32_t tnum) { m_engine->engine_timer_expired(tnum); }

private:
    // clock + n, kept within the non-negative range of a timer time.
    static uint64_t add_clocks(uint64_t base, int32_t n) {
        const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
        const uint64_t d = static_cast<uint64_t>(n);
        return base > limit - d ? limit : base + d;
    }
};

// Built before main, in this order: the chip is constructed on the interface.
Intf intf;
ymfm::ym2612 chip(intf);

// The chip as built, before any clock: its reset keeps the engine's clock count, whose
// low bits set timer B's phase, so every machine start restores this first.
std::vector<uint8_t> power_on = [] {
    std::vector<uint8_t> blob;
    ymfm::ymfm_saved_state saver(blob, true);
    chip.save_restore(saver);
    return blob;
}();

// Fires the timers due up to input-clock time next, earliest first (timer B first
// when both fall on the same clock). A timer reloads at least one sample's worth of
// clocks later, so this ends.
void fire_timers(uint64_t next) {
    for (;;) {
        const int64_t a = intf.timer_at[0], b = intf.timer_at[1];
        const bool due_a = a >= 0 && static_cast<uint64_t>(a) <= next;
        const bool due_b = b >= 0 && static_cast<uint64_t>(b) <= next;
        if (!due_a && !due_b) return;
        const uint32_t tnum = (due_b && (!due_a || b <= a)) ? 1 : 0;
        const uint64_t at = static_cast<uint64_t>(intf.timer_at[tnum]);
        // A time before the present (only from a damaged state) counts as now, so
        // the reload cannot fall behind and loop for ever.
        if (at > intf.clock) intf.clock = at;
        intf.timer_at[tnum] = -1;
        intf.timer_expired(tnum);
    }
}

}  // namespace

void fm_init() {
    ymfm::ymfm_saved_state restorer(power_on, false);
    chip.save_restore(restorer);
    chip.reset();
    intf.clock = 0;
    intf.timer_at[0] = intf.timer_at[1] = -1;
    intf.busy_until = 0;
}

// Each access first brings the chip to the time the sound has reached.
void fm_reset() {
    audio_fm_sync();
    chip.reset();
}

void fm_chip_write(uint32_t port, uint8_t value) {
    audio_fm_sync();
    chip.write(port & 3, value);
}

uint8_t fm_chip_read() {
    audio_fm_sync();
    return chip.read_status();
}

void fm_generate(int32_t out[2]) {
    ymfm::ym2612::output_data o;
    chip.generate(&o, 1);
    const uint64_t next = intf.clock + CLOCKS_PER_SAMPLE;
    fire_timers(next);
    intf.clock = next;
    out[0] = o.data[0];
    out[1] = o.data[1];
}

void fm_generate_block(int32_t (*out)[2], uint32_t n) {
    constexpr uint32_t MAX_RUN = 64;
    ymfm::ym2612::output_data o[MAX_RUN];
    while (n > 0) {
        // One call to the library for the samples before the next one in which a timer
        // falls due: no timer fires within them, so nothing between them is missed.
        uint32_t k = n < MAX_RUN ? n : MAX_RUN;
        for (int64_t at : intf.timer_at) {
            if (at < 0) continue;
            const uint64_t a = static_cast<uint64_t>(at);
            const uint64_t due = a <= intf.clock ? 1 : (a - intf.clock + CLOCKS_PER_SAMPLE - 1) / CLOCKS_PER_SAMPLE;
            if (due < k) k = static_cast<uint32_t>(due);
        }
        chip.generate(o, k);
        intf.clock += CLOCKS_PER_SAMPLE * (k - 1);
        const uint64_t next = intf.clock + CLOCKS_PER_SAMPLE;
        fire_timers(next);
        intf.clock = next;
        for (uint32_t i = 0; i < k; i++) {
            out[i][0] = o[i].data[0];
            out[i][1] = o[i].data[1];
        }
        out += k;
        n -= k;
    }
}

uint8_t fm_read(uint32_t address) {
    (void)address;
    audio_catch_up();
    return fm_chip_read();
}

void fm_write(uint32_t address, uint8_t value) {
    audio_catch_up();
    fm_chip_write(address & 3, value);
}

namespace {

// Longest a timer or the busy flag can run: timer B's period, 16 * 256 * 144 clocks.
constexpr uint64_t LONGEST_WAIT = 16 * 256 * CLOCKS_PER_SAMPLE;

// The chip as restored: every operator's envelope state indexes a rate table, and the
// prescale sets the timers' periods (0 would make them fire without end).
bool chip_in_range() {
    auto* engine = chip.debug_engine();
    const uint32_t prescale = engine->clock_prescale();
    if (prescale != 2 && prescale != 3 && prescale != 6) return false;
    for (uint32_t op = 0; op < ymfm::ym2612::fm_engine::OPERATORS; op++) {
        const auto* o = engine->debug_operator(op);
        if (o->debug_eg_state() >= ymfm::EG_STATES || o->debug_eg_attenuation() > 0x3FF) return false;
    }
    return true;
}

// Timers and the busy time no further ahead than their longest period (a damaged
// state could otherwise hold the flags for ever), and a clock far from overflowing.
bool glue_in_range() {
    if (intf.clock > (uint64_t(1) << 62)) return false;
    for (int64_t at : intf.timer_at)
        if (at < -1 || (at >= 0 && static_cast<uint64_t>(at) > intf.clock + LONGEST_WAIT)) return false;
    return intf.busy_until <= intf.clock + LONGEST_WAIT;
}

size_t own_blob_size() {
    std::vector<uint8_t> blob;
    ymfm::ymfm_saved_state saver(blob, true);
    chip.save_restore(saver);
    return blob.size();
}

}  // namespace

void fm_serialize(ser_ctx* ctx) {
    std::vector<uint8_t> blob;
    uint32_t len = 0;
    if (!ctx->reading) {
        ymfm::ymfm_saved_state saver(blob, true);
        chip.save_restore(saver);
        len = static_cast<uint32_t>(blob.size());
        ser_bytes(ctx, &len, sizeof len);
        ser_bytes(ctx, blob.data(), len);
    } else {
        ser_bytes(ctx, &len, sizeof len);
        if (ctx->error || len > ctx->cap - ctx->pos) {
            ctx->error = 1;  // the rest of the FM block is not read
            return;
        }
        blob.resize(len);
        ser_bytes(ctx, blob.data(), len);
        // Only a blob of this library's own layout is restored; it opens with the
        // 9-bit register address, which indexes the register file.
        if (len != own_blob_size() || len < 2 || (blob[1] & ~1u) != 0) ctx->error = 1;
        if (!ctx->error) {
            ymfm::ymfm_saved_state restorer(blob, false);
            chip.save_restore(restorer);
            ser_check(ctx, chip_in_range());
        }
    }
    ser_bytes(ctx, &intf.clock, sizeof intf.clock);
    ser_bytes(ctx, intf.timer_at, sizeof intf.timer_at);
    ser_bytes(ctx, &intf.busy_until, sizeof intf.busy_until);
    if (ctx->reading) ser_check(ctx, glue_in_range());
}
