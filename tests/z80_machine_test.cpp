// The whole machine: a test disc whose 68000 program loads a Z80 sound program into
// Z80 RAM and releases the Z80, which plays an FM note, writes through its bank window
// into main work RAM and takes the vertical interrupt once per frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "test_util.h"
#include "z80.h"
#include "zcd.h"

namespace {

TEST(Z80Machine, SoundProgramLoadedByThe68000Runs) {
  const std::string dir = testutil::scratch_dir();
  testutil::mkdisc({"--out", dir + "/z80", "--format", "iso", "--ip", testutil::guest("z80_sound_ip"),
                    "--sp", testutil::guest("smoke_sp")});
  char err[256] = "";
  ASSERT_TRUE(machine_start((dir + "/z80.iso").c_str(), err, sizeof err)) << err;

  constexpr int kFrames = 40;
  std::vector<int16_t> sound;
  int16_t chunk[2 * 1024];
  for (int f = 0; f < kFrames; f++) {
    zcd_run_frame();
    for (int32_t n; (n = audio_fetch(chunk, 1024)) > 0;) sound.insert(sound.end(), chunk, chunk + 2 * n);
  }

  // The 68000 copied the assembled program into Z80 RAM.
  const std::vector<uint8_t> program = testutil::read_file(testutil::guest("z80_sound"));
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(0, std::memcmp(zram, program.data(), program.size()));
  EXPECT_EQ(zcd.z80_reset_off, 1);
  EXPECT_EQ(zcd.z80_busreq, 0);

  // The Z80 ran: its spin counter moved, its window write reached 0xFF8010, and its
  // interrupt handler ran at least once per frame after the first.
  EXPECT_NE(zram[0x1F00] | zram[0x1F01], 0);
  EXPECT_EQ(bank, 0x1FF);
  EXPECT_EQ(zcd.work_ram[0x8010], 0x5A);
  EXPECT_GE(zram[0x1F10], kFrames - 2);

  // The FM note is heard: about 40 frames of 48 kHz sound, far from silent.
  EXPECT_GE(sound.size(), size_t(2 * 48000 * kFrames / 60 * 9 / 10));
  int peak = 0;
  for (int16_t s : sound) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 1000);
}

}  // namespace
