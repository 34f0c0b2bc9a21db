// Disc images: layout of CUE sheets, the other image kinds, sector and audio reads,
// the ISO 9660 root and the release fingerprint, all on fixtures made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "disc.h"
#include "disc_fixture.h"
#include "disc_pattern.h"
#include "test_util.h"
#include "version.h"

// The release table as a build that names the tested release compiles it.
namespace with_release {
#define ORVANE_RELEASE_DIGEST "0123456789abcdef0123456789abcdef01234567"
#include "version.cpp"
#undef ORVANE_RELEASE_DIGEST
}  // namespace with_release

namespace {

using fixture::Bytes;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

std::string open_error(const std::string& path) {
    char err[4096] = "untouched";
    EXPECT_FALSE(disc_open(path.c_str(), err, sizeof err)) << path;
    EXPECT_FALSE(disc_is_open());
    EXPECT_EQ(disc_toc().ntracks, 0);
    return err;
}

void open_ok(const std::string& path) {
    char err[512] = "";
    ASSERT_TRUE(disc_open(path.c_str(), err, sizeof err)) << path << ": " << err;
    ASSERT_TRUE(disc_is_open());
}

// The pattern LBA a data sector carries, or -1 when it is not a whole pattern sector.
int64_t data_pattern(const uint8_t* s) {
    uint32_t lba = (uint32_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3]) >> 11;
    uint8_t want[2048];
    disc_pattern::fill(want, lba);
    return memcmp(s, want, 2048) ? -1 : int64_t(lba);
}

