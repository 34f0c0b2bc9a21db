// The BIOS emulation on homebrew discs: boot, the kernel's entries and level-2 wake-ups,
// CD BIOS reads with headers, the controller's DMA and host port, CD-DA play, the
// backup-RAM calls, word-RAM handover in both modes, the timer and the pads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cdc.h"
#include "disc.h"
#include "disc_pattern.h"
#include "hle.h"
#include "io.h"
#include "m68k.h"
#include "test_util.h"
#include "vdp.h"
#include "zcd.h"
#include "zcd_test_util.h"

namespace {

// The request block and counters of core_sp.s, and the job flag of core_ip.s.
constexpr uint32_t REQ = 0x7000, WAIT = 0x7001, CALL = 0x7002, REGS = 0x7004, OUTR = 0x7014, OUTSR = 0x7024;
constexpr uint32_t INITS = 0x7030, MAINS = 0x7032, L2S = 0x7034, TIMERS = 0x7036, WAKES = 0x703A;
constexpr uint32_t CDBIOS = 0x5F22, BURAM = 0x5F16;
constexpr uint32_t JOB_WRAM_TAKE = 0x6200, JOB_1M = 0x6240, JOB_TIMER = 0x6280, JOB_CDC_TAKE = 0x62C0,
                   JOB_CDC_HOST = 0x6300, JOB_REPORTED = 0x6340;
constexpr uint32_t FLAG = 0xF000, RESULT = 0xF010;   // work RAM offsets

uint16_t prg16(uint32_t a) { return uint16_t(zcd.prg_ram[a] << 8 | zcd.prg_ram[a + 1]); }
uint32_t prg32(uint32_t a) { return uint32_t(prg16(a)) << 16 | prg16(a + 2); }
void set_prg32(uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; i++) zcd.prg_ram[a + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t header_of(uint32_t lba) {
    uint32_t m = lba + 150;
    auto bcd = [](uint32_t v) { return (v / 10) * 16 + v % 10; };
    return bcd(m / 4500) << 24 | bcd(m / 75 % 60) << 16 | bcd(m % 75) << 8 | 1;
}
uint16_t work16(uint32_t a) { return uint16_t(zcd.work_ram[a] << 8 | zcd.work_ram[a + 1]); }

struct bios_result {
    uint32_t d0, d1, a0, a1;
    bool carry;
};

class Hle : public ::testing::Test {
protected:
    static std::string disc_path, disc_dir;
    static void TearDownTestSuite() {
        disc_close();
        std::filesystem::remove_all(disc_dir);
    }
    static void SetUpTestSuite() {
        std::string dir = zcdtest::suite_dir("Hle");
        testutil::mkdisc({"--out", dir + "/core", "--format", "cue2352", "--ip", testutil::guest("core_ip"), "--sp",
                          testutil::guest("core_sp"), "--sectors", "300", "--audio", "gen:60"});
        disc_dir = dir;
        disc_path = dir + "/core.cue";
    }
    void SetUp() override {
        char err[256] = "";
        ASSERT_TRUE(machine_start(disc_path.c_str(), err, sizeof err)) << err;
        frames(3);   // the SP's initialisation has run
    }
    void TearDown() override { io_six_button = 0; }
    static void frames(int n) {
        for (int i = 0; i < n; i++) zcd_run_frame();
    }
    // One call made by the SP's main entry: a BIOS jump slot or a job.
    static bios_result call(uint32_t address, uint32_t d0, uint32_t d1 = 0, uint32_t a0 = 0, uint32_t a1 = 0) {
        zcd.prg_ram[CALL] = uint8_t(address >> 8);
        zcd.prg_ram[CALL + 1] = uint8_t(address);
        set_prg32(REGS, d0);
        set_prg32(REGS + 4, d1);
        set_prg32(REGS + 8, a0);
        set_prg32(REGS + 12, a1);
        zcd.prg_ram[REQ] = 1;
        for (int i = 0; i < 20 && zcd.prg_ram[REQ]; i++) frames(1);
        EXPECT_EQ(zcd.prg_ram[REQ], 0) << "the SP did not serve the request";
        return {prg32(OUTR), prg32(OUTR + 4), prg32(OUTR + 8), prg32(OUTR + 12), (prg16(OUTSR) & 1) != 0};
    }
    // One job of the IP; waits until it is done.
    static void main_job(uint8_t job) {
        zcd.work_ram[FLAG] = job;
        for (int i = 0; i < 20 && zcd.work_ram[FLAG]; i++) frames(1);
        EXPECT_EQ(zcd.work_ram[FLAG], 0) << "the IP did not finish job " << int(job);
    }
};
std::string Hle::disc_path, Hle::disc_dir;

TEST_F(Hle, BootBuildsTheMachineAndRunsTheKernel) {
    EXPECT_EQ(main_r16(0x000000), 0x00FF);
    EXPECT_EQ(main_r16(0x000004), 0x0000);
    EXPECT_EQ(main_r16(0x000006), 0x0200);
    EXPECT_EQ(main_r16(0x000200), 0xA001);
    EXPECT_EQ(main_r16(0x000400), 0x4E73);
    EXPECT_EQ(main_r16(0x000402), 0xA00F);
    EXPECT_EQ(main_r16(0x00007A), 0xFD06);   // level-6 vector low word
    EXPECT_EQ(work16(0xFD00), 0x4EF9);
    // The IP runs from 0xFF0000; the SP's initialisation ran once, main again and again.
    EXPECT_GT(zcd.work_ram[0xF007] | zcd.work_ram[0xF006], 0);
    EXPECT_EQ(prg16(INITS), 1);
    EXPECT_GT(prg16(MAINS), 100);
    EXPECT_EQ(zcd.prg_ram[0x5EF1], 0xFF);
    EXPECT_EQ(zcd.sres, 1);
    EXPECT_EQ(zcd.ien2, 1);
    EXPECT_EQ(zcd.sub_mask, 0x3E);
    // The SP's entries point into its table, the fourth (zero) at the RTS.
    EXPECT_EQ(prg32(0x5F2A), 0x6020u + prg16(0x6020));
    EXPECT_EQ(prg32(0x5F3C), 0x000382u);
    EXPECT_EQ(prg16(0x6000 + 0x200), 0x3039) << "the SP is copied whole";
}

TEST_F(Hle, LevelTwoRequestsWakeTheSp) {
    zcd.prg_ram[WAIT] = 1;
    zcd.work_ram[FLAG] = 1;   // the IP sends level-2 requests
    frames(10);
    EXPECT_GT(work16(0xF002), 10);
    EXPECT_GT(prg16(L2S), 5);
    EXPECT_GT(prg16(WAKES), 5);
    EXPECT_LE(prg16(WAKES), prg16(L2S) + 1);
    uint16_t mains = prg16(MAINS);
    zcd.work_ram[FLAG] = 0;   // no more requests: wv waits
    frames(3);
    EXPECT_LE(prg16(MAINS), mains + 1);
}

TEST_F(Hle, CdBiosReadsIntoPrgRamWithHeaders) {
    set_prg32(0x7100, 100);   // LBA
    set_prg32(0x7104, 3);     // count
    EXPECT_FALSE(call(CDBIOS, 0x20, 0, 0x7100).carry);
    frames(10);
    for (uint32_t lba = 100; lba < 103; lba++) {
        ASSERT_FALSE(call(CDBIOS, 0x8A).carry) << "a sector waits";
        bios_result r = call(CDBIOS, 0x8B);
        ASSERT_FALSE(r.carry);
        EXPECT_EQ(r.d0, header_of(lba));
        EXPECT_EQ(r.d1, 0u);
        r = call(CDBIOS, 0x8C, 0, 0x20000, 0x7200);
        ASSERT_FALSE(r.carry);
        EXPECT_EQ(r.a0, 0x20800u);
        EXPECT_EQ(r.a1, 0x7204u);
        EXPECT_EQ(zcd.prg_ram[0x20000], disc_pattern::byte(lba, 0));
        EXPECT_EQ(zcd.prg_ram[0x207FF], disc_pattern::byte(lba, 2047));
        EXPECT_EQ(zcd.prg_ram[0x7203], 0x01);
        EXPECT_EQ(zcd.prg_ram[0x7202], uint8_t(header_of(lba) >> 8)) << "header bytes minute, second, frame, mode";
        call(CDBIOS, 0x8D);
    }
    EXPECT_TRUE(call(CDBIOS, 0x8A).carry);
    EXPECT_TRUE(call(CDBIOS, 0x8B).carry);
    EXPECT_TRUE(call(CDBIOS, 0x8C, 0, 0x20000, 0x7200).carry);
    // From first to last: last below first reads one sector.
    set_prg32(0x7100, 120);
    set_prg32(0x7104, 5);
    call(CDBIOS, 0x21, 0, 0x7100);
    EXPECT_EQ(drive.end, 121u);
    EXPECT_EQ(call(CDBIOS, 0x81).a0, 0x5E80u);
}

TEST_F(Hle, ControllerDmaAndHostPort) {
    set_prg32(0x7100, 50);
    set_prg32(0x7104, 2);
    call(CDBIOS, 0x20, 0, 0x7100);
    frames(10);
    // DMA into PRG-RAM at 0x30000 (address register in 8-byte units).
    bios_result r = call(JOB_CDC_TAKE, 0x0500, 0x30000 / 8);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(zcd.prg_ram[0x30000], disc_pattern::byte(50, 0));
    EXPECT_EQ(zcd.prg_ram[0x307FF], disc_pattern::byte(50, 2047));
    EXPECT_EQ(zcd.cdc_dma_addr, 0x30000 / 8 + 256);
    EXPECT_EQ(zcd.cdc_mode & 0x8000, 0x8000);
    // The sub CPU's host port, word by word, into PRG-RAM at 0x40000.
    r = call(JOB_CDC_HOST, 0x0300, 0, 0x40000);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.a0, 0x40800u);
    EXPECT_EQ(zcd.prg_ram[0x40000], disc_pattern::byte(51, 0));
    EXPECT_EQ(zcd.prg_ram[0x407FF], disc_pattern::byte(51, 2047));
}

TEST_F(Hle, CdDaPlaySeekPauseResume) {
    uint32_t track2 = uint32_t(disc_toc().tracks[1].start);
    zcd.prg_ram[0x7100] = 0;
    zcd.prg_ram[0x7101] = 2;
    call(CDBIOS, 0x12, 0, 0x7100);   // play track 2 once
    frames(30);
    EXPECT_EQ(drive.state, CD_PLAY);
    EXPECT_EQ(drive.track, 2);
    EXPECT_GT(drive.lba, track2);
    EXPECT_EQ(call(CDBIOS, 0x81).a0, 0x5E80u);
    EXPECT_EQ(prg16(0x5E80), 0x0100);
    call(CDBIOS, 0x03);
    uint32_t at = drive.lba;
    frames(10);
    EXPECT_EQ(drive.state, CD_PAUSE);
    EXPECT_EQ(drive.lba, at);
    call(CDBIOS, 0x04);
    EXPECT_EQ(drive.state, CD_PLAY);
    frames(5);
    EXPECT_GT(drive.lba, at);
    // Seek to a track: nothing for track 0 or past the last one.
    zcd.prg_ram[0x7101] = 9;
    call(CDBIOS, 0x15, 0, 0x7100);
    EXPECT_EQ(drive.state, CD_PLAY);
    zcd.prg_ram[0x7101] = 2;
    call(CDBIOS, 0x15, 0, 0x7100);
    EXPECT_EQ(drive.state, CD_PAUSE);
    EXPECT_EQ(drive.lba, track2);
    // A data read ends the track: resume afterwards does nothing.
    set_prg32(0x7100, 10);
    call(CDBIOS, 0x17, 0, 0x7100);
    call(CDBIOS, 0x03);
    call(CDBIOS, 0x04);
    EXPECT_NE(drive.state, CD_PLAY);
    EXPECT_EQ(drive.track, 0);
}

// The CD BIOS codes the other tests do not reach, each through the SP's call of the BIOS
// slot: the drive state each one leaves, and no message (every code here is known).
TEST_F(Hle, EveryCdBiosCodeThroughTheDispatcher) {
    const uint32_t track2 = uint32_t(disc_toc().tracks[1].start);
    const uint32_t lead_out = uint32_t(disc_toc().leadout);
    auto play_track2 = [] {
        zcd.prg_ram[0x7101] = 2;
        call(CDBIOS, 0x12, 0, 0x7100);
    };
    auto reading = [] {
        set_prg32(0x7100, 20);
        set_prg32(0x7104, 3);
        call(CDBIOS, 0x20, 0, 0x7100);
        frames(12);
        ASSERT_TRUE(cdc_stat());
    };
    struct Case {
        uint16_t code;
        std::function<void()> before;
        uint32_t d1;
        std::function<void()> check;
    };
    const Case cases[] = {
        {0x02, play_track2, 0, [] {
             EXPECT_EQ(drive.state, CD_STOP);
             EXPECT_EQ(drive.deliver, 0);
         }},
        {0x10, [] { drive.inited = 0; }, 0, [] {
             EXPECT_EQ(drive.inited, 1);
             EXPECT_GT(drive.init_wait, 20);
         }},
        {0x11, [] { zcd.prg_ram[0x7101] = 2; }, 0, [&] {
             EXPECT_EQ(drive.play_mode, 2);
             EXPECT_EQ(drive.track, 2);
             EXPECT_EQ(drive.end, lead_out);
         }},
        {0x13, [] { zcd.prg_ram[0x7101] = 2; }, 0, [&] {
             EXPECT_EQ(drive.play_mode, 1);
             EXPECT_EQ(drive.repeat_lba, track2);
         }},
        {0x16, [] { zcd.prg_ram[0x7101] = 2; }, 0, [&] {
             EXPECT_EQ(drive.state, CD_PAUSE);
             EXPECT_EQ(drive.lba, track2);
         }},
        {0x19, [] { zcd.prg_ram[0x7101] = 2; }, 0, [&] {
             EXPECT_EQ(drive.state, CD_PAUSE);
             EXPECT_EQ(drive.lba, track2);
         }},
        {0x18, [] { set_prg32(0x7100, 123); }, 0, [] {
             EXPECT_EQ(drive.state, CD_PAUSE);
             EXPECT_EQ(drive.lba, 123u);
         }},
        {0x85, [] {}, 0, [] { EXPECT_EQ(drive.state, CD_STOP); }},
        {0x86, [] {}, 0, [] { EXPECT_EQ(drive.state, CD_STOP); }},
        {0x87, [] { drive.deliver = 0; }, 0, [] { EXPECT_EQ(drive.deliver, 1); }},
        {0x88, [] { drive.deliver = 0; }, 0, [] { EXPECT_EQ(drive.deliver, 1); }},
        {0x89, reading, 0, [] {
             EXPECT_EQ(drive.deliver, 0);
             EXPECT_FALSE(cdc_stat());
         }},
        {0x95, [] {}, 0x0102, [] { EXPECT_EQ(zcd.led, 0x02); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        zcd.prg_ram[0x7100] = 0;
        c.before();
        testing::internal::CaptureStderr();
        const bios_result r = call(CDBIOS, c.code, c.d1, 0x7100);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(r.carry);
        c.check();
    }
}

// The main boot ROM's services, called by the main CPU: a VDP register list (0xA003) and
// a VRAM DMA set-up (0xA004) that turns DMA on for the transfer and restores register 1.
TEST_F(Hle, MainBootRomServices) {
    const uint16_t list[] = {0x8164, 0x8A55, 0x8C00, 0, 0x8B07};   // register 1: display on, no DMA
    for (int i = 0; i < 5; i++) {
        zcd.work_ram[0x8100 + 2 * i] = uint8_t(list[i] >> 8);
        zcd.work_ram[0x8101 + 2 * i] = uint8_t(list[i]);
    }
    for (int i = 0; i < 8; i++) zcd.work_ram[0x9000 + i] = uint8_t(0xC1 + i);
    const uint16_t code[] = {0x4EB8, 0x02B0, 0x4EB8, 0x02D4, 0x60FE};   // jsr 0x2B0; jsr 0x2D4; bra self
    for (int i = 0; i < 5; i++) {
        zcd.work_ram[0x8000 + 2 * i] = uint8_t(code[i] >> 8);
        zcd.work_ram[0x8001 + 2 * i] = uint8_t(code[i]);
    }
    mcpu.pc = 0xFF8000;
    mcpu.a[1] = 0xFF8100;
    mcpu.d[0] = 0x40200080;   // VRAM write at 0x0020, DMA
    mcpu.d[1] = 0xFF9000;
    mcpu.d[2] = 4;
    mcpu.sr = 0x2700;
    frames(1);
    EXPECT_EQ(mcpu.pc, 0xFF8008u) << "both services returned";
    EXPECT_EQ(mcpu.a[1], 0xFF8100u);
    EXPECT_EQ(vdp.regs[10], 0x55);
    EXPECT_EQ(vdp.regs[12], 0x00);
    EXPECT_EQ(vdp.regs[11], 0x00) << "the list ends at the zero word";
    EXPECT_EQ(vdp.regs[1], 0x64) << "register 1 as before the DMA";
    for (int i = 0; i < 8; i++) EXPECT_EQ(vdp.vram[0x20 + i], 0xC1 + i) << i;
}

TEST_F(Hle, BackupRamThroughTheBios) {
    call(BURAM, 6);   // format
    bios_result r = call(BURAM, 0, 0, 0, 0x7300);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.d0 & 0xFFFF, 125u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zcd.prg_ram + 0x7300), 12), "RAM_CARTRIDG");
    memcpy(zcd.prg_ram + 0x7400, "GAME_SAVE__", 11);
    zcd.prg_ram[0x740B] = 0;
    zcd.prg_ram[0x740C] = 0;
    zcd.prg_ram[0x740D] = 2;
    for (int i = 0; i < 128; i++) zcd.prg_ram[0x7500 + i] = uint8_t(i);
    EXPECT_FALSE(call(BURAM, 4, 0, 0x7400, 0x7500).carry);
    EXPECT_FALSE(call(BURAM, 3, 0, 0x7400, 0x7600).carry);
    EXPECT_EQ(memcmp(zcd.prg_ram + 0x7500, zcd.prg_ram + 0x7600, 128), 0);
    EXPECT_FALSE(call(BURAM, 8, 0, 0x7400, 0x7500).carry);
    EXPECT_EQ(call(BURAM, 1).d0 & 0xFFFF, 123u);
    int size = 0;
    ASSERT_NE(bram_file(reinterpret_cast<const uint8_t*>("GAME_SAVE__"), &size), nullptr);
    EXPECT_EQ(size, 128);
    // Write protection of PRG-RAM applies to what the services write.
    main_w8(0xA12002, 0x36);   // 0x6C00 bytes protected; the request block is above
    memset(zcd.prg_ram + 0x6800, 0xEE, 128);
    EXPECT_FALSE(call(BURAM, 3, 0, 0x7400, 0x6800).carry);
    EXPECT_EQ(zcd.prg_ram[0x6800], 0xEE);
}

