// libFuzzer target for the disc-image openers: the first input byte picks the kind
// (CUE sheet, CloneCD control file, CHD, ISO, or a WAV, FLAC, MP3 or Ogg Vorbis track),
// the rest is the image file or the audio file. A ninth kind damages the fields of a
// compressed CHD: its input picks one of three images that tools/mkdisc (named by
// DISC_FUZZ_MKDISC) wrote in the three CD codecs, then gives (place, byte) pairs set in
// its header, metadata and hunk map, so that the fields that size something are fuzzed
// far more often than random damage to the whole file would reach them. Sheets may name the fixed files d.bin,
// a.wav and m.bin of the work folder; an audio file is opened through a fixed sheet that
// names it as track 2. Every opened disc is read at a few places (an audio track from
// end to end and back), listed and fingerprinted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disc.h"
#include "disc_fixture.h"

namespace testutil {
void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}
void write_text(const std::string& path, const std::string& text) { write_file(path, {text.begin(), text.end()}); }
// Runs an encoder for the seeds; its output is not wanted.
int run(const std::vector<std::string>& args, std::string*) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace testutil

namespace {

std::string work;
const char* const kinds[] = {"cue", "ccd", "chd", "iso", "wav", "flac", "mp3", "ogg", "chd"};
constexpr int kKinds = 9, kFirstAudio = 4, kAudioEnd = 8, kChdFields = 8;

// A compressed CHD whose fields the ninth kind damages, and the byte ranges that hold
// them: the header, the metadata entries (up to the first hunk) and the map.
struct chd_base {
    fixture::Bytes file;
    std::vector<std::pair<size_t, size_t>> fields;   // [begin, end)
    size_t field_bytes = 0;
    size_t place(uint32_t p) const {
        p %= uint32_t(field_bytes);
        for (const auto& [begin, end] : fields) {
            if (p < end - begin) return begin + p;
            p -= uint32_t(end - begin);
        }
        return 0;
    }
};
chd_base chd_bases[3];
const char* const kCdCodecs[3] = {"cdlz", "cdzl", "cdfl"};

void seed(const std::string& corpus, int kind, const fixture::Bytes& image, const char* name) {
    fixture::Bytes b = {uint8_t(kind)};
    b.insert(b.end(), image.begin(), image.end());
    testutil::write_file(corpus + "/" + name, b);
}
fixture::Bytes text(const std::string& s) { return {s.begin(), s.end()}; }
fixture::Bytes contents(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) abort();
    fixture::Bytes b;
    for (int ch; (ch = fgetc(f)) != EOF;) b.push_back(uint8_t(ch));
    fclose(f);
    return b;
}
uint64_t be(const fixture::Bytes& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + size_t(i)];
    return v;
}