bool all_zero(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// What one LBA must read as.
enum class Got { Data, Audio, Silence, DataSilence, Unmapped, AudioSector };
struct Check {
    int64_t lba;
    Got kind;
    uint32_t value = 0;   // Data: pattern LBA; Audio: first pattern frame
};

void check_lba(const Check& c) {
    SCOPED_TRACE("LBA " + std::to_string(c.lba));
    uint8_t data[2048];
    int16_t pcm[1176];
    uint32_t lba = uint32_t(c.lba);
    bool dok = disc_read_data(lba, data), aok = disc_read_audio(lba, pcm);
    switch (c.kind) {
    case Got::Data:
        EXPECT_TRUE(dok);
        EXPECT_EQ(data_pattern(data), int64_t(c.value));
        EXPECT_TRUE(aok);
        break;
    case Got::Audio:
        EXPECT_FALSE(dok);
        EXPECT_TRUE(all_zero(data, 2048));
        EXPECT_TRUE(aok);
        EXPECT_EQ(pcm[0], disc_pattern::audio_left(c.value));
        EXPECT_EQ(pcm[1], disc_pattern::audio_right(c.value));
        EXPECT_EQ(pcm[1174], disc_pattern::audio_left(c.value + 587));
        break;
    case Got::AudioSector:   // last, partial sector of a decoded file: the pattern, then silence
        EXPECT_TRUE(aok);
        EXPECT_EQ(pcm[0], disc_pattern::audio_left(c.value));
        EXPECT_EQ(pcm[1174], 0);
        break;
    case Got::Silence:   // a gap of an audio track
        EXPECT_FALSE(dok);
        EXPECT_TRUE(aok);
        EXPECT_TRUE(all_zero(pcm, sizeof pcm));
        break;
    case Got::DataSilence:   // a gap of a data track
        EXPECT_TRUE(dok);
        EXPECT_TRUE(all_zero(data, 2048));
        EXPECT_TRUE(aok);
        EXPECT_TRUE(all_zero(pcm, sizeof pcm));
        break;
    case Got::Unmapped:
        EXPECT_FALSE(dok);
        EXPECT_FALSE(aok);
        EXPECT_TRUE(all_zero(data, 2048));
        break;
    }
}

// Raw CD-DA bytes of pattern audio, least significant byte first.
Bytes raw_audio(uint32_t frames, uint32_t first) {
    Bytes b;
    for (int16_t s : fixture::pattern_audio(frames, 2, first)) b.push_back(uint8_t(s)), b.push_back(uint8_t(uint16_t(s) >> 8));
    return b;
}

std::string msf(int f) {
    char b[16];
    snprintf(b, sizeof b, "%02d:%02d:%02d", f / 4500, f / 75 % 60, f % 75);
    return b;
}

// Files every layout row may name, in the scratch folder.
void make_layout_files(const std::string& dir) {
    using namespace fixture;
    testutil::write_file(dir + "/data.bin", wrap(data_sectors(0, 20), 0, 1));
    testutil::write_file(dir + "/my data.bin", wrap(data_sectors(100, 20), 0, 1));
    Bytes mixed = wrap(data_sectors(200, 10), 0, 1), a = raw_audio(8 * 588, 0);
    mixed.insert(mixed.end(), a.begin(), a.end());
    testutil::write_file(dir + "/mixed.bin", mixed);
    testutil::write_file(dir + "/a.wav", wav(pattern_audio(3 * 588 + 100, 2, 1000), 2));
    testutil::write_file(dir + "/b.wav", wav(pattern_audio(2 * 588, 2, 5000), 2));
    testutil::write_file(dir + "/mono.wav", wav(pattern_audio(588, 1, 7000), 1));
    testutil::write_file(dir + "/m2.bin", wrap(data_sectors(300, 5), 0, 2));
    testutil::write_file(dir + "/m2336.bin", wrap(data_sectors(350, 5), 0, 2, 2336));
    testutil::write_file(dir + "/user.bin", data_sectors(400, 5));
}

struct LayoutRow {
    const char* name;
    std::string sheet;
    std::vector<int32_t> starts;
    int32_t leadout;
    std::vector<Check> checks;
};

TEST(DiscCue, LayoutRules) {
    std::string dir = testutil::scratch_dir();
    make_layout_files(dir);
    std::string hundred = "FILE data.bin BINARY\n";
    for (int t = 1; t <= 100; ++t) hundred += "TRACK " + std::to_string(t) + " MODE1/2352\nINDEX 01 " + msf(t - 1) + "\n";
    const LayoutRow rows[] = {
        {"bom, tabs, quoted name with blanks",
         "\xEF\xBB\xBF" "REM a comment\n\tFILE \"my data.bin\" BINARY\r\n\t\tTRACK 01 MODE1/2352\r\n\t\tINDEX 01 00:00:00\r\n",
         {0}, 20, {{0, Got::Data, 100}, {19, Got::Data, 119}, {20, Got::Unmapped}}},
        {"absolute path", "FILE \"@DIR@/data.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", {0}, 20,
         {{5, Got::Data, 5}}},
        {"two tracks in one bin, INDEX 00 pregap inside the file",
         "FILE mixed.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:10\nINDEX 01 00:00:12\n",
         {0, 12}, 18,
         {{0, Got::Data, 200}, {9, Got::Data, 209}, {10, Got::Audio, 0}, {12, Got::Audio, 2 * 588}, {17, Got::Audio, 7 * 588},
          {18, Got::Unmapped}}},
        {"one file per track, PREGAP before a WAV track shifts everything after it",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
         "FILE a.wav WAVE\nTRACK 02 AUDIO\nPREGAP 00:00:05\nINDEX 01 00:00:00\n"
         "FILE b.wav WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
         {0, 25, 29}, 31,
         {{19, Got::Data, 19}, {20, Got::Silence}, {24, Got::Silence}, {25, Got::Audio, 1000}, {27, Got::Audio, 1000 + 2 * 588},
          {28, Got::AudioSector, 1000 + 3 * 588}, {29, Got::Audio, 5000}, {30, Got::Audio, 5588}, {31, Got::Unmapped}}},
        {"POSTGAP inside a file: silence right after the track, the next track shifts",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:03\n"
         "TRACK 02 MODE1/2352\nINDEX 01 00:00:10\n",
         {0, 13}, 23,
         {{9, Got::Data, 9}, {10, Got::DataSilence}, {12, Got::DataSilence}, {13, Got::Data, 10}, {22, Got::Data, 19},
          {23, Got::Unmapped}}},
        {"POSTGAP on the last track extends the lead-out",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:02\n"
         "FILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {0, 22}, 24, {{20, Got::DataSilence}, {21, Got::DataSilence}, {22, Got::Audio, 5000}}},
        {"a track alone in its file without INDEX starts at the file's start", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\n",
         {0}, 20, {{0, Got::Data, 0}, {19, Got::Data, 19}}},
        {"INDEX 01 at 00:00:02 is rebased to LBA 0",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n", {0}, 18,
         {{0, Got::Data, 2}, {17, Got::Data, 19}, {-2, Got::Data, 0}, {18, Got::Unmapped}}},
        {"sector kinds: MODE2/2352, MODE2/2336, MODE1/2048",
         "FILE m2.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE m2336.bin BINARY\nTRACK 02 MODE2/2336\n"
         "INDEX 01 00:00:00\nFILE user.bin BINARY\nTRACK 03 MODE1/2048\nINDEX 01 00:00:00\n",
         {0, 5, 10}, 15, {{0, Got::Data, 300}, {4, Got::Data, 304}, {5, Got::Data, 350}, {10, Got::Data, 400}, {14, Got::Data, 404}}},
        {"mono WAV: left and right alike",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE mono.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {0, 20}, 21, {}},
        {"a 100th TRACK is ignored; its INDEX acts on track 99", hundred, {}, 20, {{0, Got::Data, 0}}},
        {"INDEX lines out of order: the empty run is dropped, the rest stays readable",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 01 00:00:15\n"
         "TRACK 03 MODE1/2352\nINDEX 01 00:00:05\n",
         {0, 15, 5}, 20, {{0, Got::Data, 0}, {14, Got::Data, 14}, {15, Got::Data, 15}, {19, Got::Data, 19}, {20, Got::Unmapped}}},
        {"a track without INDEX before another: no run, later tracks readable",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nTRACK 03 MODE1/2352\n"
         "INDEX 01 00:00:04\n",
         {0, 0, 4}, 20, {{0, Got::Data, 0}, {3, Got::Data, 3}, {4, Got::Data, 4}, {19, Got::Data, 19}, {20, Got::Unmapped}}},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string cue = dir + "/t.cue";
        testutil::write_text(cue, replace_all(row.sheet, "@DIR@", dir));
        open_ok(cue);
        const cd_toc& toc = disc_toc();
        if (!row.starts.empty()) {
            ASSERT_EQ(toc.ntracks, int(row.starts.size()));
            for (size_t i = 0; i < row.starts.size(); ++i) EXPECT_EQ(toc.tracks[i].start, row.starts[i]) << "track " << i + 1;
        }
        EXPECT_EQ(toc.leadout, row.leadout);
        for (const Check& c : row.checks) check_lba(c);
    }
    // Rows with extra checks.
    testutil::write_text(dir + "/t.cue", hundred);
    open_ok(dir + "/t.cue");
    EXPECT_EQ(disc_toc().ntracks, 99);
    EXPECT_EQ(disc_toc().tracks[98].start, 99);
    testutil::write_text(dir + "/t.cue", rows[9].sheet);
    open_ok(dir + "/t.cue");
    int16_t pcm[1176];
    ASSERT_TRUE(disc_read_audio(20, pcm));
    for (int i = 0; i < 588; ++i) {
        ASSERT_EQ(pcm[2 * i], disc_pattern::audio_left(7000 + uint32_t(i)));
        ASSERT_EQ(pcm[2 * i + 1], pcm[2 * i]);
    }
    EXPECT_EQ(disc_toc().tracks[1].mode, 0);
    EXPECT_EQ(disc_toc().tracks[0].mode, 1);
    disc_close();
    EXPECT_FALSE(disc_is_open());
    EXPECT_EQ(disc_toc().ntracks, 0);
}

// Every message of the image openers, word for word, from a small bad file.
TEST(DiscOpen, Messages) {
    std::string dir = testutil::scratch_dir();
    make_layout_files(dir);
    auto sheet = [&](const std::string& name, const std::string& text) {
        testutil::write_text(dir + "/" + name, text);
        return dir + "/" + name;
    };
    testutil::write_file(dir + "/nodata.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 0, 0, 0, 0});
    testutil::write_file(dir + "/bad.flac", {'f', 'L', 'a', 'C', 1, 2, 3});
    testutil::write_file(dir + "/bad.ogg", {'O', 'g', 'g', 'S', 0, 0});
    // An ID3 tag that claims more bytes than the file has, with nothing after it.
    testutil::write_file(dir + "/bad.mp3", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x7F, 0x7F});
    testutil::write_file(dir + "/junk.mp3", Bytes(3, 'x'));
    testutil::write_file(dir + "/junk.chd", Bytes(200, 7));
    fixture::write_chd(dir + "/hd.chd", {{.frames = fixture::wrap(fixture::data_sectors(0, 4), 0, 1)}}, 512);
    fixture::write_chd(dir + "/nometa.chd", {});
    testutil::write_file(dir + "/f64.wav", fixture::wav_as(3, 2, 44100, 64, Bytes(64)));
    testutil::write_file(dir + "/i40.wav", fixture::wav_as(1, 2, 44100, 40, Bytes(60)));
    testutil::write_file(dir + "/adpcm.wav", fixture::wav_as(2, 2, 44100, 4, Bytes(64)));
    testutil::write_file(dir + "/alaw.wav", fixture::wav_as(6, 2, 44100, 8, Bytes(64), true));
    testutil::write_file(dir + "/slow.wav", fixture::wav_as(1, 2, 4000, 16, Bytes(64)));
    testutil::write_file(dir + "/fast.wav", fixture::wav_as(1, 2, 768000, 16, Bytes(64)));
    testutil::write_file(dir + "/huge.wav", fixture::wav_as(1, 2, 0xFFFFFFFFu, 16, Bytes(64)));
    testutil::write_file(dir + "/many.wav", fixture::wav_as(1, 300, 44100, 16, Bytes(1200)));
    std::string long_name(1100, 'x');
    struct {
        std::string path, message;
    } cases[] = {
        {dir + "/missing.cue", "can't open " + dir + "/missing.cue: No such file or directory"},
        {sheet("m1.cue", "FILE gone.bin BINARY\nTRACK 01 MODE1/2352\n"), "can't open " + dir + "/gone.bin: No such file or directory"},
        {sheet("m2.cue", "FILE \"C:\\games\\d.bin\" BINARY\nTRACK 01 MODE1/2352\n"), "can't open C:\\games\\d.bin: No such file or directory"},
        {sheet("m3.cue", "FILE nodata.wav WAVE\nTRACK 01 MODE1/2352\n"), "bad wav file " + dir + "/nodata.wav"},
        {sheet("m4.cue", "FILE bad.flac FLAC\nTRACK 01 AUDIO\n"), "damaged audio file " + dir + "/bad.flac"},
        {sheet("m5.cue", "FILE bad.ogg OGG\nTRACK 01 AUDIO\n"), "damaged audio file " + dir + "/bad.ogg"},
        {sheet("m6.cue", "FILE bad.mp3 MP3\nTRACK 01 AUDIO\n"), "damaged audio file " + dir + "/bad.mp3"},
        {sheet("m4a.cue", "FILE gone.flac FLAC\nTRACK 01 AUDIO\n"), "can't open " + dir + "/gone.flac: No such file or directory"},
        {sheet("m5a.cue", "FILE gone.ogg OGG\nTRACK 01 AUDIO\n"), "can't open " + dir + "/gone.ogg: No such file or directory"},
        {sheet("m6a.cue", "FILE gone.mp3 MP3\nTRACK 01 AUDIO\n"), "can't open " + dir + "/gone.mp3: No such file or directory"},
        {sheet("m6b.cue", "FILE junk.mp3 MP3\nTRACK 01 AUDIO\n"), dir + "/junk.mp3 is not a WAV, FLAC, MP3 or Ogg Vorbis file"},
        {sheet("w1.cue", "FILE f64.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/f64.wav: 64-bit float samples (8- to 32-bit integer and 32-bit float play)"},
        {sheet("w2.cue", "FILE i40.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/i40.wav: 40-bit integer samples (8- to 32-bit integer and 32-bit float play)"},
        {sheet("w3.cue", "FILE adpcm.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/adpcm.wav: WAV sample format 0x0002 (integer and float samples play)"},
        {sheet("w4.cue", "FILE alaw.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/alaw.wav: WAV sample format 0x0006 (integer and float samples play)"},
        {sheet("w5.cue", "FILE slow.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/slow.wav: 4000 Hz (8000 to 384000 Hz play)"},
        {sheet("w6.cue", "FILE fast.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/fast.wav: 768000 Hz (8000 to 384000 Hz play)"},
        {sheet("w6a.cue", "FILE huge.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/huge.wav: 4294967295 Hz (8000 to 384000 Hz play)"},
        {sheet("w7.cue", "FILE many.wav WAVE\nTRACK 01 AUDIO\n"),
         "unsupported audio in " + dir + "/many.wav: 300 channels (1 to 254 play)"},
        {sheet("m7.cue", "REM nothing\nFILE data.bin BINARY\n"), "no tracks in " + dir + "/m7.cue"},
        {sheet("m8.cue", "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"), "no tracks in " + dir + "/m8.cue"},
        {sheet("m9.cue", "FILE \"data.bin BINARY\nTRACK 01 MODE1/2352\n"), "no tracks in " + dir + "/m9.cue"},
        {sheet("m10.cue", "FILE b.wav WAVE\nTRACK 01 AUDIO\nFILE data.bin BINARY\nTRACK 02 MODE1/2352\n"),
         "the first track is not a data track"},
        {sheet("m11.cue", "FILE \"" + long_name + "\" BINARY\nTRACK 01 MODE1/2352\n"), "can't open " + dir + "/" + long_name + ": File name too long"},
        {sheet("m12.cue", "FILE /dev/zero BINARY\nTRACK 01 MODE1/2352\n"), "can't open /dev/zero: not a regular file"},
        {sheet("disc.mds", "x"), "unsupported disc image type .mds (use cue, iso, chd or ccd)"},
        {sheet("noext", "FILE data.bin BINARY\n"), "unsupported disc image type . (use cue, iso, chd or ccd)"},
        {"noext", "can't open noext: No such file or directory"},
        {dir, "can't open " + dir + ": Is a directory"},
        {dir + "/missing.ccd", "can't open " + dir + "/missing.ccd: No such file or directory"},
        {sheet("lonely.ccd", "[TRACK 1]\nMODE=1\nINDEX 1=0\n"), "can't open " + dir + "/lonely.img: No such file or directory"},
        {dir + "/missing.chd", "can't open " + dir + "/missing.chd: No such file or directory"},
        {dir + "/junk.chd", std::string("not a valid CHD: ")},
        {dir + "/hd.chd", "not a CD CHD"},
        {dir + "/nometa.chd", "CHD has no CD track metadata"},
        {dir + "/missing.iso", "can't open " + dir + "/missing.iso: No such file or directory"},
        {dir + "/missing.bin", "can't open " + dir + "/missing.bin: No such file or directory"},
    };
    for (auto& c : cases) {
        std::string got = open_error(c.path);
        if (c.message == "not a valid CHD: ") EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
        else EXPECT_EQ(got, c.message) << c.path;
    }
    // The message is cut to the caller's buffer and nothing is written without one.
    char small[12];
    EXPECT_FALSE(disc_open((dir + "/m7.cue").c_str(), small, sizeof small));
    EXPECT_STREQ(small, "no tracks i");
    EXPECT_FALSE(disc_open((dir + "/m7.cue").c_str(), nullptr, 0));
}

// An image shorter than its own sheet or headers say: refused when its boot sectors or
// part of its first track are missing, else opened with a note of how much is missing.
TEST(DiscOpen, IncompleteImages) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    auto cut = [&](const std::string& from, const std::string& to, size_t size) {
        Bytes b = testutil::read_file(dir + "/" + from);
        b.resize(size);
        testutil::write_file(dir + "/" + to, b);
    };
    // A volume of 40 sectors whose boot header names a header area of 8 sectors.
    Bytes vol = iso_volume(40, 40, {});
    memset(vol.data(), 0, 0x200);
    memcpy(vol.data(), "KOVADISCSYSTEM", 14);
    vol[0x42] = 0x10, vol[0x46] = 0x30;   // sub program at 0x1000, 0x3000 bytes
    testutil::write_file(dir + "/whole.iso", vol);
    cut("whole.iso", "one.iso", 2048);
    cut("whole.iso", "thirty.iso", 30 * 2048);
    testutil::write_file(dir + "/whole.bin", wrap(vol, 0, 1));
    cut("whole.bin", "raw.bin", 30 * 2352);
    // Cut before the volume descriptor at sector 16, which a disc that boots has.
    cut("whole.iso", "sixteen.iso", 16 * 2048);
    cut("whole.iso", "empty.iso", 0);
    cut("whole.bin", "ten.bin", 10 * 2352);
    // A sheet whose data track is alone in its file, as the disc tool writes it: 3000
    // sectors (7,056,000 bytes), then an audio track in a file of its own. Its BIN cut to
    // 1,000,000 bytes, and to one sector.
    testutil::mkdisc({"--out", dir + "/m", "--format", "cue2352", "--sectors", "3000", "--audio", "gen:10"});
    ASSERT_EQ(testutil::read_file(dir + "/m.bin").size(), 7056000u);
    const Bytes sheet_bytes = testutil::read_file(dir + "/m.cue");
    const std::string sheet(sheet_bytes.begin(), sheet_bytes.end());
    ASSERT_NE(sheet.find("m.bin"), std::string::npos);
    for (const auto& [name, size] : {std::pair<std::string, size_t>{"m1m", 1000000}, {"m1s", 2352}}) {
        cut("m.bin", name + ".bin", size);
        testutil::write_text(dir + "/" + name + ".cue", replace_all(sheet, "m.bin", name + ".bin"));
    }
    // Sheets whose files are shorter than their tracks.
    testutil::write_file(dir + "/data20.bin", wrap(data_sectors(0, 20), 0, 1));
    testutil::write_file(dir + "/audio10.bin", raw_audio(10 * 588, 0));
    testutil::write_text(dir + "/short1.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                              "TRACK 02 AUDIO\nINDEX 01 00:00:25\n");
    testutil::write_text(dir + "/past.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:30\n");
    testutil::write_text(dir + "/short2.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nFILE audio10.bin BINARY\n"
                                              "TRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:14\n");
    testutil::write_file(dir + "/full.wav", wav(pattern_audio(3 * 588, 2), 2, -1, false));
    cut("full.wav", "cut.wav", testutil::read_file(dir + "/full.wav").size() - 588 * 4);
    testutil::write_text(dir + "/wav.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nFILE cut.wav WAVE\nTRACK 02 AUDIO\n");
    testutil::write_text(dir + "/wholewav.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nFILE full.wav WAVE\nTRACK 02 AUDIO\n");
    // A WAV whose last sector is short of a whole one, cut inside the sector before; and one
    // that plays two tracks, cut a frame into the first.
    testutil::write_file(dir + "/odd.wav", wav(pattern_audio(3 * 588 + 100, 2), 2, -1, false));
    cut("odd.wav", "oddcut.wav", testutil::read_file(dir + "/odd.wav").size() - 200 * 4);
    testutil::write_text(dir + "/oddwav.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nFILE oddcut.wav WAVE\nTRACK 02 AUDIO\n");
    cut("full.wav", "cut2.wav", testutil::read_file(dir + "/full.wav").size() - (2 * 588 + 1) * 4);
    testutil::write_text(dir + "/twowav.cue", "FILE data20.bin BINARY\nTRACK 01 MODE1/2352\nFILE cut2.wav WAVE\nTRACK 02 AUDIO\n"
                                              "INDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:01\n");
    // A CHD of 1001 data frames and 200 audio frames: 151 hunks of 8 frames at its end.
    const size_t hunk = 8 * 2448;
    write_chd(dir + "/whole.chd", {{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 1001), 0, 1)},
                                   {.type = "AUDIO", .frames = chd_audio(pattern_audio(200 * 588, 2)), .pgtype = "AUDIO"}});
    const size_t chd_size = testutil::read_file(dir + "/whole.chd").size(), base = chd_size / hunk - 151;
    cut("whole.chd", "half.chd", chd_size / 2);
    const size_t half_frames = (chd_size / 2 / hunk - base) * 8;
    cut("whole.chd", "tail.chd", (base + 140) * hunk);   // frames from 1120 on are gone
    cut("whole.chd", "nomap.chd", 200);                  // the map runs from byte 124 to 124 + 151 * 4
    // CloneCD: a 40-sector data track and a 10-sector audio track.
    testutil::mkdisc({"--out", dir + "/c", "--format", "ccd", "--sectors", "40", "--audio", "gen:10"});
    cut("c.img", "t.img", 46 * 2352);
    testutil::write_file(dir + "/t.ccd", testutil::read_file(dir + "/c.ccd"));
    cut("c.img", "d.img", 30 * 2352);
    testutil::write_file(dir + "/d.ccd", testutil::read_file(dir + "/c.ccd"));

    const std::string first = "the image is incomplete: ";
    const struct {
        const char* image;
        std::string refused;   // the message of a refused image
        std::string note;      // what an image that opens says of itself
    } cases[] = {
        {"whole.iso", "", ""},
        {"one.iso", first + "its boot sectors are missing (it holds 1 of the 8 they take)", ""},
        {"thirty.iso", first + "10 sectors of its first track are missing", ""},
        {"whole.bin", "", ""},
        {"raw.bin", first + "10 sectors of its first track are missing", ""},
        {"sixteen.iso", first + "it ends after 16 sectors, before its volume descriptor at sector 16", ""},
        {"empty.iso", first + "it ends after 0 sectors, before its volume descriptor at sector 16", ""},
        {"ten.bin", first + "it ends after 10 sectors, before its volume descriptor at sector 16", ""},
        {"m.cue", "", ""},
        {"m1m.cue", first + "2575 sectors of its first track are missing", ""},
        {"m1s.cue", first + "it ends after 1 sector, before its volume descriptor at sector 16", ""},
        {"short1.cue", first + "5 sectors of its first track are missing", ""},
        {"past.cue", first + "1 sector of its first track is missing", ""},
        {"short2.cue", "", first + "5 sectors from track 2 on are missing"},
        {"wholewav.cue", "", ""},
        {"wav.cue", "", first + "1 sector from track 2 on is missing (cut.wav stops at 0:00.02 of 0:00.04)"},
        {"oddwav.cue", "", first + "2 sectors from track 2 on are missing (oddcut.wav stops at 0:00.03 of 0:00.04)"},
        {"twowav.cue", "", first + "3 sectors from track 2 on are missing (cut2.wav stops at 0:00.01 of 0:00.04)"},
        {"whole.chd", "", ""},
        {"half.chd", first + std::to_string(1001 - half_frames) + " sectors of its first track are missing", ""},
        {"tail.chd", "", first + "84 sectors from track 2 on are missing"},
        {"nomap.chd", first + "it ends at byte 200, before the end of its hunk map at byte 728", ""},
        {"c.ccd", "", ""},
        {"t.ccd", "", first + "4 sectors from track 2 on are missing"},
        {"d.ccd", first + "10 sectors of its first track are missing", ""},
    };
    ASSERT_LT(half_frames, 1001u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        if (!c.refused.empty()) {
            EXPECT_EQ(open_error(dir + "/" + c.image), c.refused);
            EXPECT_STREQ(disc_incomplete(), "");
            continue;
        }
        open_ok(dir + "/" + c.image);
        EXPECT_EQ(std::string(disc_incomplete()), c.note);
    }
    // What the cut CHD still holds reads as before; what it lost reads as nothing.
    open_ok(dir + "/tail.chd");
    check_lba({1001, Got::Audio, 0});
    check_lba({1001 + 115, Got::Audio, 115 * 588});
    check_lba({1001 + 116, Got::Unmapped});
    check_lba({1200, Got::Unmapped});
    disc_close();
    EXPECT_STREQ(disc_incomplete(), "");
}

TEST(DiscOpen, FifoInSheetIsRefusedWithoutBlocking) {
    std::string dir = testutil::scratch_dir();
    ASSERT_EQ(mkfifo((dir + "/pipe.bin").c_str(), 0600), 0);
    testutil::write_text(dir + "/p.cue", "FILE pipe.bin BINARY\nTRACK 01 MODE1/2352\n");
    EXPECT_EQ(open_error(dir + "/p.cue"), "can't open " + dir + "/pipe.bin: not a regular file");
}

TEST(DiscOpen, FullSourceTableFailsWithMessage) {
    std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    std::string cue = "FILE d.bin BINARY\nTRACK 01 MODE1/2352\n";
    for (int i = 0; i < 100; ++i) cue += "FILE d.bin BINARY\n";
    testutil::write_text(dir + "/many.cue", cue);
    disc_close();   // a disc another test left open would close on the way and skew the count
    int fds = open_fds();
    EXPECT_EQ(open_error(dir + "/many.cue"), "too many files in " + dir + "/many.cue");
    EXPECT_EQ(open_fds(), fds);
    // 100 files are fine.
    cue = "FILE d.bin BINARY\nTRACK 01 MODE1/2352\n";
    for (int i = 0; i < 99; ++i) cue += "FILE d.bin BINARY\n";
    testutil::write_text(dir + "/ok.cue", cue);
    open_ok(dir + "/ok.cue");
    disc_close();
    EXPECT_EQ(open_fds(), fds);
}

TEST(DiscOpen, RefusedDecodersLeaveNoFileOpen) {
    std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/bad.flac", {'f', 'L', 'a', 'C', 1, 2, 3});
    testutil::write_file(dir + "/bad.ogg", Bytes(100, 'O'));
    disc_close();   // a disc another test left open would close on the way and skew the count
    int fds = open_fds();
    for (const char* k : {"flac", "ogg"}) {
        testutil::write_text(dir + "/x.cue", std::string("FILE bad.") + k + " X\nTRACK 01 AUDIO\n");
        open_error(dir + "/x.cue");
        EXPECT_EQ(open_fds(), fds) << k;
    }
}

// A WAV "fmt " chunk claiming 0 channels reads as stereo; one claiming 12 is read 12
// samples to the frame, its first two channels playing.
TEST(DiscRead, WavChannelCounts) {
    std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    testutil::write_file(dir + "/zero.wav", fixture::wav(fixture::pattern_audio(2 * 588, 2, 300), 2, 0, false));
    std::vector<int16_t> wide;
    for (uint32_t n = 0; n < 588 * 3; ++n)
        for (int c = 0; c < 12; ++c) wide.push_back(int16_t(c < 8 ? n * 8 + c : -1));
    testutil::write_file(dir + "/wide.wav", fixture::wav(wide, 12, 12, false));
    testutil::write_text(dir + "/w.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE zero.wav WAVE\nTRACK 02 AUDIO\n"
                                         "FILE wide.wav WAVE\nTRACK 03 AUDIO\n");
    open_ok(dir + "/w.cue");
    const cd_toc& toc = disc_toc();
    ASSERT_EQ(toc.ntracks, 3);
    EXPECT_EQ(toc.tracks[2].start - toc.tracks[1].start, 2);
    EXPECT_EQ(toc.leadout - toc.tracks[2].start, 3);   // 588 * 3 frames of 12 samples
    check_lba({toc.tracks[1].start, Got::Audio, 300});
    check_lba({toc.tracks[1].start + 1, Got::Audio, 888});
    int16_t pcm[1176];
    ASSERT_TRUE(disc_read_audio(uint32_t(toc.tracks[2].start + 2), pcm));
    for (int n = 0; n < 588; ++n) {
        ASSERT_EQ(pcm[2 * n], int16_t((1176 + n) * 8)) << n;
        ASSERT_EQ(pcm[2 * n + 1], int16_t((1176 + n) * 8 + 1)) << n;
    }
}

// Opens a sheet of a short data track and one audio file; returns the audio track's
// first LBA and its length in sectors.
std::pair<uint32_t, int32_t> open_audio_track(const std::string& dir, const std::string& file) {
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    testutil::write_text(dir + "/a.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE \"" + file + "\" X\nTRACK 02 AUDIO\n");
    char err[512] = "";
    EXPECT_TRUE(disc_open((dir + "/a.cue").c_str(), err, sizeof err)) << file << ": " << err;
    if (disc_toc().ntracks != 2) return {0, 0};
    return {uint32_t(disc_toc().tracks[1].start), disc_toc().leadout - disc_toc().tracks[1].start};
}

// The track's sectors from `first` on, read in this order, as one run of stereo samples.
std::vector<int16_t> read_sectors(uint32_t first, const std::vector<int>& order, int sectors) {
    std::vector<int16_t> pcm(size_t(sectors) * 1176);
    for (int s : order) EXPECT_TRUE(disc_read_audio(first + uint32_t(s), &pcm[size_t(s) * 1176]));
    return pcm;
}

// Every sample encoding the reader converts gives the same CD samples: integers keep
// their top 16 bits, floats are clipped to -1..1 and scaled by 32767 towards zero.
TEST(DiscRead, WavSampleEncodingsBecome16Bit) {
    std::string dir = testutil::scratch_dir();
    const uint32_t frames = 2 * 588;
    // 16-bit values with a zero low byte, so that 8-bit samples carry them too.
    auto value = [](uint32_t n, int ch) { return int16_t(int32_t((n * 37 + uint32_t(ch) * 101) % 256) * 256 - 32768); };
    std::vector<int16_t> want;
    Bytes u8, s16, s24, s32;
    for (uint32_t n = 0; n < frames; ++n)
        for (int ch = 0; ch < 2; ++ch) {
            const int16_t v = value(n, ch);
            const uint8_t lo = uint8_t(v), hi = uint8_t(uint16_t(v) >> 8);
            want.push_back(v);
            u8.push_back(uint8_t(hi ^ 0x80));
            s16.insert(s16.end(), {lo, hi});
            s24.insert(s24.end(), {0x5A, lo, hi});
            s32.insert(s32.end(), {0xA5, 0x5A, lo, hi});
        }
    // Floats in steps of 1/128, with values beyond full scale and a NaN in front.
    std::vector<int16_t> want_float;
    Bytes f32;
    for (uint32_t n = 0; n < frames; ++n)
        for (int ch = 0; ch < 2; ++ch) {
            const int k = int((n * 7 + uint32_t(ch) * 50) % 257) - 128;
            float x = float(k) / 128.0f;
            int16_t w = int16_t(k * 32767 / 128);
            if (n == 0) x = ch ? 1.5f : -3.0f, w = ch ? 32767 : -32767;
            if (n == 1) x = ch ? std::numeric_limits<float>::quiet_NaN() : -1.0f, w = ch ? 0 : -32767;
            uint8_t b[4];
            memcpy(b, &x, 4);
            f32.insert(f32.end(), b, b + 4);
            want_float.push_back(w);
        }
    const struct {
        const char* name;
        Bytes file;
        const std::vector<int16_t>& want;
    } cases[] = {
        {"u8.wav", fixture::wav_as(1, 2, 44100, 8, u8), want},
        {"s16.wav", fixture::wav_as(1, 2, 44100, 16, s16), want},
        {"s24.wav", fixture::wav_as(1, 2, 44100, 24, s24), want},
        {"s24x.wav", fixture::wav_as(1, 2, 44100, 24, s24, true), want},
        {"s32.wav", fixture::wav_as(1, 2, 44100, 32, s32), want},
        {"f32.wav", fixture::wav_as(3, 2, 44100, 32, f32), want_float},
        {"f32x.wav", fixture::wav_as(3, 2, 44100, 32, f32, true), want_float},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::write_file(dir + "/" + c.name, c.file);
        auto [first, sectors] = open_audio_track(dir, c.name);
        ASSERT_EQ(sectors, 2);
        EXPECT_EQ(read_sectors(first, {0, 1}, 2), c.want);
    }
    disc_close();
}

// A file at another rate plays at the CD's 44.1 kHz, as long as the file, in sectors of
// 588 frames, each the same however the sectors are read (the levels that come out are
// measured in disc_audio_test.cpp). A file at 44.1 kHz gives its own frames.
TEST(DiscRead, AudioFilesAtOtherRatesPlayAtTheCdRate) {
    std::string dir = testutil::scratch_dir();
    for (int64_t rate : {8000, 22050, 32000, 44100, 48000, 96000, 384000}) {
        SCOPED_TRACE(rate);
        const int64_t frames = rate / 10, cd = (frames * 44100 + rate - 1) / rate;   // a tenth of a second
        std::vector<int16_t> ramp;
        for (int64_t n = 0; n < frames; ++n) ramp.push_back(int16_t(n - 16000)), ramp.push_back(int16_t(16000 - n));
        Bytes data;
        for (int16_t v : ramp) fixture::put16(data, uint16_t(v));
        testutil::write_file(dir + "/r.wav", fixture::wav_as(1, 2, uint32_t(rate), 16, data));
        std::vector<std::string> files = {"r.wav"};
        if (rate <= 96000) files.push_back(fixture::encode(dir + "/r.wav", "flac"));
        for (std::string file : files) {
            file = file.substr(file.rfind('/') + 1);
            SCOPED_TRACE(file);
            auto [first, sectors] = open_audio_track(dir, file);
            ASSERT_EQ(sectors, (cd + 587) / 588);
            const std::vector<int16_t> pcm = read_sectors(first, {0, 1, 2, 3, 4, 5, 6, 7}, sectors);
            for (int64_t m = 0; rate == 44100 && m < int64_t(sectors) * 588; ++m) {
                const int64_t pos = m * rate;
                if (pos / 44100 + 1 >= frames) {   // the last frames fade towards the silence after the file
                    if (m >= cd) {
                        ASSERT_EQ(pcm[size_t(2 * m)], 0) << m;
                    }
                    continue;
                }
                // Halves round upwards: up for the rising left ramp, down for the falling right one.
                ASSERT_EQ(pcm[size_t(2 * m)], (pos + 22050) / 44100 - 16000) << m;
                ASSERT_EQ(pcm[size_t(2 * m + 1)], 16000 - (pos + 22049) / 44100) << m;
            }
            // Backwards and after jumps every sector reads as it did in order.
            EXPECT_EQ(read_sectors(first, {7, 6, 5, 4, 3, 2, 1, 0}, sectors), pcm);
            EXPECT_EQ(read_sectors(first, {3, 0, 6, 1, 7, 2, 4, 5}, sectors), pcm);
        }
    }
    // The lossy coders keep the rate too: the track lasts as long as the sound.
    std::vector<int16_t> tone;
    for (uint32_t n = 0; n < 24000; ++n) tone.push_back(int16_t(n % 96 < 48 ? 8000 : -8000)), tone.push_back(0);
    for (uint32_t rate : {22050u, 48000u}) {
        Bytes data;
        for (int16_t v : tone) fixture::put16(data, uint16_t(v));
        testutil::write_file(dir + "/t.wav", fixture::wav_as(1, 2, rate, 16, data));
        for (const char* kind : {"mp3", "ogg"}) {
            SCOPED_TRACE(std::string(kind) + " at " + std::to_string(rate));
            std::string file = fixture::encode(dir + "/t.wav", kind);
            ASSERT_FALSE(file.empty());
            auto [first, sectors] = open_audio_track(dir, file.substr(file.rfind('/') + 1));
            const int64_t cd = (int64_t(24000) * 44100 + rate - 1) / rate;
            EXPECT_EQ(sectors, (cd + 587) / 588);
            int16_t pcm[1176];
            EXPECT_TRUE(disc_read_audio(first + 3, pcm));
            EXPECT_FALSE(all_zero(pcm, sizeof pcm));
        }
    }
    disc_close();
}

TEST(DiscRead, DecodedTracks) {
    std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    const uint32_t frames = 5 * 588 + 10;
    testutil::write_file(dir + "/t.wav", fixture::wav(fixture::pattern_audio(frames, 2, 0), 2, 2, false));
    // The lossy coders get a tone: the pattern's slow ramp is nearly silence to them.
    std::vector<int16_t> tone;
    for (uint32_t n = 0; n < frames * 2; ++n) tone.push_back(int16_t((n / 2) % 100 < 50 ? 8000 : -8000));
    testutil::write_file(dir + "/tone.wav", fixture::wav(tone, 2, 2, false));
    for (const char* kind : {"flac", "mp3", "ogg"}) {
        SCOPED_TRACE(kind);
        std::string file = fixture::encode(dir + (strcmp(kind, "flac") ? "/tone.wav" : "/t.wav"), kind);
        file = file.substr(file.rfind('/') + 1);
        ASSERT_FALSE(file.empty());
        testutil::write_text(dir + "/x.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE " + file +
                                                 " X\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
        open_ok(dir + "/x.cue");
        const cd_toc& toc = disc_toc();
        ASSERT_EQ(toc.ntracks, 2);
        EXPECT_EQ(toc.tracks[1].start, 2);
        int32_t sectors = toc.leadout - 2;
        uint8_t data[2048];
        EXPECT_FALSE(disc_read_data(2, data));   // an audio file holds no data sectors
        if (!strcmp(kind, "flac")) {
            EXPECT_EQ(sectors, 6);
            // In order, backwards, and after a jump: always the right frames.
            for (int s : {0, 1, 2, 5, 4, 3, 0, 4, 1})
                check_lba({2 + s, s == 5 ? Got::AudioSector : Got::Audio, uint32_t(s) * 588});
        } else {
            // Lossy coders pad the stream to whole coder frames; the sound is there.
            EXPECT_GE(sectors, 6);
            EXPECT_LE(sectors, 12);
            int16_t pcm[1176];
            EXPECT_TRUE(disc_read_audio(4, pcm));
            EXPECT_FALSE(all_zero(pcm, sizeof pcm));
        }
    }
    disc_close();
}

// A noise-like signal (so that one lag stands out) encoded and read back through a sheet.
std::vector<int16_t> noise(uint32_t frames) {
    std::vector<int16_t> out;
    uint32_t seed = 12345;
    int32_t smooth = 0;
    for (uint32_t n = 0; n < frames; ++n) {
        seed = seed * 1664525u + 1013904223u;
        smooth += (int32_t(seed >> 16) - 32768 - smooth) / 4;   // keeps it well below the coder's cut-off
        out.push_back(int16_t(smooth / 3));
        out.push_back(int16_t(-smooth / 3));
    }
    return out;
}

// The lag of b against a that matches best (b[i + lag] ~ a[i]), left channels only.
int best_lag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int from, int count, int range) {
    int best = 0;
    double best_sum = -1e300;
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0;
        for (int i = from; i < from + count; ++i) sum += double(a[size_t(i) * 2]) * double(b[size_t(i + lag) * 2]);
        if (sum > best_sum) best_sum = sum, best = lag;
    }
    return best;
}

// An MP3 made from a WAV lines up with it: the encoder's silent tag frame, its delay and
// the decoder's are cut at the start, its padding at the end.
TEST(DiscRead, Mp3TracksLineUpWithTheirSource) {
    std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    const uint32_t frames = 40 * 588 + 100;
    const std::vector<int16_t> sound = noise(frames);
    testutil::write_file(dir + "/n.wav", fixture::wav(sound, 2, 2, false));
    const std::string mp3 = fixture::encode(dir + "/n.wav", "mp3");
    ASSERT_FALSE(mp3.empty());
    testutil::write_text(dir + "/x.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE n.mp3 MP3\nTRACK 02 AUDIO\n");
    open_ok(dir + "/x.cue");
    const cd_toc& toc = disc_toc();
    ASSERT_EQ(toc.ntracks, 2);
    EXPECT_EQ(toc.leadout - toc.tracks[1].start, int32_t((frames + 587) / 588));
    std::vector<int16_t> got(size_t(toc.leadout - toc.tracks[1].start) * 1176);
    for (int32_t s = 0; s < toc.leadout - toc.tracks[1].start; ++s)
        ASSERT_TRUE(disc_read_audio(uint32_t(toc.tracks[1].start + s), &got[size_t(s) * 1176]));
    EXPECT_LE(std::abs(best_lag(sound, got, 3000, 8000, 2500)), 3);
    // The same after a jump back (the decoder is sought, not read on).
    int16_t again[1176];
    ASSERT_TRUE(disc_read_audio(uint32_t(toc.tracks[1].start + 7), again));
    EXPECT_EQ(std::vector<int16_t>(again, again + 1176), std::vector<int16_t>(&got[7 * 1176], &got[8 * 1176]));
    disc_close();
    // Without the tag frame the file is taken as the decoder gives it.
    std::string raw = dir + "/plain.mp3";
    ASSERT_EQ(testutil::run({"lame", "--quiet", "-t", "-b", "192", dir + "/n.wav", raw}), 0);
    testutil::write_text(dir + "/y.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE plain.mp3 MP3\nTRACK 02 AUDIO\n");
    open_ok(dir + "/y.cue");
    EXPECT_GT(disc_toc().leadout - disc_toc().tracks[1].start, int32_t((frames + 587) / 588));
    disc_close();
}

// Offset of the comment header's count of comments in an Ogg Vorbis file.
size_t ogg_comment_count_at(const Bytes& ogg) {
    const std::string s(ogg.begin(), ogg.end());
    size_t at = s.find("\x03vorbis");
    if (at == std::string::npos) return 0;
    at += 7;
    uint32_t vendor = uint32_t(ogg[at]) | ogg[at + 1] << 8 | ogg[at + 2] << 16 | uint32_t(ogg[at + 3]) << 24;
    return at + 4 + vendor;
}

void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Damaged audio tracks give a message or play as silence; nothing makes the reader crash.
TEST(DiscOpen, DamagedAudioFilesNeverCrash) {
    std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    std::vector<int16_t> tone;
    for (uint32_t n = 0; n < 8 * 588; ++n) tone.push_back(int16_t(n % 100 < 50 ? 8000 : -8000)), tone.push_back(0);
    testutil::write_file(dir + "/src.wav", fixture::wav(tone, 2, 2, false));
    std::map<std::string, Bytes> good = {{"wav", testutil::read_file(dir + "/src.wav")}};
    for (const char* kind : {"flac", "mp3", "ogg"}) {
        std::string file = fixture::encode(dir + "/src.wav", kind);
        ASSERT_FALSE(file.empty()) << kind;
        good[kind] = testutil::read_file(file);
    }
    auto try_open = [&](const std::string& kind, const Bytes& image, const std::string& what) {
        SCOPED_TRACE(kind + ": " + what);
        testutil::write_file(dir + "/t." + kind, image);
        testutil::write_text(dir + "/t.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE t." + kind + " X\nTRACK 02 AUDIO\n");
        char err[512] = "";
        if (!disc_open((dir + "/t.cue").c_str(), err, sizeof err)) {
            EXPECT_NE(std::string(err).find(dir + "/t." + kind), std::string::npos) << err;
            return false;
        }
        int16_t pcm[1176];
        for (int32_t lba = disc_toc().tracks[1].start; lba < disc_toc().leadout && lba < 200; ++lba)
            disc_read_audio(uint32_t(lba), pcm);
        disc_close();
        return true;
    };
    // The comment header of an Ogg file claims absurd counts and lengths: refused.
    const Bytes& ogg = good["ogg"];
    const size_t count_at = ogg_comment_count_at(ogg);
    ASSERT_GT(count_at, 0u);
    for (uint32_t count : {0x40000000u, 0x20000001u, 0xFFFFFFFFu, 0x01000000u}) {
        Bytes bad = ogg;
        put_le32(bad, count_at, count);
        EXPECT_FALSE(try_open("ogg", bad, "comment count " + std::to_string(count)));
    }
    for (uint32_t vendor : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
        Bytes bad = ogg;
        const std::string s(ogg.begin(), ogg.end());
        put_le32(bad, s.find("\x03vorbis") + 7, vendor);
        EXPECT_FALSE(try_open("ogg", bad, "vendor length " + std::to_string(vendor)));
    }
    // Every kind, cut short and with bytes overwritten at fixed places: whatever opens
    // is read through.
    for (const auto& [kind, image] : good) {
        EXPECT_TRUE(try_open(kind, image, "whole"));
        for (size_t cut : {size_t(4), size_t(12), size_t(40), size_t(100), size_t(300), image.size() / 2, image.size() - 1}) {
            if (cut >= image.size()) continue;
            try_open(kind, Bytes(image.begin(), image.begin() + long(cut)), "cut at " + std::to_string(cut));
        }
        for (size_t step : {size_t(7), size_t(31), size_t(97)}) {
            Bytes bad = image;
            for (size_t at = 4; at < bad.size(); at += step) bad[at] ^= uint8_t(0xA5 + at);
            try_open(kind, bad, "every " + std::to_string(step) + "th byte flipped");
            Bytes ff = image;
            for (size_t at = step; at < std::min<size_t>(ff.size(), 400); at += step) ff[at] = 0xFF;
            try_open(kind, ff, "0xFF every " + std::to_string(step) + " bytes of the headers");
        }
    }
}

TEST(DiscRead, RawAndIsoImages) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    testutil::write_file(dir + "/plain.iso", data_sectors(0, 30));
    testutil::write_file(dir + "/raw.bin", wrap(data_sectors(0, 30), 0, 1));
    testutil::write_file(dir + "/raw.img", data_sectors(0, 30));
    for (const char* name : {"plain.iso", "raw.bin", "raw.img"}) {
        SCOPED_TRACE(name);
        open_ok(dir + "/" + name);
        EXPECT_EQ(disc_toc().ntracks, 1);
        EXPECT_EQ(disc_toc().tracks[0].mode, 1);
        EXPECT_EQ(disc_toc().leadout, 30);
        check_lba({16, Got::Data, 16});
        check_lba({29, Got::Data, 29});
        check_lba({30, Got::Unmapped});
    }
    // A sheet beside a .bin is used; beside an .iso it is not.
    testutil::write_file(dir + "/game.bin", wrap(data_sectors(0, 10), 0, 1));
    testutil::write_text(dir + "/game.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                            "FILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    testutil::write_file(dir + "/b.wav", wav(pattern_audio(588, 2, 0), 2));
    open_ok(dir + "/game.bin");
    EXPECT_EQ(disc_toc().ntracks, 2);
    testutil::write_file(dir + "/game.iso", data_sectors(0, 10));
    open_ok(dir + "/game.iso");
    EXPECT_EQ(disc_toc().ntracks, 1);
    // Past the end of a raw BIN inside a track's run: zeros and true. (The image says it
    // is incomplete; a later track may lack sectors, the first may not.)
    Bytes short_bin = wrap(data_sectors(0, 10), 0, 1);
    short_bin.resize(short_bin.size() - 1000);
    testutil::write_file(dir + "/short.bin", short_bin);
    testutil::write_text(dir + "/short.cue", "FILE short.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                             "TRACK 02 MODE1/2352\nINDEX 01 00:00:05\nTRACK 03 MODE1/2352\nINDEX 01 00:00:20\n");
    open_ok(dir + "/short.cue");
    EXPECT_STREQ(disc_incomplete(), "the image is incomplete: 12 sectors from track 2 on are missing");
    uint8_t data[2048];
    EXPECT_TRUE(disc_read_data(15, data));
    EXPECT_TRUE(all_zero(data, 2048));
    EXPECT_TRUE(disc_read_data(9, data));
    EXPECT_NE(data_pattern(data), 9);   // the cut sector: its head, then zeros
    EXPECT_EQ(data[0], disc_pattern::byte(9, 0));
    EXPECT_EQ(data[2047], 0);
    disc_close();
}

TEST(DiscRead, CloneCd) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    Bytes img = wrap(data_sectors(0, 20), 0, 1), a = raw_audio(5 * 588, 0);
    img.insert(img.end(), a.begin(), a.end());
    testutil::write_file(dir + "/c.img", img);
    testutil::write_text(dir + "/c.ccd", "[CloneCD]\nVersion=3\n[Entry 0]\nPoint=0xa0\n[TRACK 1]\nMODE=1\nINDEX 1=0\n"
                                         "[TRACK 2]\nMODE=0\nINDEX 0=18\nINDEX 1=20\n");
    open_ok(dir + "/c.ccd");
    ASSERT_EQ(disc_toc().ntracks, 2);
    EXPECT_EQ(disc_toc().tracks[1].start, 20);
    EXPECT_EQ(disc_toc().tracks[1].mode, 0);
    EXPECT_EQ(disc_toc().leadout, 25);
    check_lba({19, Got::Data, 19});
    check_lba({20, Got::Audio, 0});
    check_lba({24, Got::Audio, 4 * 588});
    check_lba({25, Got::Unmapped});
    // mkdisc's CloneCD output.
    testutil::mkdisc({"--out", dir + "/m", "--format", "ccd", "--sectors", "40", "--audio", "gen:3"});
    open_ok(dir + "/m.ccd");
    ASSERT_EQ(disc_toc().ntracks, 2);
    check_lba({30, Got::Data, 30});
    check_lba({disc_toc().tracks[1].start, Got::Audio, 0});
    // A track of no frames (start equal to the next one) adds no run.
    testutil::write_text(dir + "/c.ccd", "[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nMODE=1\nINDEX 1=20\n[TRACK 3]\nMODE=0\nINDEX 1=20\n");
    open_ok(dir + "/c.ccd");
    ASSERT_EQ(disc_toc().ntracks, 3);
    check_lba({0, Got::Data, 0});
    check_lba({19, Got::Data, 19});
    check_lba({20, Got::Audio, 0});
    check_lba({25, Got::Unmapped});
    EXPECT_STREQ(disc_incomplete(), "");
    char files[3][1024];
    EXPECT_EQ(disc_image_files((dir + "/c.ccd").c_str(), files, 3), 2);   // no .sub
    EXPECT_EQ(std::string(files[1]), dir + "/c.img");
    disc_close();
}

// The MODE line decides where a CloneCD data sector's user data lies: after the 16 bytes
// of sync and header in mode 1, after 8 more of subheader in mode 2. Read the other way,
// a sector comes out shifted by 8 bytes.
TEST(DiscRead, CloneCdTrackModes) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    const struct {
        const char* mode_line;
        int sector_mode;   // how the image's sectors are laid out
        uint8_t toc_mode;
    } cases[] = {{"MODE=1", 1, 1}, {"MODE=2", 2, 2}, {"MODE=3", 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode_line);
        testutil::write_file(dir + "/m.img", wrap(data_sectors(40, 12), 0, c.sector_mode));
        testutil::write_text(dir + "/m.ccd", std::string("[CloneCD]\nVersion=3\n[TRACK 1]\n") + c.mode_line + "\nINDEX 1=0\n");
        open_ok(dir + "/m.ccd");
        ASSERT_EQ(disc_toc().ntracks, 1);
        EXPECT_EQ(disc_toc().tracks[0].mode, c.toc_mode);
        for (int32_t lba : {0, 5, 11}) check_lba({lba, Got::Data, uint32_t(40 + lba)});
    }
    disc_close();
}

TEST(DiscRead, Chd) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    std::vector<int16_t> audio = pattern_audio(3 * 588, 2, 0);
    ChdTrack data{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 1001), 0, 1)};
    ChdTrack music{.type = "AUDIO", .frames = chd_audio(audio), .pregap = 150, .pgtype = "AUDIO"};
    ChdTrack user{.type = "MODE1", .frames = data_sectors(500, 6), .stored_size = 2048, .pregap = 2, .pgtype = "VAUDIO"};
    write_chd(dir + "/d.chd", {data, music, user});
    open_ok(dir + "/d.chd");
    const cd_toc& toc = disc_toc();
    ASSERT_EQ(toc.ntracks, 3);
    EXPECT_EQ(toc.tracks[1].start, 1001 + 150);
    EXPECT_EQ(toc.tracks[2].start, 1001 + 150 + 3 + 2);
    EXPECT_EQ(toc.leadout, 1001 + 150 + 3 + 6);
    check_lba({0, Got::Data, 0});
    check_lba({1000, Got::Data, 1000});
    check_lba({1001, Got::Silence});
    check_lba({1150, Got::Silence});
    check_lba({1151, Got::Audio, 0});   // the next track's frames start at CHD frame 1004
    check_lba({1153, Got::Audio, 2 * 588});
    check_lba({1154, Got::Data, 500});
    check_lba({1159, Got::Data, 505});
    check_lba({1160, Got::Unmapped});
    // The same tracks as the older tag and a different hunk size read the same.
    data.old_tag = music.old_tag = true;
    write_chd(dir + "/e.chd", {data, music}, 2448);
    open_ok(dir + "/e.chd");
    check_lba({1151, Got::Audio, 0});
    check_lba({777, Got::Data, 777});
    disc_close();
}

// mkdisc's CHD images, with each codec alone and with all three, read sector for sector
// as the CUE image of the same disc: data, audio, the gaps before audio tracks and the
// table of contents. A track of noise gives hunks whose sectors no codec shrinks.
TEST(DiscRead, MkdiscChdReadsAsItsCue) {
    std::string dir = testutil::scratch_dir();
    std::vector<int16_t> hiss(20 * 588 * 2);
    uint32_t seed = 12345;
    for (int16_t& v : hiss) v = int16_t((seed = seed * 1103515245u + 12345u) >> 16);
    testutil::write_file(dir + "/noise.wav", fixture::wav(hiss, 2, -1, false));
    const std::vector<std::string> disc = {"--sectors", "300", "--audio", "gen:37", "--audio", dir + "/noise.wav",
                                           "--audio", "gen:6", "--pregap", "20"};
    auto args = [&](const std::string& out, const std::vector<std::string>& more) {
        std::vector<std::string> a = {"--out", dir + "/" + out};
        a.insert(a.end(), more.begin(), more.end());
        a.insert(a.end(), disc.begin(), disc.end());
        return a;
    };
    // Every LBA as data, else as audio (a data sector played as audio is not compared: a
    // CHD keeps audio byte-swapped and the reader swaps whatever it plays from one), what
    // the read returned and its bytes, and the contents.
    struct Image {
        cd_toc toc;
        std::vector<std::pair<int, Bytes>> sectors;
    };
    auto read_all = [](const std::string& path) {
        Image im{};
        open_ok(path);
        im.toc = disc_toc();
        for (int32_t lba = 0; lba < im.toc.leadout + 2; ++lba) {
            Bytes data(2048), audio(588 * 4);
            if (disc_read_data(uint32_t(lba), data.data())) im.sectors.emplace_back(1, std::move(data));
            else im.sectors.emplace_back(disc_read_audio(uint32_t(lba), reinterpret_cast<int16_t*>(audio.data())) ? 2 : 0, std::move(audio));
        }
        disc_close();
        return im;
    };
    testutil::mkdisc(args("cue", {"--format", "cue2352", "--audio-format", "bin"}));
    const Image cue = read_all(dir + "/cue.cue");
    ASSERT_EQ(cue.toc.ntracks, 4);
    ASSERT_EQ(cue.toc.tracks[1].start, cue.toc.tracks[0].start + 300 + 20);   // the gap is part of the disc
    const size_t raw_size = size_t(cue.toc.leadout) * 2448;
    for (const char* codecs : {"cdlz", "cdzl", "cdfl", "cdlz,cdzl,cdfl"}) {
        SCOPED_TRACE(codecs);
        testutil::mkdisc(args("c", {"--format", "chd", "--chd-codecs", codecs}));
        const Bytes file = testutil::read_file(dir + "/c.chd");
        ASSERT_GT(file.size(), 20u);
        EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 20), std::string(codecs, 4));   // the first codec named
        EXPECT_LT(file.size(), raw_size / 2) << "the hunks were not compressed";
        EXPECT_GT(file.size(), hiss.size() * 2) << "the noise track is not all there";
        const Image chd = read_all(dir + "/c.chd");
        EXPECT_STREQ(disc_incomplete(), "");
        ASSERT_EQ(chd.toc.ntracks, cue.toc.ntracks);
        EXPECT_EQ(chd.toc.leadout, cue.toc.leadout);
        for (int t = 0; t < cue.toc.ntracks; ++t) {
            EXPECT_EQ(chd.toc.tracks[t].start, cue.toc.tracks[t].start) << "track " << t + 1;
            EXPECT_EQ(chd.toc.tracks[t].mode, cue.toc.tracks[t].mode) << "track " << t + 1;
        }
        ASSERT_EQ(chd.sectors.size(), cue.sectors.size());
        int differ = 0;
        for (size_t lba = 0; lba < cue.sectors.size(); ++lba)
            if (chd.sectors[lba] != cue.sectors[lba] && differ++ < 5) ADD_FAILURE() << "LBA " << lba << " differs";
        EXPECT_EQ(differ, 0);
    }
}

