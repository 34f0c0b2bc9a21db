// Translated guest code end to end: the homebrew discs translated at build time run in
// orvane_rc (the program with their generated tables) translated and with --interp; the
// hash logs, memory dumps, WAVs, pictures and save states must be byte-identical, and
// most instructions must have run translated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

struct RunResult {
    std::string out;
    unsigned long long blocks[2] = {}, interpreted[2] = {};
};

RunResult run_disc(const std::string& disc, const std::string& prefix, bool interp) {
    std::vector<std::string> args{ORVANE_RC_PATH, "--frames", "300", disc, "--hashlog", prefix + ".log",
                                  "--dump", prefix, "--wav", prefix + ".wav", "--rcstats",
                                  "--shot", "150,299", "--shotprefix", prefix, "--savestate", prefix + ".state"};
    if (interp) args.push_back("--interp");
    RunResult r;
    EXPECT_EQ(testutil::run(args, &r.out), 0) << r.out;
    for (int cpu = 0; cpu < 2; cpu++) {
        const char* name = cpu ? "sub: " : "main: ";
        const size_t at = r.out.find(name);
        EXPECT_NE(at, std::string::npos) << r.out;
        if (at == std::string::npos) continue;
        sscanf(r.out.c_str() + at + strlen(name), "%llu recompiled blocks run, %llu instructions interpreted",
               &r.blocks[cpu], &r.interpreted[cpu]);
    }
    return r;
}

void expect_same_file(const std::string& a, const std::string& b) {
    const std::vector<uint8_t> x = testutil::read_file(a), y = testutil::read_file(b);
    EXPECT_FALSE(x.empty()) << a;
    EXPECT_TRUE(x == y) << a << " and " << b << " differ";
}

// Disc name, and whether the sub CPU runs a program of its own.
struct DiscCase {
    const char* name;
    bool sub_busy;
};

class RcDifferential : public ::testing::TestWithParam<DiscCase> {};

TEST_P(RcDifferential, TranslatedRunEqualsInterpretedRun) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = std::string(RC_WORK_DIR) + "/" + GetParam().name + ".iso";
    const RunResult t = run_disc(disc, dir + "/t", false);
    const RunResult i = run_disc(disc, dir + "/i", true);
    expect_same_file(dir + "/t.log", dir + "/i.log");
    expect_same_file(dir + "/t.wav", dir + "/i.wav");
    for (const char* region : {"work", "prg", "word", "vram", "cram", "vsram", "vreg"})
        expect_same_file(dir + "/t_" + region + ".bin", dir + "/i_" + region + ".bin");
    for (const char* shot : {"_00150.bmp", "_00299.bmp"}) expect_same_file(dir + "/t" + shot, dir + "/i" + shot);
    expect_same_file(dir + "/t.state", dir + "/i.state");
    // The interpreter-only run counts every step; the translated one only a few.
    EXPECT_EQ(i.blocks[0] + i.blocks[1], 0u);
    EXPECT_GT(t.blocks[0], 0u);
    EXPECT_LT(t.interpreted[0] * 10, i.interpreted[0]) << t.out;
    if (GetParam().sub_busy) {
        EXPECT_LT(t.interpreted[1] * 10, i.interpreted[1]) << t.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, RcDifferential,
                         ::testing::Values(DiscCase{"cpu", false}, DiscCase{"load", false}, DiscCase{"both", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