TEST_F(Hle, WordRamHandoverBetweenTheCpus) {
    zcd.work_ram[FLAG] = 2;   // IP: write 0x1234, DMNA, wait for RET
    frames(2);
    EXPECT_EQ(zcd.ret, 0);
    bios_result r = call(JOB_WRAM_TAKE, 0);
    EXPECT_EQ(r.d0 & 0xFFFF, 0x1234u);
    frames(2);
    EXPECT_EQ(zcd.work_ram[FLAG], 0);
    EXPECT_EQ(work16(RESULT), 0x5678);
    // 1M: each CPU writes the start of its own bank; the banks interleave by word.
    call(JOB_1M, 0);
    main_job(5);
    EXPECT_EQ(work16(RESULT + 2), 0x1357);
    const uint8_t want[4] = {0x13, 0x57, 0xAB, 0xCD};
    EXPECT_EQ(memcmp(zcd.word_ram, want, 4), 0);
}

TEST_F(Hle, TimerInterruptReachesTheSp) {
    call(JOB_TIMER, 0, 9);   // every 10 ticks of 384 sub clocks
    uint16_t before = prg16(TIMERS);
    frames(4);
    // 4 frames = 834,406 sub clocks = 2,172 ticks: about 217 interrupts.
    int fired = prg16(TIMERS) - before;
    EXPECT_GE(fired, 214);
    EXPECT_LE(fired, 219);
}

