// Widescreen mode on synthetic memory: the site table, recognising/patching/restoring a
// stage program in word RAM, the seven trap hooks, the frame-by-frame split, the special
// screens' VRAM rewrites and hooks, and their effect on rendered lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "asic.h"
#include "cdc.h"
#include "disc.h"
#include "hle.h"
#include "intro.h"
#include "m68k.h"
#include "test_util.h"
#include "vdp.h"
#include "vdp_scene.h"
#include "wide.h"
#include "wide_tab.h"
#include "zcd.h"

namespace {

using namespace vdpscene;

int file_index(const char* name) {
    for (int i = 0; i < wide_nfiles; i++)
        if (strcmp(wide_files[i].name, name) == 0) return i;
    return -1;
}

uint16_t wram16(uint32_t off) { return uint16_t(zcd.word_ram[off] << 8 | zcd.word_ram[off + 1]); }
void wram_w16(uint32_t off, uint16_t v) {
    zcd.word_ram[off] = uint8_t(v >> 8);
    zcd.word_ram[off + 1] = uint8_t(v);
}
void work_w16(uint32_t a, int v) {
    zcd.work_ram[a & 0xFFFF] = uint8_t(v >> 8);
    zcd.work_ram[(a + 1) & 0xFFFF] = uint8_t(v);
}

// Writes a program's own (or its replacement) words into word RAM.
void put_program(int file, bool patched) {
    const wide_file& f = wide_files[file];
    for (int k = 0; k < f.count; k++) {
        const wide_site& s = wide_sites[f.first + k];
        for (int j = 0; j < s.nwords; j++) wram_w16(s.offset + 2u * j, patched ? s.new_words[j] : s.old_words[j]);
    }
}
bool program_is(int file, bool patched) {
    const wide_file& f = wide_files[file];
    for (int k = 0; k < f.count; k++) {
        const wide_site& s = wide_sites[f.first + k];
        for (int j = 0; j < s.nwords; j++)
            if (wram16(s.offset + 2u * j) != (patched ? s.new_words[j] : s.old_words[j])) return false;
    }
    return true;
}

// Camera words the level code keeps: position and left/right bounds.
void camera(int cam, int lb, int rb) {
    work_w16(0xFFF700, cam);
    work_w16(0xFFF728, lb);
    work_w16(0xFFF72A, rb);
}
// Camera values giving a split of 0, 54 or 108 columns on the left.
void camera_for(int l) {
    if (l == 0) camera(100, 100, 5000);
    else if (l == 54) camera(1000, 0, 5000);
    else camera(1000, 0, 1000);
}

class Wide : public ::testing::Test {
protected:
    void SetUp() override {
        disc_close();
        zcd_init();
        wide_tab_builtin();
        wide_enable(0);
        wide_frame();   // pictures off if a previous test left them on
        vdp_plane_ext = nullptr;
        vdp_plane_remap = nullptr;
        vdp_vram_dma = nullptr;
        vdp_exl = vdp_exr = 0;
        asic_side = 0;
        wide_disc();
        wide_check();   // nothing recognised: not patched
        zcd.wram_mode = 0;
        zcd.ret = 1;
    }
    void TearDown() override {
        wide_tab_builtin();
        wide_enable(0);
        wide_frame();
        disc_close();
    }

