// CHD images that do not hold what they claim: header fields that size something, hunk
// maps, metadata chains and hunks, damaged or cut as a download or a disc goes bad. Each is
// refused at once with the reason, or opens and tells what it found.
#include <gtest/gtest.h>
#include <libchdr/chd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disc.h"
#include "disc_fixture.h"
#include "disc_pattern.h"
#include "test_util.h"

namespace {

using fixture::Bytes;

std::string open_error(const std::string& path) {
    char err[512] = "untouched";
    EXPECT_FALSE(disc_open(path.c_str(), err, sizeof err)) << path;
    EXPECT_FALSE(disc_is_open());
    return err;
}

void open_ok(const std::string& path) {
    char err[512] = "";
    ASSERT_TRUE(disc_open(path.c_str(), err, sizeof err)) << path << ": " << err;
}

uint64_t get_be(const Bytes& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + size_t(i)];
    return v;
}

std::string text_of(const char* s) { return s ? s : "(nothing)"; }

// The disc tool's CHD of a 300-sector data track and a 37-sector audio track, in hunks of
// 8 frames (43 of them) each in the smallest of the named codecs; the map comes last.
std::string tool_chd(const std::string& dir, const std::string& name, const std::string& codecs) {
    testutil::mkdisc({"--out", dir + "/" + name, "--format", "chd", "--chd-codecs", codecs, "--sectors", "300", "--audio",
                      "gen:37"});
    return dir + "/" + name + ".chd";
}
constexpr uint32_t kToolHunks = 43;

// Where a CHD keeps hunk n's data, as the library reads its map.
void hunk_place(const std::string& path, uint32_t n, uint64_t* offset, uint32_t* length) {
    chd_file* c = nullptr;
    ASSERT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &c), CHDERR_NONE);
    const chd_header* h = chd_get_header(c);
    ASSERT_LT(n, h->hunkcount);
    const uint8_t* e = h->rawmap + size_t(n) * 12;
    *length = uint32_t(e[1] << 16 | e[2] << 8 | e[3]);
    *offset = 0;
    for (int i = 4; i < 10; ++i) *offset = *offset << 8 | e[i];
    chd_close(c);
}

void write_changed(const std::string& from, const std::string& to, const std::function<void(Bytes&)>& change) {
    Bytes b = testutil::read_file(from);
    change(b);
    testutil::write_file(to, b);
}

