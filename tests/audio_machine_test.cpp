// The whole machine making sound: a test disc whose 68000 program loads a Z80 sound
// program, run frame by frame, heard through audio_fetch.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio.h"
#include "disc.h"
#include "test_util.h"
#include "zcd.h"

namespace {

TEST(AudioMachine, Z80ProgramLoadedByThe68000PlaysItsTone) {
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/snd", "--format", "iso", "--ip", testutil::guest("sound_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    char err[256] = "";
    ASSERT_TRUE(machine_start((dir + "/snd.iso").c_str(), err, sizeof err)) << err;
    std::vector<int16_t> out;
    int16_t buf[2 * 4096];
    for (int f = 0; f < 90; f++) {
        zcd_run_frame();
        for (int n; (n = audio_fetch(buf, 4096)) > 0;) out.insert(out.end(), buf, buf + 2 * n);
    }
    disc_close();
    // About 800 frames of sound per video frame.
    EXPECT_NEAR(out.size() / 2.0, 90 * 48000 * 0.01668815450008311, 50);
    // The last second: PSG period 254 gives 223,721.5625 / 508 = 440.4 Hz.
    const std::vector<int16_t> tail(out.end() - 2 * 48000, out.end());
    int ups = 0;
    double sum = 0;
    for (size_t i = 2; i < tail.size(); i += 2) {
        ups += tail[i - 2] < 0 && tail[i] >= 0;
        sum += double(tail[i]) * tail[i];
    }
    EXPECT_NEAR(ups, 440, 2);
    EXPECT_NEAR(std::sqrt(sum / 48000), 2048, 150);  // full-volume square, halved in the mix
}

}  // namespace
