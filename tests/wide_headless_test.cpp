// The widescreen mode end to end: a homebrew disc run by the headless frame runner with
// --wide. The disc holds stage-program names but no real program, the input script pokes
// a stage program's words into word RAM and, later, the time-warp signature into work RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"
#include "wide_tab.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t be16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

struct WideRun {
    int status;
    std::string dir;
};

// Runs 12 frames; the script pokes R11A__'s own words at frame 2 and the time-warp
// signature at frame 6. Shots of frames 4 and 11, dumps at the end.
WideRun run_disc(const std::string& base, const std::string& name, bool wide) {
    const std::string dir = base + "/" + name;
    testutil::mkdisc({"--out", base + "/disc", "--format", "iso", "--ip", testutil::guest("wide_ip"), "--sp",
                      testutil::guest("smoke_sp"), "--file", "R11A__.MMD=@16384", "--file", "STSEL_.MMD=@2048"});
    std::string script;
    wide_tab_builtin();
    int r11a = -1;
    for (int i = 0; i < wide_nfiles; i++)
        if (std::string(wide_files[i].name) == "R11A__.MMD") r11a = i;
    const wide_file& f = wide_files[r11a];
    char line[64];
    for (int k = 0; k < f.count; k++) {
        const wide_site& s = wide_sites[f.first + k];
        for (int j = 0; j < s.nwords; j++) {
            const uint32_t at = 0x200000 + s.offset + 2u * uint32_t(j);
            snprintf(line, sizeof line, "2 W %x %x\n2 W %x %x\n", at, s.old_words[j] >> 8, at + 1, s.old_words[j] & 0xFF);
            script += line;
        }
    }
    const uint8_t warp[16] = {0x21, 0xFC, 0x00, 0xFF, 0x21, 0x70, 0xFD, 0x08,
                              0x41, 0xF8, 0x80, 0x00, 0x3E, 0x3C, 0x1E, 0xFF};
    for (int i = 0; i < 16; i++) {
        snprintf(line, sizeof line, "6 W %x %x\n", 0xFF2000 + i, warp[i]);
        script += line;
    }
    std::vector<std::string> args = {"/bin/sh", "-c", "mkdir -p \"$1\" && cd \"$1\" && shift && exec \"$0\" \"$@\" 2>err.txt",
                                     ORVANE_PATH, dir, "--frames", "12", "--script", base + "/s.txt", "--shot", "4",
                                     "--shot", "11", "--shotprefix", "p", "--dump", "d", base + "/disc.iso"};
    if (wide) args.insert(args.begin() + 5, "--wide");
    testutil::write_text(base + "/s.txt", script);
    return WideRun{testutil::run(args), dir};
}

}  // namespace

TEST(WideHeadless, WideOptionWidensAndPatchesWithoutARealProgram) {
    const std::string base = testutil::scratch_dir();
    wide_tab_builtin();

    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "--wide" : "plain");
        const WideRun r = run_disc(base, wide ? "wide" : "plain", wide);
        ASSERT_EQ(r.status, 0);
        const Bytes before = testutil::read_file(r.dir + "/p_00004.bmp");
        const Bytes after = testutil::read_file(r.dir + "/p_00011.bmp");
        ASSERT_GE(before.size(), 54u);
        ASSERT_GE(after.size(), 54u);
        // No program matched the screen at frame 4: the console's width.
        EXPECT_EQ(le32(before, 18), 320u);
        // The time-warp screen widens by 54 columns a side.
        EXPECT_EQ(le32(after, 18), wide ? 428u : 320u);
        EXPECT_EQ(uint32_t(-int32_t(le32(after, 22))), 224u);
        // The leftmost column shows the plane continued (red or green cells), not a border.
        const uint32_t first = le32(after, le32(after, 10)) & 0xFFFFFF;
        EXPECT_TRUE(first == 0xFF0000 || first == 0x00FF00) << std::hex << first;

        // The stage program's words in word RAM: replaced by the traps only with --wide.
        const Bytes word = testutil::read_file(r.dir + "/d_word.bin");
        ASSERT_EQ(word.size(), 262144u);
        for (int i = 0; i < wide_nfiles; i++) {
            if (std::string(wide_files[i].name) != "R11A__.MMD") continue;
            for (int k = 0; k < wide_files[i].count; k++) {
                const wide_site& s = wide_sites[wide_files[i].first + k];
                EXPECT_EQ(be16(word, s.offset), wide ? s.new_words[0] : s.old_words[0]) << std::hex << s.offset;
            }
        }
    }
}