// Every header field that sizes something, damaged so that it does not fit the file or
// a CD, is refused before the library reads the file (a logical size with a damaged high
// byte made it write beyond its map; others had it decode for seconds and take gigabytes).
TEST(DiscChd, HeaderFieldsThatDoNotFitAreRefusedAtOnce) {
    const std::string dir = testutil::scratch_dir();
    using namespace fixture;
    const std::string v5 = tool_chd(dir, "v5", "cdlz,cdzl,cdfl");
    const Bytes whole = testutil::read_file(v5);
    const uint64_t map = get_be(whole, 40, 8), logical = get_be(whole, 32, 8);
    ChdTrack data{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 20), 0, 1)};
    write_chd(dir + "/v4.chd", {data}, 8 * 2448, 4);
    write_chd(dir + "/v3.chd", {data}, 8 * 2448, 3);
    const Bytes v4 = testutil::read_file(dir + "/v4.chd");
    const uint64_t v4_logical = get_be(v4, 28, 8);
    const size_t v4_hunk2 = 108 + 2 * 16;   // the map entry of its last hunk
    const std::string bigger_than_a_cd = ", more than a CD holds (1102327056)";
    const struct {
        const char* name;
        std::string from;
        std::function<void(Bytes&)> change;
        std::string message;
    } cases[] = {
        {"logical_c8", v5, [](Bytes& b) { b[34] = 0xC8; },
         "not a valid CHD: its header gives " + std::to_string((uint64_t(0xC8) << 40) + logical) + " bytes of CD frames" +
             bigger_than_a_cd},
        {"logical_over", v5, [](Bytes& b) { be(b, 32, 1102327057, 8); },
         "not a valid CHD: its header gives 1102327057 bytes of CD frames" + bigger_than_a_cd},
        {"logical_top", v5, [](Bytes& b) { b[32] = 0xFF; },
         "not a valid CHD: its header gives " + std::to_string((uint64_t(0xFF) << 56) + logical) + " bytes of CD frames" +
             bigger_than_a_cd},
        {"hunk_zero", v5, [](Bytes& b) { be(b, 56, 0, 4); }, "not a CD CHD"},
        {"hunk_odd", v5, [](Bytes& b) { be(b, 56, 8 * 2448 + 1, 4); },
         "not a valid CHD: its hunks of 19585 bytes are not whole CD frames of 2448"},
        {"hunk_huge", v5, [](Bytes& b) { be(b, 56, 6854 * 2448, 4); },
         "not a valid CHD: its hunks of 16778592 bytes are larger than its map can describe (16777215)"},
        {"unit_sector", v5, [](Bytes& b) { be(b, 60, 2352, 4); }, "not a CD CHD: its units are 2352 bytes, not CD frames of 2448"},
        {"unit_zero", v5, [](Bytes& b) { be(b, 60, 0, 4); }, "not a CD CHD: its units are 0 bytes, not CD frames of 2448"},
        {"map_far", v5, [](Bytes& b) { b[41] = 0x40; },
         "not a valid CHD: its header places its hunk map at byte " + std::to_string((uint64_t(0x40) << 48) + map) +
             ", beyond any CD image"},
        {"meta_far", v5, [](Bytes& b) { be(b, 48, uint64_t(1) << 40, 8); },
         "not a valid CHD: its header places its metadata at byte 1099511627776, beyond any CD image"},
        {"map_widths", v5, [map](Bytes& b) { b[map + 13] = 200; },
         "the image is damaged: its hunk map gives fields of " + std::to_string(whole[map + 12]) +
             ", 200 and 0 bits, wider than any hunk needs"},
        {"v4_hunks", dir + "/v4.chd", [](Bytes& b) { be(b, 24, 0xFFFFFFFF, 4); },
         "not a valid CHD: its header gives 4294967295 hunks of 19584 bytes, more than a CD fills (56288)"},
        {"v4_logical", dir + "/v4.chd", [](Bytes& b) { b[30] = 0xC8; },
         "not a valid CHD: its header gives " + std::to_string((uint64_t(0xC8) << 40) + v4_logical) + " bytes of CD frames" +
             bigger_than_a_cd},
        {"v4_hunk_odd", dir + "/v4.chd", [](Bytes& b) { be(b, 44, 5000, 4); },
         "not a valid CHD: its hunks of 5000 bytes are not whole CD frames of 2448"},
        {"v3_hunk_small", dir + "/v3.chd", [](Bytes& b) { be(b, 76, 512, 4); }, "not a CD CHD"},
        // The first versions hold no metadata, so no CD tracks.
        {"v2", dir + "/v4.chd", [](Bytes& b) { be(b, 8, 80, 4), be(b, 12, 2, 4); }, "not a CD CHD"},
        // A version 4 map names where each hunk lies: one beyond the end is a cut file.
        {"v4_cut", dir + "/v4.chd", [](Bytes& b) { b.resize(b.size() - 1); },
         "the image is incomplete: it ends at byte " + std::to_string(v4.size() - 1) + ", before the end of its hunk 2 at byte " +
             std::to_string(v4.size())},
        // A hunk stored longer than a hunk would overrun the library's buffer.
        {"v4_long_hunk", dir + "/v4.chd",
         [v4_hunk2](Bytes& b) { be(b, v4_hunk2 + 12, 0x4C81, 2), b[v4_hunk2 + 14] = 0, b[v4_hunk2 + 15] = 1; },
         "the image is damaged: its hunk map stores hunk 2 in 19585 bytes, more than a hunk of 19584"},
        {"v4_map_cut", dir + "/v4.chd", [](Bytes& b) { b.resize(150); },
         "the image is incomplete: it ends at byte 150, before the end of its hunk map at byte 172"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".chd";
        write_changed(c.from, path, c.change);
        EXPECT_EQ(open_error(path), c.message);
    }
    for (const char* name : {"v5.chd", "v4.chd", "v3.chd"}) {
        SCOPED_TRACE(name);
        open_ok(dir + "/" + name);
        uint8_t s[2048];
        EXPECT_TRUE(disc_read_data(17, s));
        disc_close();
    }
}