// libchdr hands back metadata as stored, without a terminator: a text that fills the
// buffer must not be read past its end.
TEST(DiscRead, ChdMetadataWithoutTerminator) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    ChdTrack t{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 8), 0, 1)};
    t.raw_meta = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:" + std::string(400, '0');
    write_chd(dir + "/m.chd", {t});
    open_ok(dir + "/m.chd");
    EXPECT_EQ(disc_toc().leadout, 8);
    check_lba({7, Got::Data, 7});
    disc_close();
}

// The library walks the metadata chain without checking its seeks: a link that points
// where no seek goes, or back into the chain, is refused instead of walked for ever.
TEST(DiscOpen, ChdMetadataChainsThatDoNotEnd) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    // Old-style track entries, which are looked for only after the newer tag is not found.
    ChdTrack data{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 8), 0, 1), .old_tag = true};
    ChdTrack audio{.type = "AUDIO", .frames = chd_audio(pattern_audio(4 * 588, 2)), .pgtype = "AUDIO", .old_tag = true};
    write_chd(dir + "/whole.chd", {data, audio});
    const Bytes whole = testutil::read_file(dir + "/whole.chd");
    auto at = [&](size_t i) {   // the 64-bit offset stored at byte i, most significant byte first
        uint64_t v = 0;
        for (size_t k = 0; k < 8; ++k) v = v << 8 | whole[i + k];
        return size_t(v);
    };
    const size_t first = at(48), second = at(first + 8);
    ASSERT_GT(second, first);
    ASSERT_EQ(at(second + 8), 0u);
    // A link no seek can follow leaves the stream after the entry's header: "far.chd" has
    // a link back to the first entry there, in the second entry's text.
    const struct {
        const char* name;
        size_t entry;    // the entry whose link is changed
        uint64_t next;
        bool stray_link;
        const char* message;
    } cases[] = {
        {"loop.chd", second, first, false, "not a valid CHD: its metadata entries run in a loop"},
        {"self.chd", first, first, false, "not a valid CHD: its metadata entries run in a loop"},
        {"far.chd", second, 0xFFFFFFFFFFFFFF00u, true, "not a valid CHD: its metadata runs beyond the end of the file"},
        {"past.chd", first, whole.size() - 8, false, "not a valid CHD: its metadata runs beyond the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = whole;
        be(b, c.entry + 8, c.next, 8);
        if (c.stray_link) be(b, c.entry + 16 + 8, first, 8);
        testutil::write_file(dir + "/" + c.name, b);
        EXPECT_EQ(open_error(dir + "/" + c.name), c.message);
    }
    open_ok(dir + "/whole.chd");
    EXPECT_EQ(disc_toc().ntracks, 2);
    disc_close();
}

