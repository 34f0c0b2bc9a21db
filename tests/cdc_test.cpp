// CD drive and data controller on a generated disc: reads, the FIFO, host ports, DMA,
// CD-DA play with its ring, status word, and damaged positions from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cdc.h"
#include "disc.h"
#include "disc_pattern.h"
#include "test_util.h"
#include "zcd.h"
#include "zcd_test_util.h"

namespace {

// Track 1: data, 200 sectors; track 2: 50 sectors of generated audio; track 3: 40.
class Cdc : public ::testing::Test {
protected:
    static std::string disc_path, disc_dir;
    static void TearDownTestSuite() {
        disc_close();
        std::filesystem::remove_all(disc_dir);
    }
    static void SetUpTestSuite() {
        std::string dir = zcdtest::suite_dir("Cdc");
        testutil::mkdisc({"--out", dir + "/cdc", "--format", "cue2352", "--sectors", "200", "--audio", "gen:50",
                          "--audio", "gen:40"});
        disc_dir = dir;
        disc_path = dir + "/cdc.cue";
    }
    void SetUp() override {
        char err[256] = "";
        ASSERT_TRUE(disc_open(disc_path.c_str(), err, sizeof err)) << err;
        zcd_init();
        ASSERT_EQ(disc_toc().ntracks, 3);
    }

    // Runs exactly n drive ticks.
    static void ticks(int n) {
        for (int i = 0; i < n; i++) cdc_run(int32_t((500000 - drive.tick_acc + 2) / 3));
    }
    static int32_t track_start(int t) { return disc_toc().tracks[t - 1].start; }
    static uint32_t header_of(uint32_t lba) {
        uint32_t m = lba + 150;
        auto bcd = [](uint32_t v) { return (v / 10) * 16 + v % 10; };
        return bcd(m / 4500) << 24 | bcd(m / 75 % 60) << 16 | bcd(m % 75) << 8 | 1;
    }
    static void set_destination(int dd) { sub_w8(0xFF8004, uint8_t(dd)); }