TEST_F(Hle, PadsThroughTheIoPorts) {
    io_set_pad(0, PAD_UP | PAD_A);
    main_job(3);
    EXPECT_EQ(zcd.work_ram[RESULT + 4], 0x7E);
    EXPECT_EQ(zcd.work_ram[RESULT + 5], 0x22);
    io_six_button = 1;
    io_set_pad(0, PAD_UP | PAD_A | PAD_X | PAD_MODE);
    frames(1);
    main_job(4);
    const uint8_t want[8] = {0x22, 0x7E, 0x22, 0x7E, 0x20, 0x73, 0x2F, 0x7E};
    for (int i = 0; i < 8; i++) EXPECT_EQ(zcd.work_ram[RESULT + 8 + i], want[i]) << "read " << i;
}

TEST_F(Hle, UnimplementedEntriesAreReportedOnceAndReturn) {
    std::string err = zcdtest::child_stderr([] {
        main_job(6);
        main_job(6);
        call(JOB_REPORTED, 0);
        call(JOB_REPORTED, 0);
        call(CDBIOS, 0x55);
        if (work16(RESULT + 6) != 2) _exit(3);
    });
    EXPECT_EQ(err,
              "orvane: unimplemented main BIOS entry at 001000\n"
              "orvane: unimplemented sub BIOS entry at 0003b8\n"
              "orvane: unimplemented sub BIOS entry at 0003bc\n"
              "orvane: CDBIOS function 55\n");
}

