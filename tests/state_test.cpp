// Save states on a busy homebrew disc: both CPUs, the Z80 with FM, VDP DMA, CD-DA,
// PCM and the graphics ASIC all running. Round trips, continuity, refusals of damaged
// files (the machine untouched), and the atomic save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asic.h"
#include "audio.h"
#include "cdc.h"
#include "m68k.h"
#include "state.h"
#include "test_util.h"
#include "vdp.h"
#include "z80.h"
#include "zcd.h"

namespace {

using Bytes = std::vector<uint8_t>;

// File offsets of the sections (fixed up to the FM block).
constexpr size_t ZCD_AT = 8;
constexpr size_t MCPU_AT = 991928;
constexpr size_t CLOCKS_AT = 992104;  // main_mclk_done, then timer_frac
constexpr size_t VDP_AT = 992116;
constexpr size_t Z80_AT = 1058245;
constexpr size_t CDC_AT = 1066535;
constexpr size_t ASIC_AT = 1117841;
constexpr size_t SOUND_AT = 1117894;

const std::string& busy_disc() {
    static std::string path;
    if (path.empty()) {
        const std::string dir = testutil::scratch_dir();
        testutil::mkdisc({"--out", dir + "/busy", "--format", "cue2352", "--ip", testutil::guest("state_ip"), "--sp",
                          testutil::guest("state_sp"), "--audio", "gen:600", "--audio", "gen:900"});
        path = dir + "/busy.cue";
    }
    return path;
}

void start_busy(int frames) {
    char err[256] = "";
    ASSERT_TRUE(machine_start(busy_disc().c_str(), err, sizeof err)) << err;
    for (int i = 0; i < frames; ++i) zcd_run_frame();
}

Bytes machine_bytes() {
    ser_ctx ctx{};
    zcd_serialize(&ctx);
    EXPECT_EQ(ctx.error, 0);
    Bytes out(ctx.data, ctx.data + ctx.pos);
    std::free(ctx.data);
    return out;
}

uint32_t fm_block_len(const Bytes& s) {
    uint32_t l;
    std::memcpy(&l, &s[SOUND_AT], 4);
    return l;
}

class State : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = testutil::scratch_dir();
        start_busy(120);
    }
    std::string file(const char* name) const { return dir + "/" + name; }
};

// The disc really keeps every device busy, so the round trips below cover them all.
TEST_F(State, TheBusyDiscKeepsEveryDeviceRunning) {
    EXPECT_EQ(drive.state, CD_PLAY) << "CD-DA";
    EXPECT_GT(zcd.prg_ram[0x7002] << 8 | zcd.prg_ram[0x7003], 2) << "ASIC operations finished";
    EXPECT_NE(zcd.work_ram[0xF003], 0) << "main loop passes";
    EXPECT_NE(zram[0x1F00] | zram[0x1F01], 0) << "Z80 spinning";
    int16_t pcm_out[2 * 800];
    EXPECT_EQ(audio_fetch(pcm_out, 800), 800);
    bool loud = false;
    for (int16_t v : pcm_out) loud = loud || v > 500 || v < -500;
    EXPECT_TRUE(loud) << "sound";
    const Bytes s = machine_bytes();
    // VRAM 0-255 is the DMA's copy of the work-RAM block the main loop refreshes.
    // (one pass behind the block now in work RAM: compare its second byte of each long,
    // which only changes every 256 passes).
    int copied = 0;
    for (int i = 0; i < 256; i += 4) copied += s[VDP_AT + i + 1] == zcd.work_ram[0x8000 + i + 1] && s[VDP_AT + i + 1];
    EXPECT_GT(copied, 50) << "VDP DMA";
}