    // R11A__ patched with the mode on, and a level start taken with split l.
    void stage_with_split(int l) {
        put_program(file_index("R11A__.MMD"), false);
        wide_enable(1);
        wide_check();
        camera_for(l);
        m68k_cpu cpu{};
        ASSERT_EQ(wide_trap(&cpu, WIDE_LEVEL_START), 1);
        ASSERT_EQ(wide_get_status().l_shown, l);
    }
};

TEST(WideTable, ShippedTableHoldsTheGivenRowsInProgramOrder) {
    wide_tab_builtin();
    ASSERT_EQ(wide_nfiles, 73);
    EXPECT_STREQ(wide_files[0].name, "DEMO11A.MMD");
    EXPECT_STREQ(wide_files[1].name, "DEMO43C.MMD");
    EXPECT_STREQ(wide_files[3].name, "R11A__.MMD");
    EXPECT_STREQ(wide_files[72].name, "R83D__.MMD");
    int next = 0;
    for (int i = 0; i < wide_nfiles; i++) {
        EXPECT_EQ(wide_files[i].first, next) << wide_files[i].name;
        next += wide_files[i].count;
    }
    EXPECT_EQ(next, wide_nsites);

    struct row { uint32_t offset; int kind; };
    const std::vector<row> r11a = {{0x310A, 1}, {0x3112, 1}, {0x3122, 1}, {0x312C, 1}, {0x313A, 1}, {0x3142, 1},
                                   {0x3150, 2}, {0x315A, 2}, {0x319A, 1}, {0x31D2, 1}, {0x31E0, 2}, {0x324E, 3},
                                   {0x34E2, 7}, {0x34EC, 7}, {0x35D0, 1}, {0x3B0C, 4}, {0x3B16, 5}, {0x3C36, 6}};
    const std::vector<row> demo43c = {{0x32C4, 1}, {0x32CC, 1}, {0x32DC, 1}, {0x32E6, 1}, {0x32F4, 1},
                                      {0x32FC, 1}, {0x330A, 2}, {0x3314, 2}, {0x3322, 3}, {0x35B2, 7},
                                      {0x35BC, 7}, {0x3AD6, 4}, {0x3AE0, 5}, {0x3C00, 6}};
    for (auto [name, rows] : {std::pair{"R11A__.MMD", r11a}, std::pair{"DEMO43C.MMD", demo43c}}) {
        const wide_file& f = wide_files[file_index(name)];
        ASSERT_EQ(f.count, int(rows.size())) << name;
        for (size_t k = 0; k < rows.size(); k++) {
            const wide_site& s = wide_sites[f.first + int(k)];
            const wide_site want = wide_site_of(rows[k].offset, rows[k].kind);
            EXPECT_EQ(s.offset, rows[k].offset);
            EXPECT_EQ(s.nwords, want.nwords);
            EXPECT_EQ(memcmp(&s, &want, sizeof s), 0) << name << " row " << k;
        }
    }
    // The kinds' words.
    struct kind_case { int kind; uint8_t n; uint16_t o0, o1, n0, n1; };
    for (const kind_case& c : {kind_case{1, 1, 0x7AF0, 0, 0xA801, 0}, kind_case{2, 2, 0x3A3C, 0x0140, 0xA802, 0x4E71},
                               kind_case{3, 1, 0x7C15, 0, 0xA803, 0}, kind_case{4, 1, 0x3203, 0, 0xA804, 0},
                               kind_case{5, 2, 0x0C41, 0x0140, 0xA805, 0x4E71},
                               kind_case{6, 2, 0x3628, 0x0008, 0xA806, 0x4E71}, kind_case{7, 1, 0x7A00, 0, 0xA807, 0}}) {
        const wide_site s = wide_site_of(0x3000, c.kind);
        EXPECT_EQ(s.nwords, c.n);
        EXPECT_EQ(s.old_words[0], c.o0);
        EXPECT_EQ(s.old_words[1], c.o1);
        EXPECT_EQ(s.new_words[0], c.n0);
        EXPECT_EQ(s.new_words[1], c.n1);
    }
}

TEST_F(Wide, PatchesAndRestoresOnlyWhileTheMainCpuHoldsWordRamIn2M) {
    const int r11a = file_index("R11A__.MMD");
    put_program(r11a, false);
    wide_enable(1);

    zcd.ret = 0;   // the sub CPU holds word RAM
    wide_check();
    EXPECT_TRUE(program_is(r11a, false));
    EXPECT_FALSE(wide_stage());
    zcd.ret = 1;
    zcd.wram_mode = 1;   // 1M
    wide_check();
    EXPECT_TRUE(program_is(r11a, false));

    zcd.wram_mode = 0;
    wide_check();
    EXPECT_TRUE(program_is(r11a, true));
    wide_status s = wide_get_status();
    EXPECT_EQ(s.cur, r11a);
    EXPECT_TRUE(s.patched);
    EXPECT_FALSE(s.drawn);   // the split waits for the next level start
    EXPECT_TRUE(wide_stage());

    wide_enable(0);
    zcd.ret = 0;
    wide_check();
    EXPECT_TRUE(program_is(r11a, true));
    EXPECT_TRUE(wide_get_status().patched);
    zcd.ret = 1;
    wide_check();
    EXPECT_TRUE(program_is(r11a, false));
    s = wide_get_status();
    EXPECT_EQ(s.cur, r11a);
    EXPECT_FALSE(s.patched);
}

// Start opens the pause menu in a round; when the stage is unknown (after loading a state
// taken while the drive was idle), a recognised stage program stands in for it.
TEST_F(Wide, StartOpensTheMenuOnARecognisedStageWhenTheStageIsUnknown) {
    drive = {};
    intro_state_loaded();   // the drive is idle: no program known
    ASSERT_EQ(intro_stage(), -1);
    EXPECT_FALSE(app_start_opens_menu()) << "no stage program in word RAM";
    put_program(file_index("R11A__.MMD"), false);
    wide_enable(1);
    wide_check();
    ASSERT_TRUE(wide_stage());
    EXPECT_TRUE(app_start_opens_menu());
    wide_enable(0);
    wide_check();
}

TEST_F(Wide, EveryWordMustBePresentToPatchAndEveryWrittenWordToRestore) {
    const int demo = file_index("DEMO43C.MMD");
    const wide_site& two = wide_sites[wide_files[demo].first + 6];   // a MOVE.W #320,D5 site
    ASSERT_EQ(two.nwords, 2);

    // Unpatched program with one operand word changed: not recognised, not touched.
    put_program(demo, false);
    wram_w16(two.offset + 2, 0x0141);
    wide_enable(1);
    wide_check();
    EXPECT_EQ(wide_get_status().cur, -1);
    EXPECT_FALSE(wide_get_status().patched);
    EXPECT_EQ(wram16(two.offset), 0x3A3C);
    EXPECT_EQ(wram16(two.offset + 2), 0x0141);

    // Patched program whose NOP behind a trap was overwritten: not restored.
    put_program(demo, true);
    wide_check();
    ASSERT_EQ(wide_get_status().cur, demo);
    wram_w16(two.offset + 2, 0x1234);
    wide_enable(0);
    wide_check();
    EXPECT_EQ(wide_get_status().cur, -1);
    EXPECT_EQ(wram16(two.offset), 0xA802);
    EXPECT_EQ(wram16(two.offset + 2), 0x1234);
    const wide_site& first = wide_sites[wide_files[demo].first];
    EXPECT_EQ(wram16(first.offset), 0xA801);
}

TEST_F(Wide, AnInjectedTableIsReadThroughItsPointerAndCount) {
    // A program without rows first (never matched), one of two sites, and one whose site
    // runs past the end of word RAM (never matched, never written).
    static const wide_site sites[] = {wide_site_of(0x0100, WIDE_LEFT_EDGE), wide_site_of(0x0104, WIDE_OBJ_LOAD),
                                      wide_site_of(0x3FFFE, WIDE_RIGHT_EDGE)};
    static const wide_file files[] = {{"EMPTY.MMD", 0, 0}, {"TWO.MMD", 0, 2}, {"EDGE.MMD", 2, 1},
                                      {"BROKEN.MMD", 2, 5}};
    wide_files = files;
    wide_nfiles = 4;
    wide_sites = sites;
    wide_nsites = 3;
    wide_enable(1);

    wide_check();   // empty word RAM matches nothing
    EXPECT_EQ(wide_get_status().cur, -1);
    EXPECT_FALSE(wide_stage());

    wram_w16(0x3FFFE, 0x3A3C);
    wide_check();
    EXPECT_EQ(wide_get_status().cur, -1);
    EXPECT_EQ(wram16(0x3FFFE), 0x3A3C);

    put_program(1, false);
    wide_check();
    EXPECT_EQ(wide_get_status().cur, 1);
    EXPECT_EQ(wram16(0x0100), 0xA801);
    EXPECT_EQ(wram16(0x0104), 0xA806);
    EXPECT_EQ(wram16(0x0106), 0x4E71);

    // Rows can be appended without touching the code: the same program with a third site.
    static const wide_site more[] = {wide_site_of(0x0100, WIDE_LEFT_EDGE), wide_site_of(0x0104, WIDE_OBJ_LOAD),
                                     wide_site_of(0x0200, WIDE_COLUMNS)};
    static const wide_file more_files[] = {{"TWO.MMD", 0, 3}};
    wide_files = more_files;
    wide_nfiles = 1;
    wide_sites = more;
    wide_nsites = 3;
    wide_reset();
    put_program(0, false);
    wide_check();
    EXPECT_EQ(wide_get_status().cur, 0);
    EXPECT_EQ(wram16(0x0200), 0xA803);
}

TEST_F(Wide, AProgramFoundPatchedTakesTheSplitAndIsRestoredWhenTheModeIsOff) {
    // As after loading a state saved with the mode on.
    const int demo = file_index("DEMO43C.MMD");
    put_program(demo, true);
    camera_for(54);
    wide_reset();
    wide_check();
    wide_status s = wide_get_status();
    EXPECT_EQ(s.cur, demo);
    EXPECT_EQ(s.l_shown, 54);
    EXPECT_EQ(s.lb_base, 0);
    EXPECT_EQ(s.cam_last, 1000);
    EXPECT_FALSE(s.drawn);   // the restore rewrote the sites
    EXPECT_TRUE(program_is(demo, false));

    put_program(demo, true);
    wide_enable(1);
    wide_reset();
    wide_check();
    s = wide_get_status();
    EXPECT_TRUE(s.drawn);
    EXPECT_TRUE(s.patched);
    EXPECT_TRUE(program_is(demo, true));
}

TEST(WideSplit, TargetFollowsTheCameraAndItsBounds) {
    struct { int cam, lb, rb, want; } cases[] = {
        {1000, 0, 5000, 54},     // open level: 54 and 54
        {100, 80, 5000, 20},     // left bound 20 columns away
        {100, 100, 5000, 0},     // at the left bound
        {1000, 0, 1000, 108},    // at the right bound
        {1000, 0, 1050, 58},     // right bound 50 away: 58 on the left
        {1000, 960, 1100, 40},   // left bound inside (m, k]
        {100, 200, 5000, 0},     // bound ahead of the camera: clamped
        {1000, 0, 800, 108},     // right bound behind: clamped
    };
    for (auto& c : cases) EXPECT_EQ(wide_target(c.cam, c.lb, c.rb), c.want) << c.cam << " " << c.lb << " " << c.rb;
}

TEST_F(Wide, TrapsEmulateTheReplacedInstructionsWithTheEdgesMovedOut) {
    struct edge { int l; int32_t el, er, cols; };
    for (const edge& e : {edge{0, -16, 432, 28}, edge{54, -80, 384, 29}, edge{108, -128, 320, 28}}) {
        SCOPED_TRACE(e.l);
        camera_for(e.l);
        m68k_cpu cpu{};
        cpu.sr = 0x271F;
        cpu.d[5] = 0x12345678;
        EXPECT_EQ(wide_trap(&cpu, WIDE_LEVEL_START), 1);   // takes the split, then MOVEQ
        EXPECT_EQ(cpu.d[5], uint32_t(e.el));
        EXPECT_EQ(wide_get_status().l_shown, e.l);

        cpu.d[5] = 0xABCD0000;
        EXPECT_EQ(wide_trap(&cpu, WIDE_LEFT_EDGE), 1);
        EXPECT_EQ(cpu.d[5], uint32_t(e.el));
        cpu.d[5] = 0xABCD0000;
        EXPECT_EQ(wide_trap(&cpu, WIDE_RIGHT_EDGE), 1);
        EXPECT_EQ(cpu.d[5], 0xABCD0000u | uint32_t(e.er));
        cpu.d[6] = 0xFFFFFFFF;
        EXPECT_EQ(wide_trap(&cpu, WIDE_COLUMNS), 1);
        EXPECT_EQ(cpu.d[6], uint32_t(e.cols));
        cpu.d[1] = 0x5555FFFF;
        cpu.d[3] = 0x77770010;
        EXPECT_EQ(wide_trap(&cpu, WIDE_OBJ_X), 1);
        EXPECT_EQ(cpu.d[1], 0x55550010u + uint32_t(e.l));
        EXPECT_EQ(cpu.sr, 0x271F);   // hooks 1-4 and 7 leave the flags alone

        // Hook 5: CMPI.W #(428 - L),D1.
        cpu.d[1] = 0xFFFF0000u | uint32_t(428 - e.l);
        cpu.sr = 0x2710;
        wide_trap(&cpu, WIDE_OBJ_CMP);
        EXPECT_EQ(cpu.sr, 0x2714) << "Z set, C clear, X kept";
        cpu.d[1] = uint32_t(427 - e.l);
        cpu.sr = 0x2700;
        wide_trap(&cpu, WIDE_OBJ_CMP);
        EXPECT_EQ(cpu.sr, 0x2709) << "C and N set";
        cpu.d[1] = 0x8000;   // -32768 - (428 - L): signed overflow, no borrow
        wide_trap(&cpu, WIDE_OBJ_CMP);
        EXPECT_EQ(cpu.sr, 0x2702);
    }
}

TEST_F(Wide, ObjectHookShiftsByKindAndStaysInsideWorkRam) {
    camera_for(54);
    m68k_cpu cpu{};
    wide_trap(&cpu, WIDE_LEVEL_START);
    struct obj { uint32_t a0; uint8_t kind; int x; int want; };
    const obj cases[] = {
        {0xFF8000, 0x19, 500, 500 - 54},
        {0xFF8040, 0x1C, 500, 500 - 54},
        {0xFF8080, 0x05, 500, 500},
        {0xFFFFFC, 0x05, 300, 300},   // A0 + 8 wraps to FF0004
        {0xFFFFFF, 0x19, 300, 246},   // odd, and the word straddles the end of work RAM
    };
    for (const obj& o : cases) {
        zcd.work_ram[o.a0 & 0xFFFF] = o.kind;
        work_w16(o.a0 + 8, o.x);
        cpu.a[0] = o.a0;
        cpu.d[3] = 0xDEAD0000;
        cpu.sr = 0x2705;
        EXPECT_EQ(wide_trap(&cpu, WIDE_OBJ_LOAD), 1);
        EXPECT_EQ(cpu.d[3], 0xDEAD0000u | uint16_t(o.want)) << std::hex << o.a0;
        EXPECT_EQ(cpu.sr, 0x2705);
    }
    EXPECT_EQ(zcd.work_ram[0xF754], 0);   // the split is not moving

    // Hook 6 marks a moving split in FFF754 bits 2-3.
    stage_with_split(54);
    vdp.width = 320;
    work_w16(0xFF1926, 1000);
    work_w16(0xFFF72A, 1000);   // right bound reached: the split heads for 108
    wide_frame();
    ASSERT_TRUE(wide_get_status().split_moving);
    zcd.work_ram[0xF754] = 0x01;
    cpu.a[0] = 0xFF8000;
    wide_trap(&cpu, WIDE_OBJ_LOAD);
    EXPECT_EQ(zcd.work_ram[0xF754], 0x0D);
}

TEST_F(Wide, OtherTrapNumbersAreNotHandled) {
    m68k_cpu cpu{};
    cpu.d[5] = 0x11111111;
    for (int n : {0, 8, 9, 0x80, 255}) EXPECT_EQ(wide_trap(&cpu, n), 0) << n;
    EXPECT_EQ(cpu.d[5], 0x11111111u);

    // Through the BIOS emulation's line-A hook: 4 clocks, then the hook.
    camera_for(0);
    mcpu.ir = 0xA807;
    mcpu.cycles = 0;
    EXPECT_EQ(hle_main_trap(&mcpu), 1);
    EXPECT_EQ(mcpu.cycles, 4);
    EXPECT_EQ(mcpu.d[5], 0xFFFFFFF0u);
    mcpu.ir = 0xA802;
    EXPECT_EQ(hle_main_trap(&mcpu), 1);
    EXPECT_EQ(mcpu.d[5] & 0xFFFF, 432u);
    mcpu.ir = 0xA808;
    EXPECT_EQ(hle_main_trap(&mcpu), 0);
}

TEST_F(Wide, TheStageSplitSlidesTwelveColumnsAFrame) {
    stage_with_split(54);
    vdp.width = 320;
    // Camera at the level's left bound: the split travels from 54 to 0.
    work_w16(0xFF1926, 0);
    camera(0, 100, 5000);
    std::vector<int> seen;
    for (int f = 0; f < 6; f++) {
        wide_frame();
        seen.push_back(vdp_exl);
        EXPECT_EQ(vdp_exl + vdp_exr, 108);
    }
    EXPECT_EQ(seen, (std::vector<int>{42, 30, 18, 6, 0, 0}));
    EXPECT_FALSE(wide_get_status().split_moving);
    EXPECT_EQ(wide_get_status().lb_base, 0) << "the bound only lowers lb_base";

    // The split follows the camera exactly: not moving.
    stage_with_split(0);
    camera(100, 100, 5000);
    work_w16(0xFF1926, 100);
    wide_frame();
    work_w16(0xFF1926, 104);
    wide_frame();
    EXPECT_EQ(vdp_exl, 4);
    EXPECT_FALSE(wide_get_status().split_moving);

    // H32, or the mode never patched: no extra columns.
    vdp.width = 256;
    wide_frame();
    EXPECT_EQ(vdp_exl + vdp_exr, 0);
}

// H40 plane B of 64 x 32 cells at 0xE000 with green odd and red even cell columns.
void striped_plane() {
    set_reg(1, 0x44);      // display on, mode 5
    set_reg(4, 7);         // plane B at 0xE000
    set_reg(2, 0x30);      // plane A at 0xC000 (empty)
    set_reg(12, 0x81);     // H40
    set_reg(13, 0x3F);     // hscroll at 0xFC00
    set_reg(16, 0x01);     // 64 x 32
    cram(1, 0x000E);
    cram(2, 0x00E0);
    solid_pattern(1, 1);
    solid_pattern(2, 2);
    for (int row = 0; row < 32; row++)
        for (int col = 0; col < 64; col++) vram_word(uint16_t(0xE000 + row * 128 + col * 2), name(1 + (col & 1)));
}
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

TEST_F(Wide, TheSplitWidensTheRenderedLine) {
    vdp_reset();
    striped_plane();
    stage_with_split(54);
    work_w16(0xFF1926, 1000);
    wide_frame();
    ASSERT_EQ(vdp_exl, 54);
    vdp_frame_start();
    vdp_line(0);
    EXPECT_EQ(vdp.line_width[0], 428);
    EXPECT_EQ(vdp.frame[0][54], kRed);        // column 0: cell 0
    EXPECT_EQ(vdp.frame[0][53], kGreen);      // column -1: plane column 511, cell 63
    EXPECT_EQ(vdp.frame[0][54 - 9], kRed);    // column -9: cell 62
    EXPECT_EQ(vdp.frame[0][54 + 320], kRed);     // column 320: cell 40
    EXPECT_EQ(vdp.frame[0][54 + 328], kGreen);   // column 328: cell 41
    EXPECT_EQ(vdp.frame[0][427], kRed);          // column 373: cell 46
}


// ---- screens ------------------------------------------------------------------------------

class WideScreens : public Wide {
protected:
    void SetUp() override {
        Wide::SetUp();
        const std::string dir = testutil::scratch_dir();
        testutil::mkdisc({"--out", dir + "/d", "--format", "iso", "--file", "STSEL_.MMD=@5000", "--file",
                          "SOUND.PCM=@6000", "--file", "TITLEM.MMD=@2048", "--file", "SPMM__.MMD=@4096", "--file",
                          "PLANET_M.MMD=@100", "--file", "R11A__.MMD=@70000", "--file", "DUMMY4.MMD=@1"});
        char err[256];
        ASSERT_TRUE(disc_open((dir + "/d.iso").c_str(), err, sizeof err)) << err;
        wide_disc();
        vdp_reset();
        set_reg(1, 0x44);   // display on, mode 5: registers 11-23 writable
        wide_enable(1);
    }
    void TearDown() override {
        drive.state = CD_STOP;
        Wide::TearDown();
    }
    // The drive reads a sector of the named file during the next frame start.
    void read_file(const char* name, uint32_t sector = 0) {
        iso_entry e{};
        ASSERT_TRUE(iso_find(name, &e)) << name;
        drive.state = CD_READ;
        drive.lba = e.lba + sector;
        wide_frame();
        drive.state = CD_STOP;
    }
    static uint16_t vram16(uint32_t a) { return uint16_t(vdp.vram[a] << 8 | vdp.vram[a + 1]); }
    static void vram_w(uint32_t a, uint16_t v) {
        vdp.vram[a] = uint8_t(v >> 8);
        vdp.vram[a + 1] = uint8_t(v);
    }
};

TEST_F(WideScreens, TheDiscProgramListFollowsTheDrive) {
    wide_frame();
    wide_status s = wide_get_status();
    EXPECT_EQ(s.nprogs, 6);   // the .MMD files of the root
    EXPECT_EQ(s.prog, -1);

    read_file("STSEL_.MMD", 2);   // 5,000 bytes: sectors 0-2
    EXPECT_STREQ(wide_get_status().prog_name, "STSEL_.MMD");
    read_file("SOUND.PCM");       // not a program: the last one seen stays
    EXPECT_STREQ(wide_get_status().prog_name, "STSEL_.MMD");
    read_file("DUMMY4.MMD");
    EXPECT_STREQ(wide_get_status().prog_name, "DUMMY4.MMD");
    drive.state = CD_PLAY;        // not reading data: kept
    drive.lba = 0;
    wide_frame();
    EXPECT_STREQ(wide_get_status().prog_name, "DUMMY4.MMD");

    wide_reset();
    EXPECT_EQ(wide_get_status().prog, -1);
    EXPECT_EQ(wide_get_status().nprogs, 6);
    wide_disc();
    EXPECT_EQ(wide_get_status().nprogs, -1);
}

TEST_F(WideScreens, MenusRepeatPlaneBSidewaysAndHidePlaneA) {
    striped_plane();
    cram(3, 0x0E00);
    solid_pattern(3, 3);
    for (int row = 0; row < 32; row++)
        for (int col = 0; col < 64; col++) vram_word(uint16_t(0xC000 + row * 128 + col * 2), name(3));
    read_file("STSEL_.MMD");
    EXPECT_EQ(vdp_exl, 54);
    EXPECT_EQ(vdp_exr, 54);
    ASSERT_EQ(vdp_plane_remap, &menu_remap);

    int dy = 0;
    EXPECT_EQ(menu_remap(1, 330, 0, &dy, 0), VDP_REMAP_TRANSPARENT);
    for (auto [col, want] : {std::pair{320, 264}, {375, 319}, {376, 264}, {-1, 55}, {-56, 0}, {-57, 55}})
        EXPECT_EQ(menu_remap(0, col, 0, &dy, 0), want) << col;

    vdp_frame_start();
    vdp_line(0);
    ASSERT_EQ(vdp.line_width[0], 428);
    EXPECT_EQ(vdp.frame[0][54 + 100], 0x0000FFu);   // plane A over plane B in the picture
    EXPECT_EQ(vdp.frame[0][54 + 320], kGreen);      // shows column 264: cell 33
    EXPECT_EQ(vdp.frame[0][53], kRed);              // shows column 55: cell 6

    set_reg(12, 0x00);   // H32
    read_file("DUMMY4.MMD");
    EXPECT_EQ(vdp_exl, 42);
    EXPECT_EQ(vdp_exr, 42);
    EXPECT_EQ(menu_remap(0, 256, 0, &dy, 0), 200);
}

TEST_F(WideScreens, TheTimeWarpScreenRepeatsItsColumnsInAnyProgram) {
    static const uint8_t warp[16] = {0x21, 0xFC, 0x00, 0xFF, 0x21, 0x70, 0xFD, 0x08,
                                     0x41, 0xF8, 0x80, 0x00, 0x3E, 0x3C, 0x1E, 0xFF};
    set_reg(12, 0x81);
    set_reg(16, 0x01);
    vram_w(0xE000 + 5 * 128 + 0, 0x1234);    // row 5, column 0
    vram_w(0xE000 + 31 * 128 + 46, 0x5678);  // row 31, column 23
    vram_w(0xE000 + 31 * 128 + 48, 0x9ABC);  // row 31, column 24: not copied
    memcpy(&zcd.work_ram[0x2000], warp, sizeof warp);
    read_file("TITLEM.MMD");
    EXPECT_EQ(vdp_exl, 54);
    EXPECT_EQ(vdp_exr, 54);
    EXPECT_EQ(vram16(0xE000 + 5 * 128 + 80), 0x1234);    // column 40
    EXPECT_EQ(vram16(0xE000 + 31 * 128 + 126), 0x5678);  // column 63
    EXPECT_EQ(vram16(0xE000 + 31 * 128 + 48), 0x9ABC);   // the picture's own columns stay

    // A 32-cell plane is left alone but still widened; H32 is not the time-warp screen.
    set_reg(16, 0x00);
    vram_w(0xE000 + 80, 0);
    wide_frame();
    EXPECT_EQ(vram16(0xE000 + 80), 0);
    EXPECT_EQ(vdp_exl, 54);
    zcd.work_ram[0x200F] ^= 1;
    wide_frame();
    EXPECT_EQ(vdp_exl, 0) << "H40 TITLEM without the signature is a stage";
}

TEST_F(WideScreens, TheH32ProgramScreenRepeatsEachRowsEdges) {
    set_reg(12, 0x00);
    set_reg(16, 0x01);
    set_reg(4, 6);   // plane B at 0xC000
    auto entry = [](int row, int col) { return vram16(0xC000 + uint32_t(row) * 128 + uint32_t(col) * 2); };
    for (int row = 0; row < 32; row++)
        for (int col = 0; col < 64; col++) vram_w(0xC000 + row * 128 + col * 2, uint16_t(row * 64 + col));
    read_file("PLANET_M.MMD");
    EXPECT_EQ(vdp_exl, 42);
    EXPECT_EQ(vdp_exr, 42);
    struct { int row, col, from; } cases[] = {
        {0, 32, 0}, {0, 47, 15}, {0, 63, 31}, {0, 48, 16},                  // period 32
        {17, 32, 21}, {17, 43, 21}, {17, 47, 25}, {20, 63, 10}, {20, 53, 0}, {20, 52, 10}, {20, 48, 6},   // period 11
        {21, 32, 0},
        {22, 32, 32},                        // row 22 untouched
    };
    for (auto& c : cases) EXPECT_EQ(entry(c.row, c.col), c.row * 64 + c.from) << c.row << "," << c.col;
}

// Plane B rows 12-19 of the title screen as the known title lays them out: what matters
// to the check is the digest of these 1,024 bytes.
void title_block(uint32_t base) {
    for (uint32_t i = 0; i < 1024; i++) vdp.vram[(base + 0x600 + i) & 0xFFFF] = 0;
    const uint8_t tail[5] = {6, 55, 206, 131, 5};
    for (uint32_t i = 0; i < 5; i++) vdp.vram[(base + 0x600 + 1019 + i) & 0xFFFF] = tail[i];
}

TEST_F(WideScreens, TheTitleScreenRemapsPlaneBSidesWhenItsLayoutIsKnown) {
    set_reg(12, 0x00);
    set_reg(16, 0x01);
    set_reg(4, 7);
    title_block(0xE000);
    EXPECT_EQ(wide_title_digest(), 0x03CF0A7Eu);
    read_file("TITLEM.MMD");
    wide_status s = wide_get_status();
    EXPECT_TRUE(s.title_known);
    EXPECT_TRUE(s.pic_on);
    EXPECT_EQ(s.pic_plane_a, 0);
    EXPECT_EQ(s.pic_top, 0);
    EXPECT_EQ(vdp_plane_remap, &title_remap);
    EXPECT_EQ(vdp_plane_ext, &pic_ext);
    EXPECT_EQ(vdp_vram_dma, &pic_dma);
    EXPECT_EQ(asic_side, 48);
    EXPECT_EQ(vdp_exl, 42);
    EXPECT_EQ(vdp_exr, 42);

    struct { int plane, col, line, want, dy; } cases[] = {
        {0, -1, 96, 105, 0},     // left, base 106: 106 + (-1)
        {0, -1, 132, 68, 3},     // mirrored: 68 - 1 - (-1)
        {0, -5, 140, 227, -1},
        {0, 256, 96, 64, 0},     // right, f = 0
        {0, 258, 146, 201, 0},   // mirrored: 204 - 1 - 2
        {0, 260, 159, 82, -1},
        {0, -1, 95, -1, 0},      // outside lines 96-159: unchanged
        {0, 300, 160, 300, 0},
        {1, -1, 100, -1, 0},     // plane A: unchanged
    };
    for (auto& c : cases) {
        int dy = 0;
        EXPECT_EQ(title_remap(c.plane, c.col, c.line, &dy, 0), c.want) << c.col << " line " << c.line;
        EXPECT_EQ(dy, c.dy) << c.col << " line " << c.line;
    }

    vdp.vram[0xE600] = 1;   // another layout: side pictures only
    wide_frame();
    EXPECT_FALSE(wide_get_status().title_known);
    int dy = 0;
    EXPECT_EQ(title_remap(0, -1, 132, &dy, 0), -1);
    EXPECT_EQ(vdp_plane_ext, &pic_ext);

    set_reg(12, 0x81);   // TITLEM in H40: a stage split, pictures kept
    wide_frame();
    EXPECT_EQ(vdp_exl, 0);
    EXPECT_TRUE(wide_get_status().pic_on);
    EXPECT_EQ(vdp_plane_ext, &pic_ext);
    EXPECT_EQ(vdp_plane_remap, nullptr);
}

TEST_F(WideScreens, SidePicturesTravelFromTheAsicThroughDmaToTheLine) {
    set_reg(12, 0x00);
    set_reg(16, 0x01);
    read_file("TITLEM.MMD");
    for (int r = 0; r < 128; r++)
        for (int i = 0; i < 96; i++) asic_side_px[r][i] = uint8_t((r + i) & 15);
    wide_wram_to_main();
    for (int r = 0; r < 128; r++) memset(asic_side_px[r], 0, 96);   // later operations don't matter

    pic_dma(0x3020, 0, 100);
    wide_status s = wide_get_status();
    EXPECT_FALSE(s.pic_have[0]);
    EXPECT_TRUE(s.pic_have[1]);
    EXPECT_EQ(pic_ext(0, 0, -1, 0x100, 5), 5);           // left index 0
    EXPECT_EQ(pic_ext(0, 0, -48, 0x100, 5), (5 + 47) & 15);
    EXPECT_EQ(pic_ext(0, 0, 256, 0x100, 5), (5 + 48) & 15);
    EXPECT_EQ(pic_ext(0, 0, 256 + 47, 0x100, 95), (95 + 95) & 15);
    EXPECT_EQ(pic_ext(0, 0, -49, 0x100, 5), -1);
    EXPECT_EQ(pic_ext(0, 0, 256 + 48, 0x100, 5), -1);
    EXPECT_EQ(pic_ext(0, 0, -1, 0x100, 96), -1);         // rows 0-95 only
    EXPECT_EQ(pic_ext(1, 0, -1, 0x100, 5), -1);          // plane A is not the picture plane
    EXPECT_EQ(pic_ext(0, 0, -1, 0x000, 5), -1);          // half 0 not yet copied

    // Destinations outside the two picture halves change nothing.
    memset(asic_side_px, 9, sizeof asic_side_px);
    wide_wram_to_main();
    pic_dma(0x6020, 0, 1);
    pic_dma(0x0010, 0, 1);
    EXPECT_FALSE(wide_get_status().pic_have[0]);
    EXPECT_EQ(pic_ext(0, 0, -1, 0x100, 5), 5);

    // A 68000-to-VRAM DMA to 0x0020 fills half 0; the VDP draws it in the extra columns.
    set_reg(1, 0x54);   // display and DMA on
    set_reg(15, 2);
    set_reg(19, 1);
    set_reg(20, 0);
    set_reg(21, 0x00);
    set_reg(22, 0x80);
    set_reg(23, 0x7F);   // source 0xFF0000
    command(0x21, 0x0020);
    EXPECT_TRUE(wide_get_status().pic_have[0]);
    cram(9, 0x0E00);
    read_file("TITLEM.MMD");
    vdp_frame_start();
    vdp_line(0);
    ASSERT_EQ(vdp.line_width[0], 42 + 256 + 42);
    EXPECT_EQ(vdp.frame[0][41], 0x0000FFu);         // column -1: side pixel 9
    EXPECT_EQ(vdp.frame[0][42 + 256], 0x0000FFu);   // column 256
}

TEST_F(WideScreens, TheSpmmScreenUsesPlaneAPicturesAndRepeatsPlaneBRows) {
    set_reg(12, 0x00);
    set_reg(16, 0x01);
    set_reg(4, 7);
    for (int row = 0; row < 32; row++)
        for (int col = 0; col < 64; col++) vram_w(0xE000 + row * 128 + col * 2, uint16_t(row * 64 + col));
    read_file("SPMM__.MMD");
    wide_status s = wide_get_status();
    EXPECT_TRUE(s.pic_on);
    EXPECT_EQ(s.pic_plane_a, 1);
    EXPECT_EQ(s.pic_top, 128);
    EXPECT_EQ(vdp_plane_ext, &pic_ext);
    EXPECT_EQ(vdp_plane_remap, nullptr);
    EXPECT_EQ(asic_side, 48);
    EXPECT_EQ(vdp_exl, 42);
    EXPECT_EQ(vram16(0xE000 + 16 * 128 + 64), 16 * 64 + 0);
    EXPECT_EQ(vram16(0xE000 + 27 * 128 + 126), 27 * 64 + 31);
    EXPECT_EQ(vram16(0xE000 + 15 * 128 + 64), 15 * 64 + 32);
    EXPECT_EQ(vram16(0xE000 + 28 * 128 + 64), 28 * 64 + 32);

    // A stage program turns the pictures off; so does switching the mode off.
    read_file("R11A__.MMD");
    EXPECT_FALSE(wide_get_status().pic_on);
    EXPECT_EQ(vdp_plane_ext, nullptr);
    EXPECT_EQ(vdp_vram_dma, nullptr);
    EXPECT_EQ(asic_side, 0);
    read_file("SPMM__.MMD");
    EXPECT_TRUE(wide_get_status().pic_on);
    wide_enable(0);
    wide_frame();
    EXPECT_FALSE(wide_get_status().pic_on);
    EXPECT_EQ(vdp_plane_ext, nullptr);
    EXPECT_EQ(vdp_exl + vdp_exr, 0);
}

}  // namespace