// The library follows metadata links in every version: a link back into the chain is
// refused in versions 3 and 4 as in 5, instead of walked for ever.
TEST(DiscChd, MetadataLoopsAreRefusedInEveryVersion) {
    const std::string dir = testutil::scratch_dir();
    using namespace fixture;
    ChdTrack data{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 8), 0, 1)};
    ChdTrack audio{.type = "AUDIO", .frames = chd_audio(pattern_audio(4 * 588, 2)), .pgtype = "AUDIO"};
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string whole = dir + "/v" + std::to_string(version) + ".chd";
        write_chd(whole, {data, audio}, 8 * 2448, version);
        const Bytes b = testutil::read_file(whole);
        const size_t first = size_t(get_be(b, version == 5 ? 48 : 36, 8)), second = size_t(get_be(b, first + 8, 8));
        ASSERT_GT(second, first);
        const struct {
            const char* name;
            size_t entry;   // the entry whose link is changed
            size_t next;
        } loops[] = {{"self", first, first}, {"back", second, first}};
        for (const auto& l : loops) {
            SCOPED_TRACE(l.name);
            const std::string path = dir + "/" + l.name + std::to_string(version) + ".chd";
            write_changed(whole, path, [&](Bytes& d) { be(d, l.entry + 8, l.next, 8); });
            EXPECT_EQ(open_error(path), "not a valid CHD: its metadata entries run in a loop");
        }
        open_ok(whole);
        EXPECT_EQ(disc_toc().ntracks, 2);
        disc_close();
    }
}

// A hunk whose data is damaged is told once, as damaged, with the sectors it covers, when
// it is first read; its sectors read as nothing, and the rest of the disc as before. A
// damaged last hunk is no missing one, and damage in the boot sectors refuses the image.
TEST(DiscChd, DamagedHunksAreToldOnceWithTheirSectors) {
    const std::string dir = testutil::scratch_dir();
    for (const char* codec : {"cdlz", "cdzl", "cdfl"}) {
        SCOPED_TRACE(codec);
        const std::string whole = tool_chd(dir, codec, codec);
        auto damage = [&](uint32_t hunk, const std::string& to) {
            uint64_t offset = 0;
            uint32_t length = 0;
            hunk_place(whole, hunk, &offset, &length);
            ASSERT_GT(length, 16u);
            write_changed(whole, to, [&](Bytes& b) { b[offset + length / 4] ^= 0x55; });
        };
        const std::string middle = dir + "/middle.chd", last = dir + "/last.chd", boot = dir + "/boot.chd";
        damage(10, middle);                // frames 80-87: data sectors 80-87
        damage(kToolHunks - 1, last);      // frames 336-343: the audio track's last sector, 336
        damage(0, boot);

        open_ok(middle);
        EXPECT_STREQ(disc_incomplete(), "");
        EXPECT_EQ(text_of(disc_take_notice()), "(nothing)");
        uint8_t s[2048];
        EXPECT_TRUE(disc_read_data(79, s));
        EXPECT_FALSE(disc_read_data(80, s));
        EXPECT_EQ(text_of(disc_take_notice()), "the image is damaged: sectors 80 to 87 (hunk 10 of the CHD) do not decode");
        EXPECT_FALSE(disc_read_data(87, s));
        EXPECT_FALSE(disc_read_data(80, s));
        EXPECT_EQ(text_of(disc_take_notice()), "(nothing)");   // told once
        EXPECT_TRUE(disc_read_data(88, s));
        EXPECT_EQ(s[0], disc_pattern::byte(88, 0));
        disc_close();

        open_ok(last);
        EXPECT_STREQ(disc_incomplete(), "");
        int16_t pcm[1176];
        EXPECT_TRUE(disc_read_audio(335, pcm));
        EXPECT_EQ(pcm[0], disc_pattern::audio_left(35 * 588));
        EXPECT_FALSE(disc_read_audio(336, pcm));
        EXPECT_EQ(text_of(disc_take_notice()), "the image is damaged: sector 336 (hunk 42 of the CHD) does not decode");
        disc_close();

        EXPECT_EQ(open_error(boot), "the image is damaged: sectors 0 to 7 (hunk 0 of the CHD) do not decode");
    }
}