// A machine start powers every device on afresh: nothing of the run before it (sector
// buffers, the CD-DA ring, the FM chip's clock) stays in the machine or in its states.
TEST(StateStart, ARestartKeepsNothingOfTheRunBefore) {
    start_busy(0);
    const Bytes fresh = machine_bytes();
    start_busy(120);
    start_busy(0);
    const Bytes again = machine_bytes();
    ASSERT_EQ(again.size(), fresh.size());
    const auto diff = std::mismatch(fresh.begin(), fresh.end(), again.begin());
    EXPECT_TRUE(diff.first == fresh.end()) << "first difference at offset " << diff.first - fresh.begin();
}

TEST_F(State, SaveLoadSaveIsByteIdenticalAndContinues) {
    ASSERT_TRUE(app_save_state(file("a.state").c_str()));
    const Bytes a = testutil::read_file(file("a.state"));
    EXPECT_EQ(a.size(), STATE_FIXED_BYTES + fm_block_len(a));
    EXPECT_EQ(std::memcmp(a.data(), "OVPS\x02\0\0\0", 8), 0);

    for (int i = 0; i < 30; ++i) zcd_run_frame();  // move on, then come back
    ASSERT_TRUE(app_load_state(file("a.state").c_str()));
    ASSERT_TRUE(app_save_state(file("b.state").c_str()));
    EXPECT_EQ(testutil::read_file(file("b.state")), a);

    // Running on from the loaded state gives what running on from the save gave.
    for (int i = 0; i < 20; ++i) zcd_run_frame();
    const Bytes ran_after_load = machine_bytes();
    ASSERT_TRUE(app_load_state(file("a.state").c_str()));
    for (int i = 0; i < 20; ++i) zcd_run_frame();
    EXPECT_TRUE(machine_bytes() == ran_after_load);

    Bytes longer = a;  // bytes after the last section are ignored
    longer.insert(longer.end(), 100, 0xEE);
    testutil::write_file(file("long.state"), longer);
    ASSERT_TRUE(app_load_state(file("long.state").c_str()));
    EXPECT_TRUE(machine_bytes() == a);
}

// A damaged copy of a real state, and what the refusal must leave.
struct Damage {
    const char* what;
    size_t at;             // file offset; SIZE_MAX = cut the file to `value` bytes
    std::vector<uint8_t> bytes;
};

Bytes le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

