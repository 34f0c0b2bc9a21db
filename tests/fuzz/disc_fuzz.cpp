// libFuzzer target for the disc-image openers: the first input byte picks the kind
// (CUE sheet, CloneCD control file, CHD, ISO), the rest is the image file. Sheets may
// name the fixed files d.bin, a.wav and m.bin of the work folder. Every opened disc is
// read at a few places, listed and fingerprinted.
#include <sys/stat.h>
#include <unistd.h>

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
int run(const std::vector<std::string>&, std::string*) { return -1; }
}  // namespace testutil

namespace {

std::string work;
const char* const kinds[] = {"cue", "ccd", "chd", "iso"};

void seed(const std::string& corpus, int kind, const fixture::Bytes& image, const char* name) {
    fixture::Bytes b = {uint8_t(kind)};
    b.insert(b.end(), image.begin(), image.end());
    testutil::write_file(corpus + "/" + name, b);
}
fixture::Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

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
        FILE* f = fopen(chd.c_str(), "rb");
        Bytes c;
        for (int ch; (ch = fgetc(f)) != EOF;) c.push_back(uint8_t(ch));
        fclose(f);
        seed(corpus, 2, c, "chd");
        Bytes iso = iso_volume(24, 24, {dir_record("A.BIN;1", 22, 10)});
        seed(corpus, 3, iso, "iso");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string path = work + "/in." + kinds[data[0] % 4];
    testutil::write_file(path, fixture::Bytes(data + 1, data + size));
    char err[256];
    if (disc_open(path.c_str(), err, sizeof err)) {
        const cd_toc& toc = disc_toc();
        uint8_t sector[2048];
        int16_t pcm[1176];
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
        if (toc.leadout >= 0 && toc.leadout < 4096) {
            char id[41];
            disc_id(id);
        }
    }
    char files[4][1024];
    disc_image_files(path.c_str(), files, 4);
    disc_close();
    return 0;
}