// A compressed CHD writes its map last: a file cut short lacks it and is incomplete, but a
// map length no map of its hunks can have is damage, and is told as such.
TEST(DiscChd, DamagedMapLengthIsNoCutFile) {
    const std::string dir = testutil::scratch_dir();
    using fixture::be;
    const std::string whole = tool_chd(dir, "c", "cdlz,cdzl,cdfl");
    const Bytes b = testutil::read_file(whole);
    const uint64_t map = get_be(b, 40, 8), length = get_be(b, map, 4);
    ASSERT_EQ(map + 16 + length, b.size());
    write_changed(whole, dir + "/long.chd", [&](Bytes& d) { d[map] = 0x7F; });
    write_changed(whole, dir + "/cut.chd", [](Bytes& d) { d.pop_back(); });
    const std::string got = open_error(dir + "/long.chd");
    const std::string claims = "the image is damaged: its hunk map claims " + std::to_string((uint64_t(0x7F) << 24) + length) +
                               " bytes, more than a map of " + std::to_string(kToolHunks) + " hunks takes (";
    EXPECT_EQ(got.substr(0, claims.size()), claims);
    EXPECT_EQ(open_error(dir + "/cut.chd"), "the image is incomplete: it ends at byte " + std::to_string(b.size() - 1) +
                                                ", before the end of its hunk map at byte " + std::to_string(b.size()));
}

// Hunk map entries of a version 4 file that the library cannot read safely (from a parent
// file it does not have, a repeat of itself or of a hunk the file does not have, a kind it
// does not know) make that hunk damaged; a repeat of another hunk reads that hunk.
TEST(DiscChd, OldMapEntriesThatCannotBeReadAreDamage) {
    const std::string dir = testutil::scratch_dir();
    using namespace fixture;
    write_chd(dir + "/whole.chd", {{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 32), 0, 1)}}, 8 * 2448, 4);
    const size_t entry = 108 + 2 * 16;   // hunk 2: sectors 16-23
    const struct {
        const char* name;
        uint8_t kind;
        uint64_t offset;    // kept when ~0
        bool damaged;
        uint32_t reads_as;   // the pattern sector that sector 19 reads as when not damaged
    } cases[] = {
        {"parent", 5, ~0ull, true, 0},
        {"self", 4, 2, true, 0},
        {"beyond", 4, 4, true, 0},
        {"earlier", 4, 0, false, 3},   // hunk 0's sector 3
        {"later", 4, 3, false, 27},
        {"unknown", 9, ~0ull, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".chd";
        write_changed(dir + "/whole.chd", path, [&](Bytes& b) {
            if (c.offset != ~0ull) be(b, entry, c.offset, 8);
            b[entry + 15] = c.kind;
        });
        open_ok(path);
        uint8_t s[2048];
        EXPECT_TRUE(disc_read_data(15, s));
        EXPECT_TRUE(disc_read_data(24, s));
        EXPECT_EQ(disc_read_data(19, s), !c.damaged);
        if (c.damaged) {
            EXPECT_EQ(text_of(disc_take_notice()), "the image is damaged: sectors 16 to 23 (hunk 2 of the CHD) do not decode");
        } else {
            EXPECT_EQ(s[0], disc_pattern::byte(c.reads_as, 0));
            EXPECT_EQ(text_of(disc_take_notice()), "(nothing)");
        }
        disc_close();
    }
}

}  // namespace