TEST_F(State, DamagedFilesAreRefusedAndTheMachineIsUntouched) {
    ASSERT_TRUE(app_save_state(file("good.state").c_str()));
    const Bytes good = testutil::read_file(file("good.state"));
    for (int i = 0; i < 7; ++i) zcd_run_frame();  // the running machine differs from the file
    const Bytes before = machine_bytes();
    ASSERT_FALSE(before == good);

    uint64_t main_clock;
    std::memcpy(&main_clock, &good[CLOCKS_AT], 8);
    const uint64_t far = main_clock + 100 * 896040ull;
    const size_t fm = SOUND_AT + 4 + fm_block_len(good);  // the FM glue fields
    const size_t psg = fm + 32, pcm = psg + 28, counters = pcm + 65636;
    const Damage cases[] = {
        {"magic", 0, {'O', 'V', 'P', 'Z'}},
        {"version 1", 4, le(1, 4)},
        {"version 3", 4, le(3, 4)},
        {"PRG-RAM bank", ZCD_AT + 0xF2025, {4}},
        {"word-RAM mode", ZCD_AT + 0xF2027, {2}},
        {"word-RAM return/bank", ZCD_AT + 0xF2029, {2}},
        {"priority mode", ZCD_AT + 0xF202A, {4}},
        {"line", ZCD_AT + 0xF2298, le(262, 4)},
        {"frame count far from the main clock", ZCD_AT + 0xF22A0, le(1, 8)},
        {"sub clock far behind", ZCD_AT + 0xF22A8, le(0, 8)},
        {"main CPU interrupt level", MCPU_AT + 78, {8}},
        {"main CPU halted", MCPU_AT + 77, {2}},
        {"sub CPU halted", MCPU_AT + 88 + 77, {0x80}},
        {"sub CPU stopped", MCPU_AT + 88 + 76, {2}},
        {"sub CPU run flag", ZCD_AT + 0xF2022, {2}},
        {"sub CPU bus request", ZCD_AT + 0xF2023, {3}},
        {"level-2 enable", ZCD_AT + 0xF2024, {2}},
        {"word-RAM handover flag", ZCD_AT + 0xF2028, {2}},
        {"sub interrupt mask", ZCD_AT + 0xF202E, {0x81}},
        {"stopwatch", ZCD_AT + 0xF2032, le(0x1000, 2)},
        {"LED", ZCD_AT + 0xF2034, {4}},
        {"Z80 bus request", ZCD_AT + 0xF2267, {2}},
        {"Z80 reset", ZCD_AT + 0xF2268, {2}},
        {"TH level", ZCD_AT + 0xF2270, {2}},
        {"6-button phase", ZCD_AT + 0xF2271, {5}},
        {"main clock far ahead", CLOCKS_AT, le(far, 8)},
        {"VDP width", VDP_AT + 0x10100, le(512, 4)},
        {"VDP stall negative", VDP_AT + 0x10104, le(uint32_t(-5), 4)},
        {"VDP stall far ahead", VDP_AT + 0x10104, le(0x7FFFFFFF, 4)},
        {"VDP line counter", VDP_AT + 65800 + 320 + 1, le(5000, 4)},
        {"Z80 bank", Z80_AT + 8272, le(0x200, 2)},
        {"Z80 clock far ahead", Z80_AT + 8274, le(far, 8)},
        {"Z80 clock in the past", Z80_AT + 8274, le(1, 8)},
        {"Z80 interrupt end far ahead", Z80_AT + 8282, le(far, 8)},
        {"drive state", CDC_AT + 0, le(6, 4)},
        {"drive tick accumulator", CDC_AT + 32, le(0xFFFFFFFF, 4)},
        {"drive track", CDC_AT + 36, le(100, 4)},
        {"FIFO head", CDC_AT + 16456, le(8, 4)},
        {"FIFO count", CDC_AT + 16460, le(9, 4)},
        {"transfer position", CDC_AT + 18516, le(2050, 4)},
        {"transfer length", CDC_AT + 18520, le(uint32_t(-2), 4)},
        {"controller DMA delay", CDC_AT + 18525, le(uint32_t(-1), 4)},
        {"CD-DA ring overfull", CDC_AT + 51298, le(0x7FFFFFFF, 4)},
        {"ASIC stamp shift", ASIC_AT + 33, le(40, 4)},
        {"ASIC map shift", ASIC_AT + 37, le(31, 4)},
        {"ASIC dot mask", ASIC_AT + 29, le(0xFFFFFFFF, 4)},
        {"ASIC line time", ASIC_AT + 49, le(0x7FFFFFFF, 4)},
        {"FM length past the end", SOUND_AT, le(0x7FFFFFFF, 4)},
        {"FM register address", SOUND_AT + 4 + 1, {0x80}},
        {"FM timer far ahead", fm + 8, le(uint64_t(1) << 40, 8)},
        {"PSG latch", psg + 26, {8}},
        {"PSG volume", psg + 8, {16}},
        {"PCM bank", pcm + 65537, {16}},
        {"PCM channel select", pcm + 65538, {8}},
        {"sound clock far ahead", counters + 32, le(far, 8)},
        {"cut in the header", SIZE_MAX, le(6, 8)},
        {"cut in the machine record", SIZE_MAX, le(500000, 8)},
        {"cut in the VDP", SIZE_MAX, le(VDP_AT + 1000, 8)},
        {"cut in the CD section", SIZE_MAX, le(CDC_AT + 20000, 8)},
        {"cut in the FM block", SIZE_MAX, le(SOUND_AT + 100, 8)},
        {"cut one byte short", SIZE_MAX, le(good.size() - 1, 8)},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        Bytes bad = good;
        if (d.at == SIZE_MAX) {
            uint64_t n;
            std::memcpy(&n, d.bytes.data(), 8);
            bad.resize(n);
        } else {
            std::memcpy(&bad[d.at], d.bytes.data(), d.bytes.size());
        }
        testutil::write_file(file("bad.state"), bad);
        EXPECT_FALSE(app_load_state(file("bad.state").c_str()));
        EXPECT_TRUE(machine_bytes() == before);
    }
    // The unchanged file still loads.
    ASSERT_TRUE(app_load_state(file("good.state").c_str()));
    EXPECT_TRUE(machine_bytes() == good);
}