TEST(DiscRead, ChdZeroFrameTrackAddsNoRun) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    ChdTrack t{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 8), 0, 1)};
    ChdTrack empty{.type = "MODE1_RAW", .frames = {}};
    empty.raw_meta = std::string("TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:-5 PREGAP:0 PGTYPE:AUDIO PGSUB:RW POSTGAP:0") + '\0';
    write_chd(dir + "/z.chd", {t, empty});
    open_ok(dir + "/z.chd");
    check_lba({0, Got::Data, 0});
    check_lba({7, Got::Data, 7});
    check_lba({8, Got::Unmapped});
    disc_close();
}

std::string sha1_of(const void* data, size_t n) {
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, data, n);
    char out[41];
    sha1_final(&c, out);
    return out;
}

TEST(DiscId, Sha1KnownAnswers) {
    EXPECT_EQ(sha1_of("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_of("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha1_of(two, strlen(two)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    std::string million(1000000, 'a');
    sha1_ctx c;
    sha1_init(&c);
    for (size_t at = 0; at < million.size(); at += 777) sha1_update(&c, million.data() + at, std::min<size_t>(777, million.size() - at));
    char out[41];
    sha1_final(&c, out);
    EXPECT_STREQ(out, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(DiscId, SameVolumeSameFingerprint) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    Bytes vol = iso_volume(40, 32, {dir_record("A.BIN;1", 30, 10)});
    testutil::write_file(dir + "/v.iso", vol);
    testutil::write_file(dir + "/v.bin", wrap(vol, 0, 1));
    testutil::write_text(dir + "/v.cue", "FILE v.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    write_chd(dir + "/v.chd", {{.type = "MODE1", .frames = vol, .stored_size = 2048}});
    std::string want = sha1_of(vol.data(), 32 * 2048);
    for (const char* name : {"v.iso", "v.cue", "v.chd"}) {
        open_ok(dir + "/" + name);
        char id[41];
        disc_id(id);
        EXPECT_EQ(std::string(id), want) << name;
    }
    // The volume size field never carries the hash past the disc's end.
    vol = iso_volume(40, 0xFFFFFFF0u, {});
    testutil::write_file(dir + "/big.iso", vol);
    open_ok(dir + "/big.iso");
    char id[41];
    disc_id(id);
    EXPECT_EQ(std::string(id), sha1_of(vol.data(), vol.size()));
    vol = iso_volume(40, 0, {});
    testutil::write_file(dir + "/zero.iso", vol);
    open_ok(dir + "/zero.iso");
    disc_id(id);
    EXPECT_STREQ(id, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    disc_close();
    disc_id(id);   // nothing open: no data
    EXPECT_STREQ(id, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(DiscId, ReleaseTable) {
    // The default build knows no release: every disc goes through the player's confirmation.
    EXPECT_EQ(disc_version("da39a3ee5e6b4b0d3255bfef95601890afd80709"), nullptr);
    EXPECT_EQ(disc_versions[1].digest, nullptr);
    // With a release digest only that exact text finds the row: case matters.
    const std::string digest = with_release::disc_versions[0].digest;
    EXPECT_EQ(with_release::disc_version(digest.c_str()), &with_release::disc_versions[0]);
    EXPECT_EQ(with_release::disc_versions[0].value, 330);
    std::string upper = digest;
    for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
    for (const std::string& other : {upper, digest.substr(0, 39), digest + "0", digest.substr(0, 39) + "8"})
        EXPECT_EQ(with_release::disc_version(other.c_str()), nullptr) << other;
    EXPECT_EQ(with_release::disc_version(nullptr), nullptr);
}

TEST(DiscIso, RootDirectory) {
    std::string dir = testutil::scratch_dir();
    using namespace fixture;
    auto sector = [](std::vector<Bytes> recs) {
        Bytes s;
        for (auto& r : recs) s.insert(s.end(), r.begin(), r.end());
        return s;
    };
    std::string forty(40, 'L');
    Bytes dot = dir_record(std::string(1, '\0'), 20, 3 * 2048), dotdot = dir_record(std::string(1, '\1'), 20, 3 * 2048);
    std::vector<Bytes> root = {
        sector({dot, dotdot, dir_record("OPN.STM;1", 50, 5000), dir_record(forty + ";1", 60, 1), dir_record("SUBDIR", 70, 2048)}),
        Bytes{0, 1, 2},   // begins with a zero byte: the walk goes on with the next sector
        sector({dir_record("LAST.MMD;1", 80, 7)}),
    };
    testutil::write_file(dir + "/r.iso", iso_volume(90, 90, root));
    open_ok(dir + "/r.iso");
    iso_entry list[16];
    int n = iso_list(list, 16);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(list[0].name, "OPN.STM");
    EXPECT_EQ(list[0].lba, 50u);
    EXPECT_EQ(list[0].size, 5000u);
    EXPECT_EQ(std::string(list[1].name), forty.substr(0, 31));
    EXPECT_STREQ(list[2].name, "SUBDIR");
    EXPECT_STREQ(list[3].name, "LAST.MMD");
    EXPECT_EQ(iso_list(list, 2), 2);
    iso_entry e;
    for (const char* name : {"OPN.STM", "opn.stm", "Opn.Stm"}) {
        ASSERT_TRUE(iso_find(name, &e)) << name;
        EXPECT_EQ(e.lba, 50u);
    }
    EXPECT_TRUE(iso_find("last.mmd", &e));
    EXPECT_FALSE(iso_find("OPN.STM;1", &e));
    EXPECT_FALSE(iso_find(".", &e));
    // A record running past its sector or an identifier longer than its record ends the sector.
    Bytes bad = dir_record("GOOD;1", 5, 5), over = dir_record("OVER;1", 6, 6);
    over[32] = 200;
    Bytes s0 = sector({bad, over, dir_record("HIDDEN;1", 7, 7)});
    testutil::write_file(dir + "/b.iso", iso_volume(30, 30, {s0}));
    open_ok(dir + "/b.iso");
    n = iso_list(list, 16);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0].name, "GOOD");
    // 300 entries, 256 kept.
    std::vector<Bytes> many;
    Bytes cur;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%03d.MMD;1", i);
        Bytes r = dir_record(name, uint32_t(i), 1);
        if (cur.size() + r.size() > 2048) many.push_back(cur), cur.clear();
        cur.insert(cur.end(), r.begin(), r.end());
    }
    many.push_back(cur);
    testutil::write_file(dir + "/m.iso", iso_volume(20 + uint32_t(many.size()) + 2, 0, many));
    open_ok(dir + "/m.iso");
    std::vector<iso_entry> all(300);
    EXPECT_EQ(iso_list(all.data(), 256), 256);
    EXPECT_STREQ(all[255].name, "F255.MMD");
    EXPECT_TRUE(iso_find("f299.mmd", &e));
    // No volume descriptor: nothing.
    testutil::write_file(dir + "/none.iso", data_sectors(0, 20));
    open_ok(dir + "/none.iso");
    EXPECT_EQ(iso_list(list, 16), 0);
    EXPECT_FALSE(iso_find("OPN.STM", &e));
    disc_close();
}

TEST(DiscFiles, ImageFiles) {
    std::string dir = testutil::scratch_dir();
    testutil::write_text(dir + "/s.cue", "  \xEF\xBB\xBF" "FILE \"a b.bin\" BINARY\nTRACK 01 MODE1/2352\n\tFILE /abs/t.wav WAVE\n"
                                         "FILE \"broken.bin BINARY\nFILE c.flac FLAC\n");
    char out[8][1024];
    ASSERT_EQ(disc_image_files((dir + "/s.cue").c_str(), out, 8), 4);
    EXPECT_EQ(std::string(out[0]), dir + "/s.cue");
    EXPECT_EQ(std::string(out[1]), dir + "/a b.bin");
    EXPECT_EQ(std::string(out[2]), "/abs/t.wav");
    EXPECT_EQ(std::string(out[3]), dir + "/c.flac");
    EXPECT_EQ(disc_image_files((dir + "/s.cue").c_str(), out, 2), 2);
    EXPECT_EQ(disc_image_files((dir + "/s.cue").c_str(), out, 0), 0);
    EXPECT_EQ(disc_image_files((dir + "/gone.cue").c_str(), out, 8), 1);
    testutil::write_text(dir + "/g.bin", "x");
    testutil::write_text(dir + "/g.cue", "FILE g.bin BINARY\n");
    EXPECT_EQ(disc_image_files((dir + "/g.bin").c_str(), out, 8), 1);
    testutil::write_text(dir + "/k.ccd", "[TRACK 1]\n");
    testutil::write_text(dir + "/k.img", "x");
    testutil::write_text(dir + "/k.sub", "x");
    ASSERT_EQ(disc_image_files((dir + "/k.ccd").c_str(), out, 8), 3);
    EXPECT_EQ(std::string(out[2]), dir + "/k.sub");
}

TEST(DiscFiles, Utf8Helpers) {
    std::string dir = testutil::scratch_dir();
    std::string a = dir + "/ä ö.txt", b = dir + "/日本.txt";
    FILE* f = u8fopen(a.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    EXPECT_TRUE(u8rename(a.c_str(), b.c_str()));
    EXPECT_FALSE(u8rename(a.c_str(), b.c_str()));
    EXPECT_EQ(u8remove(b.c_str()), 0);
    EXPECT_NE(u8remove(b.c_str()), 0);
    EXPECT_EQ(u8fopen(b.c_str(), "rb"), nullptr);
}

// Hostile numbers and lines: no crash, no read or write out of bounds, no hang.
// True when out holds zeros, or the bytes of file at some offset with zeros past its end:
// whatever a hostile sheet says, a read never reaches outside the image's own bytes.
bool from_file(const uint8_t* out, size_t n, const Bytes& file) {
    auto zeros = [](const uint8_t* p, size_t k) { return std::all_of(p, p + k, [](uint8_t b) { return b == 0; }); };
    if (zeros(out, n)) return true;
    for (size_t off = 0; off < file.size(); off++) {
        const size_t k = std::min(n, file.size() - off);
        if (std::memcmp(out, &file[off], k) == 0 && zeros(out + k, n - k)) return true;
    }
    return false;
}

TEST(DiscOpen, HostileSheets) {
    std::string dir = testutil::scratch_dir();
    const Bytes bin = fixture::wrap(fixture::data_sectors(0, 4), 0, 1);
    testutil::write_file(dir + "/d.bin", bin);
    const struct {
        const char* sheet;
        bool opens;
    } cases[] = {
        // Track 1 starts far beyond the file's end: refused as incomplete.
        {"FILE d.bin BINARY\nTRACK 99999999999999999999 MODE1/2352\nINDEX 01 99999999999:99999999999:9999999999\n", false},
        {"FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 -99999999:-5:-1\nPREGAP 2147483647:0:0\nPOSTGAP 999999:99:99\n"
         "TRACK 02 AUDIO\nINDEX 00 -1\nINDEX 01 +7\n", true},
        {"FILE d.bin BINARY\nTRACK\nINDEX\nINDEX 1\nPREGAP\nPOSTGAP\nTRACK 1 MODE1/2352\nINDEX 1 ::\n", true},
        {"FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:03\nTRACK 02 MODE1/2048\nINDEX 01 00:00:01\nTRACK 03 AUDIO\n", true},
        {"FILE d.bin BINARY\nINDEX 01 00:00:00\nPREGAP 00:02:00\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        testutil::write_text(dir + "/h.cue", c.sheet);
        char err[128] = "";
        const bool opened = disc_open((dir + "/h.cue").c_str(), err, sizeof err);
        ASSERT_EQ(opened, c.opens) << err;
        if (!opened) {
            EXPECT_FALSE(disc_is_open());
            continue;
        }
        uint8_t data[2048];
        uint8_t pcm[2352];
        for (int64_t lba : {0ll, 1ll, 3ll, 150ll, -1ll, -150ll, 2147483647ll, 4294967295ll}) {
            std::memset(data, 0xA5, sizeof data);
            std::memset(pcm, 0xA5, sizeof pcm);
            const bool got_data = disc_read_data(uint32_t(lba), data);
            const bool got_audio = disc_read_audio(uint32_t(lba), reinterpret_cast<int16_t*>(pcm));
            EXPECT_TRUE(from_file(data, sizeof data, bin)) << "data at " << lba << (got_data ? " (read)" : "");
            EXPECT_TRUE(from_file(pcm, sizeof pcm, bin)) << "audio at " << lba << (got_audio ? " (read)" : "");
        }
        disc_close();
    }
    // A 1,500-byte line is read as two lines: the FILE line after the first 1,199 bytes counts.
    std::string longline = "REM " + std::string(1195, 'x') + "FILE d.bin BINARY\nTRACK 01 MODE1/2352\n";
    testutil::write_text(dir + "/l.cue", longline);
    open_ok(dir + "/l.cue");
    EXPECT_EQ(disc_toc().ntracks, 1);
    disc_close();
}

}  // namespace
