// The test-disc builder: boot header, IP/SP placement, volume descriptor, filler pattern
// and the raw-sector and CloneCD layouts every disc test relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disc_pattern.h"
#include "test_util.h"

namespace {

// Reads four bytes most significant first, the order of the header fields and of the big-endian
// halves of ISO 9660's double-stored numbers. There is no bounds check, so o + 3 must lie inside
// d.
uint32_t be32(const std::vector<uint8_t>& d, size_t o) {
    return uint32_t(d[o]) << 24 | d[o + 1] << 16 | d[o + 2] << 8 | d[o + 3];
}

TEST(Mkdisc, BootHeaderPlacesIpAndSp) {
    std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/boot", "--format", "iso", "--ip", testutil::guest("smoke_ip"),
                      "--sp", testutil::guest("smoke_sp"), "--file", "DATA.BIN=@5000"});
    auto iso = testutil::read_file(dir + "/boot.iso");
    auto ip = testutil::read_file(testutil::guest("smoke_ip"));
    auto sp = testutil::read_file(testutil::guest("smoke_sp"));
    ASSERT_FALSE(ip.empty());
    ASSERT_FALSE(sp.empty());
    // Sector 20, read below as the root directory, must exist before the test indexes into it.
    ASSERT_GE(iso.size(), 22u * 2048);
    EXPECT_EQ(iso.size() % 2048, 0u);

    EXPECT_EQ(std::string(iso.begin(), iso.begin() + 14), "KOVADISCSYSTEM");
    uint32_t ip_off = be32(iso, 0x30), ip_size = be32(iso, 0x34);
    uint32_t sp_off = be32(iso, 0x40), sp_size = be32(iso, 0x44);
    EXPECT_EQ(ip_off, 0x200u);
    EXPECT_EQ(ip_size, ip.size());
    EXPECT_GE(sp_off, ip_off + ip_size);
    EXPECT_EQ(sp_size, sp.size());
    // 0x8000 is 16 * 2048, where the volume descriptor starts, so SP has to end before it.
    EXPECT_LT(sp_off + sp_size, 0x8000u);
    EXPECT_EQ(0, memcmp(&iso[ip_off], ip.data(), ip.size()));
    EXPECT_EQ(0, memcmp(&iso[sp_off], sp.data(), sp.size()));

    // Primary volume descriptor, its volume size and the file in the root directory.
    const uint8_t* pvd = &iso[16 * 2048];
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(0, memcmp(pvd + 1, "CD001", 5));
    // ISO 9660 stores the volume size little-endian at byte 80 and again big-endian at 84; be32
    // needs the second copy.
    EXPECT_EQ(be32(iso, 16 * 2048 + 84), iso.size() / 2048);
    const uint8_t* root = &iso[20 * 2048];
    // A directory record starts with its own length, so adding the first two lengths lands on the
    // third record: two 34-byte records give pos 68. In that record, byte 32 holds the name length
    // and byte 33 starts the name.
    size_t pos = root[0] + root[root[0]];   // skip "." and ".."
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(root + pos + 33), root[pos + 32]), "DATA.BIN;1");
    // The big-endian copies of the extent and size follow the little-endian ones, at 6 and 14
    // instead of 2 and 10.
    uint32_t lba = be32(iso, 20 * 2048 + pos + 6), size = be32(iso, 20 * 2048 + pos + 14);
    EXPECT_EQ(size, 5000u);
    // A generated file's bytes identify their own sector and offset.
    for (uint32_t o : {0u, 1u, 2047u, 2048u, 4999u})
        EXPECT_EQ(iso[size_t(lba) * 2048 + o], disc_pattern::byte(lba + o / 2048, o % 2048)) << o;
}

TEST(Mkdisc, RawSectorsCarrySyncHeaderAndData) {
    std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/d", "--format", "cue2352", "--sectors", "40", "--audio", "gen:3"});
    auto bin = testutil::read_file(dir + "/d.bin");
    ASSERT_EQ(bin.size(), 40u * 2352);
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    const uint8_t* s = &bin[30 * 2352];
    EXPECT_EQ(0, memcmp(s, sync, 12));
    // 180 frames at 75 a second are 2 seconds and 30 frames; BCD makes that last byte 0x30, not
    // 0x1E.
    EXPECT_EQ(s[12], 0x00);   // 30 + 150 frames = 00:02:30 in BCD
    EXPECT_EQ(s[13], 0x02);
    EXPECT_EQ(s[14], 0x30);
    EXPECT_EQ(s[15], 1);
    // User data follows 12 sync and 4 header bytes.
    EXPECT_EQ(s[16 + 100], disc_pattern::byte(30, 100));

    auto wav = testutil::read_file(dir + "/d_02.wav");
    ASSERT_EQ(wav.size(), 44u + 3 * 2352);
    // A stereo frame takes 4 bytes after the 44-byte WAV header. Frame 700 lies in the second
    // sector (588 frames each), so the pattern must keep counting across sectors.
    EXPECT_EQ(int16_t(wav[44 + 4 * 700] | wav[45 + 4 * 700] << 8), disc_pattern::audio_left(700));
    auto cue = testutil::read_file(dir + "/d.cue");
    std::string text(cue.begin(), cue.end());
    EXPECT_NE(text.find("FILE \"d.bin\" BINARY"), std::string::npos);
    EXPECT_NE(text.find("TRACK 01 MODE1/2352"), std::string::npos);
    EXPECT_NE(text.find("FILE \"d_02.wav\" WAVE"), std::string::npos);
    EXPECT_NE(text.find("TRACK 02 AUDIO"), std::string::npos);
}

TEST(Mkdisc, CloneCdHoldsEveryTrackInOneImage) {
    std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/c", "--format", "ccd", "--sectors", "30", "--audio", "gen:2"});
    auto img = testutil::read_file(dir + "/c.img");
    ASSERT_EQ(img.size(), 32u * 2352);
    auto ccd = testutil::read_file(dir + "/c.ccd");
    std::string text(ccd.begin(), ccd.end());
    EXPECT_NE(text.find("[TRACK 2]\nMODE=0\nINDEX 0=30\nINDEX 1=30"), std::string::npos);
    // The right channel is the second 16-bit value of a frame. Audio starts right after the 30
    // data sectors, with no WAV header, and its pattern counts from the track's start.
    EXPECT_EQ(int16_t(img[30 * 2352 + 2] | img[30 * 2352 + 3] << 8), disc_pattern::audio_right(0));
}

TEST(Mkdisc, RefusesProgramsBeyondTheHeaderArea) {
    std::string dir = testutil::scratch_dir();
    // 0x8000 bytes would fill the whole area before the volume descriptor, leaving no room for the
    // boot header.
    testutil::write_file(dir + "/big.bin", std::vector<uint8_t>(0x8000, 0x4E));
    EXPECT_NE(testutil::run({MKDISC_PATH, "--out", dir + "/x", "--format", "iso", "--sp", dir + "/big.bin"}), 0);
    EXPECT_NE(testutil::run({MKDISC_PATH, "--out", dir + "/x", "--format", "iso", "--audio", "gen:1"}), 0);
}

}  // namespace