TEST_F(State, MissingOrEmptyFilesAreRefused) {
    const Bytes before = machine_bytes();
    EXPECT_FALSE(app_load_state(file("none.state").c_str()));
    testutil::write_file(file("empty.state"), {});
    EXPECT_FALSE(app_load_state(file("empty.state").c_str()));
    EXPECT_FALSE(app_load_state(dir.c_str()));  // a folder
    Bytes huge = machine_bytes();                // a state with 20 MB of trailing junk
    huge.resize(20u << 20);
    testutil::write_file(file("huge.state"), huge);
    EXPECT_FALSE(app_load_state(file("huge.state").c_str()));
    EXPECT_TRUE(machine_bytes() == before);
}

TEST_F(State, AFailedSaveKeepsTheEarlierFile) {
    const std::string path = file("slot.state");
    testutil::write_file(path, {'o', 'l', 'd'});
    // The new state does not fit on the disk: the old one stays, no temporary is left.
    {
        testutil::FileSizeLimit full(1000);
        EXPECT_FALSE(app_save_state(path.c_str()));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(testutil::read_file(path), (Bytes{'o', 'l', 'd'}));
    const std::string folder = path.substr(0, path.rfind('/'));
    for (const std::string& name : testutil::list_dir(folder))
        EXPECT_EQ(name.find("slot.state."), std::string::npos) << name;

    EXPECT_FALSE(app_save_state(file("no/such/folder.state").c_str()));

    ASSERT_TRUE(app_save_state(path.c_str()));  // a good save replaces it, leaving no temporary
    EXPECT_EQ(testutil::read_file(path), machine_bytes());
    for (const std::string& name : testutil::list_dir(folder))
        EXPECT_EQ(name.find("slot.state."), std::string::npos) << name;
}

std::vector<std::string> lines_without_frame_numbers(const std::string& path) {
    std::vector<std::string> out;
    const Bytes bytes = testutil::read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        out.push_back(line.substr(line.find(' ') + 1));
        at = end + 1;
    }
    return out;
}

std::vector<int16_t> wav_samples(const std::string& path) {
    const Bytes b = testutil::read_file(path);
    std::vector<int16_t> s(b.size() > 44 ? (b.size() - 44) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), &b[44], s.size() * 2);
    return s;
}

// Run A for 150 frames; run B for 100 and save; run C from B's state for 50. C's machine
// follows A's frames 100-149 exactly. C's sound starts from rebuilt resamplers and fresh
// mixer filters (neither is part of a state), so it follows A's closely, not bit for bit.
TEST(StateRunner, ContinuityThroughTheHeadlessRunner) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = busy_disc();
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ORVANE_PATH);
        args.push_back(disc);
        ASSERT_EQ(testutil::run(args), 0);
    };
    run({"--frames", "150", "--hashlog", dir + "/a.txt", "--wav", dir + "/a.wav"});
    run({"--frames", "100", "--savestate", dir + "/b.state", "--wav", dir + "/b.wav"});
    run({"--state", dir + "/b.state", "--frames", "50", "--hashlog", dir + "/c.txt", "--wav", dir + "/c.wav"});

    const auto a = lines_without_frame_numbers(dir + "/a.txt");
    const auto c = lines_without_frame_numbers(dir + "/c.txt");
    ASSERT_EQ(a.size(), 150u);
    ASSERT_EQ(c.size(), 50u);
    EXPECT_TRUE(std::equal(c.begin(), c.end(), a.begin() + 100));

    const auto wa = wav_samples(dir + "/a.wav"), wb = wav_samples(dir + "/b.wav"), wc = wav_samples(dir + "/c.wav");
    ASSERT_GT(wa.size(), wb.size());
    const size_t tail = wa.size() - wb.size();
    // The rebuilt resamplers first fill their kernels: at most a few hundred frames.
    ASSERT_LE(wc.size(), tail);
    EXPECT_GE(wc.size() + 2 * 600, tail);
    // Aligned at the end, past the DC blocker's settling (2,000 frames), the two differ
    // only by the resamplers' phase and filter history: far below the signal itself.
    double diff = 0, level = 0;
    const size_t off = wa.size() - wc.size();
    for (size_t i = 4000; i < wc.size(); ++i) {
        const double d = double(wa[off + i]) - double(wc[i]);
        diff += d * d;
        level += double(wc[i]) * double(wc[i]);
    }
    EXPECT_GT(level, 0);
    EXPECT_LT(diff, level / 100) << "sound after the load is not the sound of the original run";
}