    // The controller's saved fields by position in the save-state order.
    static std::vector<void*> fields() {
        std::vector<void*> out;
        cdc_state_fields([](void* ctx, void* p, size_t) { static_cast<std::vector<void*>*>(ctx)->push_back(p); },
                         &out);
        return out;
    }
    enum { F_DRIVE, F_FIFO, F_HEAD, F_COUNT, F_XFER, F_XHEADER, F_XPOS, F_XLEN, F_XACTIVE, F_DMA, F_CA, F_RING, F_W, F_R };
};
std::string Cdc::disc_path, Cdc::disc_dir;

TEST_F(Cdc, ReadCountSectorsThenPause) {
    cd_read(20, 3);
    EXPECT_EQ(drive.state, CD_SEEK_READ);
    EXPECT_EQ(drive.seek_wait, 8);
    ticks(8);
    EXPECT_EQ(drive.state, CD_READ);
    EXPECT_FALSE(cdc_stat()) << "the first sector comes one tick after the seek";
    ticks(3);
    EXPECT_EQ(drive.state, CD_PAUSE);
    EXPECT_EQ(drive.lba, 23u);
    uint32_t header = 0;
    for (uint32_t lba = 20; lba < 23; lba++) {
        ASSERT_TRUE(cdc_read(&header));
        EXPECT_EQ(header, header_of(lba));
    }
    EXPECT_FALSE(cdc_read(&header));
}

TEST_F(Cdc, EndlessReadAndFullFifo) {
    cd_read(30, 0);
    ticks(8 + 9);
    EXPECT_EQ(drive.state, CD_READ);
    ticks(500);
    EXPECT_EQ(drive.state, CD_READ) << "count 0 never ends";
    cdc_stop();
    cd_read(30, 9);
    ticks(8 + 9);
    uint32_t header = 0;
    uint8_t data[2048], hdr[4];
    for (uint32_t lba = 31; lba <= 38; lba++) {   // the oldest of nine is lost
        ASSERT_TRUE(cdc_read(&header));
        EXPECT_EQ(header, header_of(lba));
        ASSERT_TRUE(cdc_trn(data, hdr));
        EXPECT_EQ(data[100], disc_pattern::byte(lba, 100));
        EXPECT_EQ(data[2047], disc_pattern::byte(lba, 2047));
    }
    EXPECT_FALSE(cdc_stat());
}

// Seek time: |distance| * 60 / 250,000 + 8 ticks, from the drive's position before the call.
TEST_F(Cdc, SeekTimeGrowsWithTheDistance) {
    const struct {
        uint32_t from, to;
        int32_t ticks;
    } cases[] = {{20, 20, 8}, {0, 250000, 68}, {260000, 10, 70}, {0, 0xFFFFFFFFu, 1030800}};
    for (const auto& c : cases) {
        drive.lba = c.from;
        cd_read(c.to, 1);
        EXPECT_EQ(drive.seek_wait, c.ticks) << c.from << " to " << c.to;
        drive.lba = c.from;
        cd_play(2, 0);
        const uint32_t start = uint32_t(track_start(2));
        const uint64_t d = start > c.from ? start - c.from : c.from - start;
        EXPECT_EQ(drive.seek_wait, int32_t(d * 60 / 250000 + 8)) << "play from " << c.from;
    }
}

TEST_F(Cdc, DeliveryOffAdvancesWithoutQueueing) {
    cd_read(10, 4);
    drive.deliver = 0;
    ticks(8 + 4);
    EXPECT_EQ(drive.lba, 14u);
    EXPECT_FALSE(cdc_stat());
}

TEST_F(Cdc, HostPortsReadTheSectorInWords) {
    cd_read(40, 1);
    ticks(9);
    set_destination(3);
    uint32_t header;
    ASSERT_TRUE(cdc_read(&header));
    EXPECT_EQ(zcd.cdc_mode & 0xC000, 0x4000) << "data set ready";
    EXPECT_EQ(main_r16(0xA12008), 0) << "the main CPU's port is not selected";
    for (uint32_t o = 0; o < 2048; o += 2) {
        uint16_t w = sub_r16(0xFF8008);
        ASSERT_EQ(w, uint16_t(disc_pattern::byte(40, o) << 8 | disc_pattern::byte(40, o + 1))) << o;
    }
    EXPECT_EQ(zcd.cdc_mode & 0xC000, 0x8000) << "end of data transfer";
    EXPECT_EQ(sub_r16(0xFF8008), 0);
    // The main CPU's port the same way.
    cd_read(41, 1);
    ticks(9);
    set_destination(2);
    ASSERT_TRUE(cdc_read(&header));
    EXPECT_EQ(main_r16(0xA12008), uint16_t(disc_pattern::byte(41, 0) << 8 | disc_pattern::byte(41, 1)));
    // Half taken through the port: the BIOS transfer copies the rest to the start.
    uint8_t data[2048] = {}, hdr[4];
    ASSERT_TRUE(cdc_trn(data, hdr));
    EXPECT_EQ(data[0], disc_pattern::byte(41, 2));
    EXPECT_EQ(data[2045], disc_pattern::byte(41, 2047));
    EXPECT_EQ(data[2046], 0);
    EXPECT_EQ(hdr[3], 1);
    EXPECT_FALSE(cdc_trn(data, hdr));
}

TEST_F(Cdc, DmaIntoPrgRamWordRamAndPcm) {
    struct Case {
        int dd;
        uint8_t wram_mode_bits;   // sub mode register write, or 0xFF for none
        uint16_t step;            // address advance per sector
    } cases[] = {{5, 0xFF, 256}, {7, 0x00, 256}, {7, 0x04, 256}, {4, 0xFF, 512}};
    for (const Case& c : cases) {
        zcd_init();
        if (c.wram_mode_bits != 0xFF) {
            main_w8(0xA12003, 0x02);   // 2M: word RAM to the sub CPU
            sub_w8(0xFF8003, c.wram_mode_bits);
        }
        cd_read(50, 1);
        ticks(9);
        uint32_t header;
        ASSERT_TRUE(cdc_read(&header));   // DD 0: the sector waits
        sub_w16(0xFF800A, 0x0010);
        set_destination(c.dd);             // a mode write with a sector in transfer: DMA now
        EXPECT_EQ(zcd.cdc_dma_addr, 0x10 + c.step) << "dd " << c.dd;
        EXPECT_EQ(zcd.cdc_mode & 0x8000, 0) << "end of transfer comes later";
        cdc_run(2047);
        EXPECT_EQ(zcd.cdc_mode & 0x8000, 0);
        cdc_run(1);
        EXPECT_EQ(zcd.cdc_mode & 0x8000, 0x8000) << "dd " << c.dd;
        if (c.dd == 5) {
            EXPECT_EQ(zcd.prg_ram[0x80], disc_pattern::byte(50, 0));
            EXPECT_EQ(zcd.prg_ram[0x80 + 2047], disc_pattern::byte(50, 2047));
        } else if (c.dd == 7 && c.wram_mode_bits == 0) {
            EXPECT_EQ(sub_r8(0x080080), disc_pattern::byte(50, 0));
            EXPECT_EQ(sub_r8(0x080080 + 2047), disc_pattern::byte(50, 2047));
        } else if (c.dd == 7) {
            // 1M: into the bank the main CPU does not see, i.e. the sub CPU's.
            EXPECT_EQ(sub_r8(0x0C0080), disc_pattern::byte(50, 0));
            EXPECT_EQ(sub_r8(0x0C0080 + 2047), disc_pattern::byte(50, 2047));
        }
    }
}

TEST_F(Cdc, StatusWordAfterDriveInitialisation) {
    cd_drvinit();
    cd_read(5, 0);
    for (int i = 0; i < 29; i++) {
        ticks(1);
        ASSERT_EQ(sub_r16(0x5E80), 0x8000) << "tick " << i;
    }
    ticks(1);
    EXPECT_EQ(sub_r16(0x5E80), 0x0200);
    cd_pause(true);   // pause during a read does nothing
    EXPECT_EQ(drive.state, CD_READ);
    cd_seek(100);
    ticks(1);
    EXPECT_EQ(sub_r16(0x5E80), 0x0800);
    cd_stop();
    ticks(1);
    EXPECT_EQ(sub_r16(0x5E80), 0x0000);
}

std::vector<cdda_frame> pull_all() {
    std::vector<cdda_frame> out(8192);
    out.resize(size_t(cdda_pull(out.data(), int32_t(out.size()))));
    return out;
}

TEST_F(Cdc, PlayModesAndTheirEnds) {
    struct Case {
        int track, mode;
        uint32_t expect_state;
        int32_t expect_lba_track;   // track whose start the drive reaches (4 = lead-out)
    } cases[] = {{2, 0, CD_PAUSE, 3}, {2, 1, CD_PLAY, 2}, {2, 2, CD_PLAY, 3}, {3, 0, CD_PAUSE, 4}};
    for (const Case& c : cases) {
        zcd_init();
        cd_play(c.track, c.mode);
        EXPECT_EQ(drive.track, c.track);
        ticks(drive.seek_wait + 1);
        ASSERT_EQ(drive.state, CD_PLAY);
        int len = (c.track == 2 ? 50 : 40);
        ticks(len - 1);
        int32_t target = c.expect_lba_track == 4 ? disc_toc().leadout : track_start(c.expect_lba_track);
        EXPECT_EQ(drive.state, c.expect_state) << "track " << c.track << " mode " << c.mode;
        EXPECT_EQ(int32_t(drive.lba), target) << "track " << c.track << " mode " << c.mode;
    }
    // The last track in mode 2 goes to the lead-out and stops there too.
    cd_play(3, 2);
    EXPECT_EQ(drive.end, uint32_t(disc_toc().leadout));
    cd_play(3, 1);
    EXPECT_EQ(drive.end, uint32_t(disc_toc().leadout));
    cd_play(4, 0);
    EXPECT_EQ(drive.state, CD_STOP);
    cd_play(0, 0);
    EXPECT_EQ(drive.state, CD_STOP);
}

TEST_F(Cdc, PlayFeedsTheRingAndPauseResumes) {
    cd_play(2, 0);
    int seek = drive.seek_wait;
    ticks(seek);
    std::vector<cdda_frame> silent = pull_all();
    EXPECT_EQ(silent.size(), size_t(seek) * 588);
    for (const cdda_frame& f : silent) ASSERT_TRUE(f.left == 0 && f.right == 0);
    ticks(2);   // the seek ended on its last tick: audio from the next one
    std::vector<cdda_frame> music = pull_all();
    ASSERT_EQ(music.size(), 2u * 588);
    for (uint32_t n = 0; n < music.size(); n++) {
        ASSERT_EQ(music[n].left, disc_pattern::audio_left(n)) << n;
        ASSERT_EQ(music[n].right, disc_pattern::audio_right(n)) << n;
    }
    cd_pause(true);
    ticks(1);
    EXPECT_EQ(pull_all()[0].left, 0);
    cd_pause(false);
    EXPECT_EQ(drive.state, CD_PLAY);
    ticks(1);
    EXPECT_EQ(pull_all()[0].left, disc_pattern::audio_left(2 * 588)) << "resumes where it paused";
}

TEST_F(Cdc, ResumeAfterADataReadOrStopDoesNothing) {
    cd_play(2, 0);
    ticks(drive.seek_wait + 3);
    cd_read(10, 2);   // a data read ends the play
    ticks(drive.seek_wait + 2);
    EXPECT_EQ(drive.state, CD_PAUSE);
    EXPECT_EQ(drive.track, 0);
    cd_pause(false);
    EXPECT_EQ(drive.state, CD_PAUSE);
    cd_play(2, 0);
    ticks(drive.seek_wait + 2);
    cd_stop();
    cd_pause(false);
    EXPECT_EQ(drive.state, CD_STOP);
}

TEST_F(Cdc, RingKeepsTheNewestFramesAndSurvivesCounterWrap) {
    std::vector<void*> f = fields();
    uint32_t& w = *static_cast<uint32_t*>(f[F_W]);
    uint32_t& r = *static_cast<uint32_t*>(f[F_R]);
    w = r = 0xFFFFFF00u;   // counters just below the wrap
    ticks(20);             // 11,760 frames of silence into an 8,192-frame ring
    EXPECT_EQ(w - r, 8192u);
    std::vector<cdda_frame> got = pull_all();
    EXPECT_EQ(got.size(), 8192u) << "the ring reads across the wrap";
    EXPECT_EQ(cdda_pull(got.data(), 10), 0);
    EXPECT_EQ(cdda_pull(got.data(), 0), 0);
    EXPECT_EQ(cdda_pull(got.data(), -5), 0);
}

// Positions restored from outside are taken into range wherever they index a buffer: the
// FIFO by its slot count and head, the transfer buffer by its position and length.
TEST_F(Cdc, DamagedPositionsStayInsideTheBuffers) {
    std::vector<void*> f = fields();
    cd_read(60, 8);
    ticks(8 + 8);   // sectors 60-67 in slots 0-7
    *static_cast<int32_t*>(f[F_HEAD]) = 1000;   // slot 0, as 1000 & 7
    *static_cast<int32_t*>(f[F_COUNT]) = -7;
    EXPECT_FALSE(cdc_stat()) << "a negative count holds nothing";
    *static_cast<int32_t*>(f[F_COUNT]) = 99;     // at most a full FIFO: the oldest is slot 0
    uint32_t header = 0;
    ASSERT_TRUE(cdc_read(&header));
    EXPECT_EQ(header, header_of(60));
    EXPECT_EQ(*static_cast<int32_t*>(f[F_COUNT]), 7);

    // A position past the buffer: the host port has nothing left and ends the transfer.
    *static_cast<int32_t*>(f[F_XPOS]) = 4000;
    *static_cast<int32_t*>(f[F_XLEN]) = 99999;
    *static_cast<uint8_t*>(f[F_XACTIVE]) = 1;
    set_destination(3);
    EXPECT_EQ(sub_r16(0xFF8008), 0);
    EXPECT_EQ(*static_cast<uint8_t*>(f[F_XACTIVE]), 0);
    EXPECT_EQ(zcd.cdc_mode & 0x8000, 0x8000);
    // A negative position reads from the start, and no further than the sector's end.
    *static_cast<int32_t*>(f[F_XPOS]) = -3;
    *static_cast<uint8_t*>(f[F_XACTIVE]) = 1;
    for (uint32_t o = 0; o < 2048; o += 2)
        ASSERT_EQ(sub_r16(0xFF8008), uint16_t(disc_pattern::byte(60, o) << 8 | disc_pattern::byte(60, o + 1))) << o;
    EXPECT_EQ(sub_r16(0xFF8008), 0);
    // The BIOS transfer and the DMA the same way.
    uint8_t data[2048] = {}, hdr[4];
    *static_cast<int32_t*>(f[F_XPOS]) = -100;
    ASSERT_TRUE(cdc_trn(data, hdr));
    EXPECT_EQ(data[0], disc_pattern::byte(60, 0));
    EXPECT_EQ(data[2047], disc_pattern::byte(60, 2047));
    *static_cast<int32_t*>(f[F_XPOS]) = -100;
    *static_cast<uint8_t*>(f[F_XACTIVE]) = 1;
    sub_w16(0xFF800A, 0x0010);
    set_destination(5);
    EXPECT_EQ(zcd.cdc_dma_addr, 0x10 + 256);
    EXPECT_EQ(zcd.prg_ram[0x80], disc_pattern::byte(60, 0));
    EXPECT_EQ(zcd.prg_ram[0x80 + 2047], disc_pattern::byte(60, 2047));
    EXPECT_EQ(zcd.prg_ram[0x80 + 2048], 0);
}

}  // namespace