// Discs with a damaged header, built from a good one.
class HleHeader : public ::testing::Test {
protected:
    std::string dir;
    std::vector<uint8_t> image;
    void SetUp() override {
        dir = testutil::scratch_dir();
        testutil::mkdisc({"--out", dir + "/h", "--format", "iso", "--ip", testutil::guest("core_ip"), "--sp",
                          testutil::guest("core_sp")});
        image = testutil::read_file(dir + "/h.iso");
        ASSERT_GT(image.size(), 0x9000u);
    }
    void put32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) image[off + i] = uint8_t(v >> (24 - 8 * i));
    }
    uint32_t get32(size_t off) const {
        return uint32_t(image[off]) << 24 | image[off + 1] << 16 | image[off + 2] << 8 | image[off + 3];
    }
    bool boot(char* err, size_t size) {
        testutil::write_file(dir + "/h.iso", image);
        return machine_start((dir + "/h.iso").c_str(), err, size);
    }
};

TEST_F(HleHeader, NotABootDisc) {
    image[3] = 'x';
    char err[64] = "";
    EXPECT_FALSE(boot(err, sizeof err));
    EXPECT_STREQ(err, "not a Zarn-CD disc");
    char small[5] = "";
    EXPECT_FALSE(boot(small, sizeof small));
    EXPECT_STREQ(small, "not ");
}