// Writes a small disc (a data track and an audio track, five hunks) as a compressed CHD
// in one CD codec with the disc tool, and finds where its fields lie.
chd_base make_chd_base(const char* codec) {
    const char* mkdisc = getenv("DISC_FUZZ_MKDISC");
    if (!mkdisc) abort();   // the disc tool is part of the test setup
    const std::string out = work + "/base_" + codec;
    if (testutil::run({mkdisc, "--out", out, "--format", "chd", "--chd-codecs", codec, "--sectors", "24", "--audio", "gen:10"}) != 0)
        abort();
    chd_base b;
    b.file = contents(out + ".chd");
    const size_t map = size_t(be(b.file, 40, 8)), meta = size_t(be(b.file, 48, 8)), first_hunk = size_t(be(b.file, map + 4, 6));
    if (b.file.size() < 124 || map + 16 > b.file.size() || meta < 124 || first_hunk < meta || first_hunk > map) abort();
    b.fields = {{0, 124}, {meta, first_hunk}, {map, b.file.size()}};
    for (const auto& [begin, end] : b.fields) b.field_bytes += end - begin;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace fixture;
    char tmpl[] = "/tmp/disc_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    work = tmpl;
    Bytes data = wrap(data_sectors(0, 24), 0, 1);
    testutil::write_file(work + "/d.bin", data);
    testutil::write_file(work + "/in.img", data);
    testutil::write_file(work + "/a.wav", wav(pattern_audio(2 * 588 + 5, 2), 2));
    testutil::write_file(work + "/m.bin", wrap(data_sectors(0, 4), 0, 2));
    for (int c = 0; c < 3; ++c) chd_bases[c] = make_chd_base(kCdCodecs[c]);
    for (int k = kFirstAudio; k < kAudioEnd; ++k)
        testutil::write_text(work + "/track_" + kinds[k] + ".cue", std::string("FILE d.bin BINARY\nTRACK 01 MODE1/2352\n") +
                                                                       "FILE in." + kinds[k] + " AUDIO\nTRACK 02 AUDIO\n");
    // Seeds go into the corpus folder named by DISC_FUZZ_SEEDS (created when missing).
    if (const char* corpus = getenv("DISC_FUZZ_SEEDS")) {
        mkdir(corpus, 0755);
        seed(corpus, 0,
             text("\xEF\xBB\xBF" "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                  "    PREGAP 00:00:02\n    INDEX 00 00:00:20\n    INDEX 01 00:00:22\n    POSTGAP 00:01:00\n"
                  "FILE a.wav WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\nFILE m.bin BINARY\n  TRACK 04 MODE2/2352\n"),
             "cue");
        seed(corpus, 1, text("[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=18\nINDEX 1=20\n"), "ccd");
        std::string chd = work + "/seed.chd";
        write_chd(chd, {{.type = "MODE1_RAW", .frames = wrap(data_sectors(0, 5), 0, 1)},
                        {.type = "AUDIO", .frames = Bytes(3 * 2352, 1), .pregap = 150, .pgtype = "VAUDIO", .postgap = 2}},
                  2 * 2448);
        seed(corpus, 2, contents(chd), "chd");
        // The compressed CHDs whole, and each with its fields as they are (no pair); and one
        // whose logical size has a damaged high byte (byte 34 set to 0xC8), which once made
        // the library ask for all the memory there is.
        for (int c = 0; c < 3; ++c) {
            seed(corpus, 2, chd_bases[c].file, (std::string("chd_") + kCdCodecs[c]).c_str());
            seed(corpus, kChdFields, {uint8_t(c)}, (std::string("fields_") + kCdCodecs[c]).c_str());
        }
        seed(corpus, kChdFields, {0, 34, 0, 0xC8}, "fields_logical");
        Bytes iso = iso_volume(24, 24, {dir_record("A.BIN;1", 22, 10)});
        seed(corpus, 3, iso, "iso");
        // Small valid audio files, one of each kind the sheets may name.
        std::string src = work + "/seed.wav";
        testutil::write_file(src, wav(pattern_audio(3 * 588, 2), 2, -1, false));   // no odd chunk: not every encoder pads it
        for (int k = kFirstAudio; k < kAudioEnd; ++k) {
            std::string file = k == kFirstAudio ? src : encode(src, kinds[k]);
            if (file.empty()) abort();   // the encoders are part of the test setup
            seed(corpus, k, contents(file), kinds[k]);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kind = data[0] % kKinds;
    std::string path = work + "/in." + kinds[kind];
    if (kind == kChdFields) {
        if (size < 2) return 0;
        const chd_base& base = chd_bases[data[1] % 3];
        fixture::Bytes file = base.file;
        for (size_t i = 2; i + 2 < size; i += 3) file[base.place(uint32_t(data[i] | data[i + 1] << 8))] = data[i + 2];
        testutil::write_file(path, file);
    } else {
        testutil::write_file(path, fixture::Bytes(data + 1, data + size));
    }
    if (kind >= kFirstAudio && kind < kAudioEnd) path = work + "/track_" + kinds[kind] + ".cue";
    char err[256];
    if (disc_open(path.c_str(), err, sizeof err)) {
        const cd_toc& toc = disc_toc();
        uint8_t sector[2048];
        int16_t pcm[1176];
        if (kind >= kFirstAudio && kind < kAudioEnd && toc.ntracks == 2) {   // the audio track from end to end, then back
            int32_t first = toc.tracks[1].start, end = std::min(toc.leadout, first + 64);
            for (int32_t lba = first; lba < end; ++lba) disc_read_audio(uint32_t(lba), pcm);
            for (int32_t lba = end - 1; lba >= first; lba -= 3) disc_read_audio(uint32_t(lba), pcm);
        }
        for (int t = 0; t < toc.ntracks; ++t) {
            for (int d : {-1, 0, 1}) {
                disc_read_data(uint32_t(toc.tracks[t].start) + uint32_t(d), sector);
                disc_read_audio(uint32_t(toc.tracks[t].start) + uint32_t(d), pcm);
            }
        }
        disc_read_data(uint32_t(toc.leadout) - 1u, sector);
        disc_read_audio(uint32_t(toc.leadout) - 1u, pcm);
        iso_entry list[8];
        iso_list(list, 8);
        iso_find("A.BIN", list);
        // Fingerprinted only when short: a longer disc takes the same paths and would
        // spend the run on hashing.
        if (toc.leadout >= 0 && toc.leadout < 256) {
            char id[41];
            disc_id(id);
        }
    }
    char files[4][1024];
    disc_image_files(path.c_str(), files, 4);
    disc_close();
    return 0;
}