// The record layouts the file format depends on.
TEST(StateLayout, SectionsHaveTheirFixedSizes) {
    zcd_init();
    const Bytes s = machine_bytes();
    ASSERT_EQ(s.size(), STATE_FIXED_BYTES + fm_block_len(s));
    // A freshly built machine is a valid state too.
    ser_ctx in{};
    Bytes copy = s;
    in.data = copy.data();
    in.cap = copy.size();
    in.reading = 1;
    zcd_serialize(&in);
    EXPECT_EQ(in.error, 0);
    EXPECT_EQ(in.pos, s.size());
}

// Sections 2 and 3: each CPU field at its own offset, least significant byte first.
TEST(StateLayout, CpuRecordFieldsSitAtTheirOffsets) {
    zcd_init();
    for (int i = 0; i < 8; i++) {
        mcpu.d[i] = 0x11000000u + uint32_t(i);
        mcpu.a[i] = 0x22000000u + uint32_t(i);
    }
    mcpu.other_sp = 0x33445566;
    mcpu.pc = 0x00123456;
    mcpu.sr = 0x2715;
    mcpu.ir = 0x4E71;
    mcpu.stopped = 1;
    mcpu.halted = 1;
    mcpu.ipl = 5;
    mcpu.spare = 0x5A;
    mcpu.cycles = 0x0BADCAFE;
    mcpu.ppc = 0x00654320;
    scpu.pc = 0x00006789;
    const Bytes s = machine_bytes();
    auto at = [&](size_t offset, int size) {
        uint64_t v = 0;
        for (int i = size - 1; i >= 0; i--) v = v << 8 | s[offset + size_t(i)];
        return v;
    };
    const struct {
        const char* field;
        size_t offset;
        int size;
        uint64_t value;
    } fields[] = {
        {"d0", 0, 4, 0x11000000}, {"d7", 28, 4, 0x11000007}, {"a0", 32, 4, 0x22000000}, {"a7", 60, 4, 0x22000007},
        {"other_sp", 64, 4, 0x33445566}, {"pc", 68, 4, 0x00123456}, {"sr", 72, 2, 0x2715}, {"ir", 74, 2, 0x4E71},
        {"stopped", 76, 1, 1}, {"halted", 77, 1, 1}, {"ipl", 78, 1, 5}, {"spare", 79, 1, 0x5A},
        {"cycles", 80, 4, 0x0BADCAFE}, {"ppc", 84, 4, 0x00654320},
    };
    for (const auto& f : fields) EXPECT_EQ(at(MCPU_AT + f.offset, f.size), f.value) << f.field;
    EXPECT_EQ(at(MCPU_AT + 88 + 68, 4), 0x00006789u) << "the sub CPU's pc, 88 bytes on";
    zcd_init();   // no odd cycle count left for the tests after this one
}

}  // namespace