TEST_F(HleHeader, SpEntryTableOutsidePrgRamGivesNoneEntries) {
    uint32_t sp = get32(0x40);
    put32(sp + 0x18, 0xFFFFFFF0u);
    char err[64] = "";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(boot(err, sizeof err)) << err;
    std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msg.rfind("orvane: ", 0), 0u) << msg;
    EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1);
    for (uint32_t slot = 0x5F28; slot <= 0x5F3A; slot += 6) EXPECT_EQ(prg32(slot + 2), 0x000382u);
    for (int i = 0; i < 3; i++) zcd_run_frame();
    EXPECT_EQ(zcd.prg_ram[0x5EF1], 0xFF) << "the kernel runs on";
}

TEST_F(HleHeader, HeaderSumsDoNotWrap) {
    uint32_t ip_off = get32(0x30), sp_off = get32(0x40), sp_size = get32(0x44);
    // IP offset + size would wrap to a small number in 32 bits.
    put32(0x34, 0u - ip_off + 0x10);
    char err[64] = "";
    ASSERT_TRUE(boot(err, sizeof err)) << err;
    uint32_t area = sp_off + sp_size;
    EXPECT_EQ(zcd.work_ram[0], image[0x200]) << "the IP up to the end of the header area is copied";
    EXPECT_EQ(zcd.work_ram[area - 0x201], image[area - 1]);
    // An SP whose offset + size wraps: only what lies inside the area read is copied.
    put32(0x34, get32(0x34));
    put32(0x40, 0xFFFFFF00u);
    put32(0x44, 0x200);
    ASSERT_TRUE(boot(err, sizeof err)) << err;
    EXPECT_EQ(prg32(0x5F2A), 0x000382u) << "no SP: its entries are none";
}

}  // namespace
