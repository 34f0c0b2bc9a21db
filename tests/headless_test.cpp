// The headless frame runner end to end: a homebrew disc whose program records, at every
// vertical interrupt, the pad bytes it reads and a byte the input script pokes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTable = 0x9000;   // record table in work RAM (0xFF9000)

struct RunResult {
    int status;
    std::string out, err;
};

// Runs the program in dir with its standard error captured too; env is "NAME=value" or
// empty; shell is run by the shell first (limits).
RunResult run_orvane(const std::string& dir, const std::vector<std::string>& args, const std::string& env = "",
                     const std::string& shell = "") {
    const std::string err_path = dir + "/stderr.txt";
    std::vector<std::string> cmd{"/bin/sh", "-c",
                                 "cd \"$1\" && shift && eval \"$ORVANE_SHELL\" && exec env $ORVANE_ENV \"$0\" \"$@\" 2>\"$ERR\"",
                                 ORVANE_PATH, dir};
    cmd.insert(cmd.end(), args.begin(), args.end());
    setenv("ERR", err_path.c_str(), 1);
    setenv("ORVANE_ENV", env.c_str(), 1);
    setenv("ORVANE_SHELL", shell.c_str(), 1);
    RunResult r;
    r.status = testutil::run(cmd, &r.out);
    unsetenv("ERR");
    unsetenv("ORVANE_ENV");
    unsetenv("ORVANE_SHELL");
    const Bytes e = testutil::read_file(err_path);
    r.err.assign(e.begin(), e.end());
    remove(err_path.c_str());
    return r;
}

std::string make_disc(const std::string& dir) {
    testutil::mkdisc({"--out", dir + "/disc", "--format", "iso", "--ip", testutil::guest("runner_ip"),
                      "--sp", testutil::guest("smoke_sp")});
    return dir + "/disc.iso";
}

std::string text(const std::string& path) {
    const Bytes b = testutil::read_file(path);
    return {b.begin(), b.end()};
}

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

uint32_t fnv1a(const Bytes& a, const Bytes& b) {
    testutil::Fnv1a<uint32_t> f;
    f.add(a);
    f.add(b);
    return f.h;
}

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Pad bytes as read through port 1 (bits active low): TH high, then TH low.
uint8_t th_high(uint16_t pad) { return uint8_t(0x7F & ~(pad & 0x3F)); }
uint8_t th_low(uint16_t pad) {
    return uint8_t(0x33 & ~((pad & 0x03) | (pad >> 2 & 0x30)));   // Start, A at bits 5, 4
}

}  // namespace

TEST(Headless, ScriptPadsAndPokesApplyPerFrameInFileOrder) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    testutil::write_text(dir + "/a.txt",
                         "; pads and pokes\n"
                         "0 80\n"             // Start held from frame 0
                         "4 0\n"              // released from frame 4
                         "3 W ff8100 12\n"
                         "5 W ff8100 34\n"
                         "5 W ff8100 135\n"   // same frame: file order, low 8 bits kept
                         "8 1\n"              // never in force: the next line comes later in the file
                         "7 2\n");
    // The second file fills the table to 4096 entries; one more is a usage error, and that
    // run writes nothing.
    std::string filler;
    for (int i = 7; i < 4096; ++i) filler += "100000 0\n";
    testutil::write_text(dir + "/b.txt", filler);
    testutil::write_text(dir + "/c.txt", "9 W ff8100 99\n");
    const RunResult over = run_orvane(dir, {"--frames", "12", "--script", "a.txt", "--script", "b.txt", "--script",
                                            "c.txt", "--dump", "d", disc});
    EXPECT_EQ(over.status, 2) << over.err;
    EXPECT_NE(over.err.find("orvane: --script c.txt goes past 4096 entries"), std::string::npos) << over.err;
    EXPECT_TRUE(testutil::read_file(dir + "/d_work.bin").empty());

    const RunResult r = run_orvane(dir, {"--frames", "12", "--script", "a.txt", "--script", "b.txt", "--dump", "d", disc});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes work = testutil::read_file(dir + "/d_work.bin");
    ASSERT_EQ(work.size(), 65536u);
    EXPECT_EQ(work[0x8000] << 8 | work[0x8001], 12) << "one vertical interrupt per frame";

    struct Want {
        uint16_t pad;
        uint8_t poked;
    };
    const Want want[12] = {{0x80, 0}, {0x80, 0}, {0x80, 0}, {0x80, 0x12}, {0, 0x12}, {0, 0x35},
                           {0, 0x35}, {2, 0x35}, {2, 0x35}, {2, 0x35}, {2, 0x35}, {2, 0x35}};
    for (int f = 0; f < 12; ++f) {
        const size_t at = kTable + 4 * size_t(f);
        EXPECT_EQ(work[at], th_high(want[f].pad)) << "frame " << f;
        EXPECT_EQ(work[at + 1], th_low(want[f].pad)) << "frame " << f;
        EXPECT_EQ(work[at + 2], want[f].poked) << "frame " << f;
    }
}

TEST(Headless, OutputsMatchTheirFormatsAndRepeatExactly) {
    const std::string base = testutil::scratch_dir();
    const std::string disc = make_disc(base);
    const std::vector<std::string> args = {"--frames", "30", "--shot", "0,29", "--shot", "29", "--shotprefix", "p",
                                           "--wav", "s.wav", "--dump", "d", "--hashlog", "h.txt", disc};
    std::string outs[2];
    for (int k = 0; k < 2; ++k) {
        const std::string dir = base + "/run" + std::to_string(k);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const RunResult r = run_orvane(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        outs[k] = r.out;
    }
    const std::string dir = base + "/run0";
    EXPECT_EQ(outs[0], outs[1]);
    const std::set<std::string> names = {"d_cram.bin", "d_prg.bin", "d_vram.bin", "d_vreg.bin", "d_vsram.bin",
                                         "d_word.bin", "d_work.bin", "h.txt", "p_00000.bmp", "p_00029.bmp",
                                         "s.wav"};
    EXPECT_EQ(files_in(dir), names);
    for (const std::string& n : names)
        EXPECT_EQ(testutil::read_file(dir + "/" + n), testutil::read_file(base + "/run1/" + n)) << n << " differs";

    // Summary line.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(outs[0], m, std::regex("frames=30 main=([0-9a-f]{6}) sub=([0-9a-f]{6}) wordram=2M\n")))
        << outs[0];

    // Dumps: sizes and byte orders.
    const Bytes work = testutil::read_file(dir + "/d_work.bin"), prg = testutil::read_file(dir + "/d_prg.bin");
    EXPECT_EQ(work.size(), 65536u);
    EXPECT_EQ(prg.size(), 524288u);
    EXPECT_EQ(testutil::read_file(dir + "/d_word.bin").size(), 262144u);
    const Bytes vram = testutil::read_file(dir + "/d_vram.bin"), cram = testutil::read_file(dir + "/d_cram.bin");
    const Bytes vreg = testutil::read_file(dir + "/d_vreg.bin");
    ASSERT_EQ(vram.size(), 65536u);
    ASSERT_EQ(cram.size(), 128u);
    EXPECT_EQ(testutil::read_file(dir + "/d_vsram.bin").size(), 80u);
    ASSERT_EQ(vreg.size(), 24u);
    const Bytes ip = testutil::read_file(testutil::guest("runner_ip"));
    const Bytes sp = testutil::read_file(testutil::guest("smoke_sp"));
    EXPECT_TRUE(std::equal(ip.begin(), ip.end(), work.begin())) << "work RAM in 68000 byte order";
    EXPECT_TRUE(std::equal(sp.begin(), sp.end(), prg.begin() + 0x6000)) << "PRG-RAM in 68000 byte order";
    EXPECT_EQ(vram[0x8000], 0x12);
    EXPECT_EQ(vram[0x8001], 0x34);
    uint16_t cram0;
    memcpy(&cram0, cram.data(), 2);
    EXPECT_EQ(cram0, 0x0E00) << "CRAM words in host order";
    EXPECT_EQ(vreg[1], 0x74);
    EXPECT_EQ(vreg[12], 0x81);
    EXPECT_EQ(vreg[15], 0x02);

    // Hash log: one line per frame; the last hash is that of the dumped RAM.
    std::istringstream log(text(dir + "/h.txt"));
    std::string line, last;
    int lines = 0;
    while (std::getline(log, line)) {
        ASSERT_TRUE(std::regex_match(line, std::regex(std::to_string(lines) + " [0-9a-f]{8} [0-9a-f]{6} [0-9a-f]{6}")))
            << line;
        ++lines;
        last = line;
    }
    EXPECT_EQ(lines, 30);
    char want[64];
    snprintf(want, sizeof want, "29 %08x %s %s", fnv1a(work, prg), m[1].str().c_str(), m[2].str().c_str());
    EXPECT_EQ(last, want);

    // Shots: 32-bit top-down BMPs of the whole picture, filled with the blue background.
    for (const char* name : {"p_00000.bmp", "p_00029.bmp"}) {
        const Bytes b = testutil::read_file(dir + "/" + name);
        ASSERT_GE(b.size(), 54u) << name;
        const uint32_t w = le32(b, 18);
        const int32_t h = int32_t(le32(b, 22));
        EXPECT_EQ(w, 320u) << name;
        EXPECT_EQ(h, -224) << name;
        EXPECT_EQ(le32(b, 2), 54 + w * uint32_t(-h) * 4) << name;
        EXPECT_EQ(b.size(), size_t(le32(b, 2))) << name;
        EXPECT_EQ(le16(b, 28), 32) << name;
    }
    const Bytes shot = testutil::read_file(dir + "/p_00029.bmp");
    const uint32_t bg = le32(shot, 54);
    EXPECT_GT(bg & 0xFF, (bg >> 16) & 0xFF) << std::hex << bg << ": blue above red";
    EXPECT_EQ(bg >> 24, 0xFFu) << std::hex << bg;
    for (size_t at = 54; at < shot.size(); at += 4) ASSERT_EQ(le32(shot, at), bg) << at;

    // WAV: the header describes exactly the data that follows.
    const Bytes wav = testutil::read_file(dir + "/s.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 24), 48000u);
    EXPECT_EQ(le16(wav, 22), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.size() % 4, 0u);
    // About 800 frames of 48 kHz sound per emulated frame, never more than real time.
    EXPECT_GT(wav.size() - 44, 30u * 760 * 4);
    EXPECT_LE(wav.size() - 44, 30u * 802 * 4);
}

TEST(Headless, ZeroFramesWritesTheEndOutputsOnly) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    const RunResult r = run_orvane(dir, {"--frames", "0", "--wav", "s.wav", "--dump", "d", "--hashlog", "h.txt",
                                   "--bram", "b.bin", disc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("frames=0 main=ff0000 sub=", 0), 0u) << r.out;
    const Bytes wav = testutil::read_file(dir + "/s.wav");
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 40), 0u);
    EXPECT_EQ(le32(wav, 4), 36u);
    EXPECT_EQ(text(dir + "/h.txt"), "");
    EXPECT_EQ(testutil::read_file(dir + "/d_work.bin").size(), 65536u);
    EXPECT_EQ(files_in(dir).count("b.bin"), 0u) << "backup RAM unchanged: not saved";
}

TEST(Headless, NamesFromTheCommandLineAreNeverFormatsAndNeverCut) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    // A prefix of "./" steps that is just too long: cut at 511 characters it would name
    // a different file ("sho...") in the same folder.
    std::string prefix = dir + "/";
    const size_t steps = (511 - prefix.size() - 1) / 2;
    for (size_t i = 0; i < steps; ++i) prefix += "./";
    prefix += "shot";
    ASSERT_GT(prefix.size() + 10, 511u);
    ASSERT_LT(prefix.size() - 4, 511u);
    RunResult r = run_orvane(dir, {"--frames", "2", "--shot", "1", "--shotprefix", prefix, disc});
    EXPECT_EQ(r.status, 1) << "a shot that could not be written fails the run";
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"disc.iso"}));

    r = run_orvane(dir, {"--frames", "1", "--shot", "0", "--shotprefix", "%n%s%s", "--dump", "%s%n", disc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir).count("%n%s%s_00000.bmp"), 1u);
    EXPECT_EQ(files_in(dir).count("%s%n_vreg.bin"), 1u);
}

// Outputs that cannot be written are named with the reason, the run still finishes its
// frames, and it ends with status 1.
TEST(Headless, OutputsThatCannotBeWrittenFailTheRun) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    RunResult r = run_orvane(dir, {"--frames", "3", "--wav", "no/s.wav", "--dump", "no/d", "--hashlog", "no/h.txt",
                                   "--shot", "1", "--shotprefix", "no/shot", "--savestate", "no/x.state", "--cov",
                                   "no/c.cov", disc});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("frames=3 ", 0), 0u) << r.out;
    for (const char* name :
         {"no/s.wav", "no/d_work.bin", "no/d_vreg.bin", "no/h.txt", "no/shot_00001.bmp", "no/x.state", "no/c.cov"})
        EXPECT_NE(r.err.find(std::string("orvane: can't write ") + name + ": No such file or directory"), std::string::npos)
            << name << "\n" << r.err;
    // A full disk (files of at most 512 bytes): the data does not all arrive, and nothing
    // half written is left. The hash log, a log, keeps the whole lines that fitted.
    r = run_orvane(dir, {"--frames", "30", "--wav", "s.wav", "--hashlog", "h.txt", disc}, "", "trap '' XFSZ; ulimit -f 1");
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"s.wav", "h.txt"})
        EXPECT_NE(r.err.find(std::string("orvane: can't write ") + name + ": File too large"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"disc.iso", "h.txt"}));
    const std::string cut = text(dir + "/h.txt");
    ASSERT_EQ(run_orvane(dir, {"--frames", "30", "--hashlog", "full.txt", disc}).status, 0);
    const std::string full = text(dir + "/full.txt");
    ASSERT_LT(cut.size(), full.size());
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
    EXPECT_TRUE(cut.empty() || cut.back() == '\n');
    EXPECT_GT(full.find('\n', cut.size()) + 1, 512u) << "the next line would not have fitted";
    EXPECT_LE(cut.size(), 512u);
    remove((dir + "/h.txt").c_str());
    remove((dir + "/full.txt").c_str());
    // Every output written: status 0 and nothing said.
    r = run_orvane(dir, {"--frames", "3", "--wav", "s.wav", "--hashlog", "h.txt", "--savestate", "x.state", disc});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Headless, TraceStateAndStatistics) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    RunResult r = run_orvane(dir, {"--frames", "121", disc}, "OV_TRACE=");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex trace("frame (\\d+) main pc [0-9a-f]{6} sub pc [0-9a-f]{6} sr [0-9a-f]{4} \\| drive -?\\d+ track -?\\d+ lba \\d+");
    std::vector<int> frames;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        std::smatch m;
        if (std::regex_match(line, m, trace)) frames.push_back(std::stoi(m[1]));
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 60, 120})) << r.err;
    r = run_orvane(dir, {"--frames", "3", disc});
    EXPECT_EQ(r.err.find("frame 0 main pc"), std::string::npos) << "no trace without OV_TRACE";

    r = run_orvane(dir, {"--interp", "--rcstats", "--frames", "5", disc});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line.rfind("frames=5 ", 0), 0u);
    std::smatch m;
    for (const char* cpu : {"main", "sub"}) {
        ASSERT_TRUE(std::getline(out, line));
        EXPECT_TRUE(std::regex_match(line, m, std::regex(std::string(cpu) + ": 0 recompiled blocks run, (\\d+) instructions interpreted")))
            << line;
        EXPECT_GT(std::stoull(m[1]), 0u) << line;
    }
    // No translated code in this build: none of the interpreted code had a translation.
    for (const char* cpu : {"main", "sub"}) {
        ASSERT_TRUE(std::getline(out, line));
        EXPECT_EQ(line, std::string(cpu) + ": 0 of them had a translation");
    }
    // The busiest granules, at most 12, largest first; the IP's idle loop (two granules) leads.
    int misses = 0;
    std::set<std::string> top;
    unsigned long long previous = ~0ull;
    while (std::getline(out, line)) {
        ASSERT_TRUE(std::regex_match(line, m, std::regex("  (main|sub) ([0-9a-f]{6}): (\\d+)"))) << line;
        EXPECT_EQ(std::stoul(m[2], nullptr, 16) % 16, 0u);
        EXPECT_LE(std::stoull(m[3]), previous);
        previous = std::stoull(m[3]);
        if (misses < 2) top.insert(m[1].str() + " " + m[2].str());
        ++misses;
    }
    EXPECT_EQ(top, (std::set<std::string>{"main ff0050", "main ff0060"}));
    EXPECT_LE(misses, 12);
}

// A cut image says so on standard error: it runs when only later tracks lack sectors and
// is refused when its first track does.
TEST(Headless, AnIncompleteImageSaysHowMuchIsMissing) {
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/c", "--format", "ccd", "--ip", testutil::guest("runner_ip"), "--sp",
                      testutil::guest("smoke_sp"), "--sectors", "30", "--audio", "gen:20"});
    Bytes img = testutil::read_file(dir + "/c.img");
    ASSERT_EQ(img.size(), 50u * 2352);
    img.resize(45 * 2352);
    testutil::write_file(dir + "/c.img", img);
    RunResult r = run_orvane(dir, {"--frames", "2", "c.ccd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("the image is incomplete: 5 sectors from track 2 on are missing\n"), std::string::npos) << r.err;
    img.resize(25 * 2352);
    testutil::write_file(dir + "/c.img", img);
    r = run_orvane(dir, {"--frames", "2", "c.ccd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvane: the image is incomplete: 5 sectors of its first track are missing\n");
}


// Inputs that cannot be read end the run before its first frame with status 1, the
// reason named; a FIFO, device or folder is never opened as if it were a file (a FIFO
// would wait for a writer forever).
TEST(Headless, InputsThatCannotBeReadStopTheRun) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo.iso").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/folder.cue").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/null.state").c_str()), 0);
    testutil::write_text(dir + "/junk.state", "not a state");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string nsf = "No such file or directory", dirr = "Is a directory", notreg = "not a regular file";
    const Case cases[] = {
        {{"--script", "missing.txt"}, "orvane: can't read script missing.txt: " + nsf},
        {{"--script", "fifo"}, "orvane: can't read script fifo: " + notreg},
        {{"--script", "folder"}, "orvane: can't read script folder: " + dirr},
        // A regular file whose reading fails part way (here at once: its offset 0 is
        // memory the process does not have).
        {{"--script", "/proc/self/mem"}, "orvane: can't read script /proc/self/mem: Input/output error"},
        {{"--state", "missing.state"}, "orvane: can't load state missing.state: " + nsf},
        {{"--state", "fifo"}, "orvane: can't load state fifo: " + notreg},
        {{"--state", "null.state"}, "orvane: can't load state null.state: " + notreg},
        {{"--state", "junk.state"}, "orvane: can't load state junk.state: not a save state this version can load"},
        {{"--bram", "fifo"}, "orvane: can't read fifo: " + notreg},
        {{"--bram", "folder"}, "orvane: can't read folder: " + dirr},
        {{"--bram", "/proc/self/mem"}, "orvane: can't read /proc/self/mem: Input/output error"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--frames", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(disc);
        const RunResult r = run_orvane(dir, args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_NE(r.err.find(c.err + "\n"), std::string::npos) << c.args[1] << ": " << r.err;
    }
    // The disc image itself: said with the reason, whatever its name ends in.
    const Case discs[] = {
        {{"/nonexistent/x.iso"}, "orvane: can't open /nonexistent/x.iso: " + nsf + "\n"},
        {{"folder"}, "orvane: can't open folder: " + dirr + "\n"},
        {{"folder.cue"}, "orvane: can't open folder.cue: " + dirr + "\n"},
        {{"fifo.iso"}, "orvane: can't open fifo.iso: " + notreg + "\n"},
    };
    for (const Case& c : discs) {
        const RunResult r = run_orvane(dir, {"--frames", "1", c.args[0]});
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

namespace {

struct path_kind {
    bool fifo, dir, link;
    std::string link_to;
};

path_kind kind_of(const std::string& path) {
    struct stat st {};
    path_kind k{};
    if (lstat(path.c_str(), &st) != 0) return k;
    k.fifo = S_ISFIFO(st.st_mode);
    k.dir = S_ISDIR(st.st_mode);
    k.link = S_ISLNK(st.st_mode);
    char to[256] = "";
    if (k.link && readlink(path.c_str(), to, sizeof to - 1) > 0) k.link_to = to;
    return k;
}

}  // namespace

// Every output is written only where nothing is, or a regular file: a FIFO, a folder or a
// link to a device in its place is refused with the reason and left as it was (never
// replaced by a file, never written into), and the run ends with status 1.
TEST(Headless, OutputsAreNeverWrittenOverAnythingButFiles) {
    const std::string base = testutil::scratch_dir();
    const std::string disc = make_disc(base);
    struct Kind {
        const char* name;
        std::string why;
        std::function<void(const std::string&)> make;
    };
    const Kind kinds[] = {
        {"fifo", "not a regular file", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"folder", "Is a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"device link", "not a regular file", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }},
    };
    const std::vector<std::string> outputs = {"x.state", "c.cov", "s.wav", "h.txt", "h0.txt", "d_work.bin", "p_00000.bmp"};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string dir = base + "/" + std::to_string(&kind - kinds);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (const std::string& name : outputs) kind.make(dir + "/" + name);
        std::map<std::string, path_kind> before;
        for (const std::string& name : outputs) before[name] = kind_of(dir + "/" + name);
        const RunResult r = run_orvane(dir, {"--frames", "1", "--savestate", "x.state", "--cov", "c.cov", "--wav", "s.wav",
                                             "--hashlog", "h0.txt", "--hashlog", "h.txt", "--dump", "d", "--shot", "0",
                                             "--shotprefix", "p", disc});
        EXPECT_EQ(r.status, 1);
        for (const std::string& name : outputs)
            EXPECT_NE(r.err.find("orvane: can't write " + name + ": " + kind.why + "\n"), std::string::npos)
                << name << "\n" << r.err;
        for (const std::string& name : outputs) {
            const path_kind now = kind_of(dir + "/" + name);
            EXPECT_TRUE(now.fifo == before[name].fifo && now.dir == before[name].dir && now.link == before[name].link &&
                        now.link_to == before[name].link_to)
                << name << " was replaced";
        }
        // Nothing else was made: no temporary files, and the other dumps are plain files.
        for (const std::string& name : files_in(dir))
            EXPECT_TRUE(std::count(outputs.begin(), outputs.end(), name) ||
                        (name.rfind("d_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bin"))
                << name;
    }
}

// A temporary file another program is writing beside the same target is its own: a save
// never takes it over, and does not fail because of it.
TEST(Headless, SavesUseTemporaryFilesOfTheirOwn) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    for (const char* name : {"x.state", "h.txt", "s.wav", "c.cov"})
        testutil::write_text(dir + "/" + name + ".tmp", "another program's\n");
    const RunResult r = run_orvane(dir, {"--frames", "2", "--savestate", "x.state", "--hashlog", "h.txt", "--wav", "s.wav",
                                         "--cov", "c.cov", disc});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* name : {"x.state", "h.txt", "s.wav", "c.cov"}) {
        EXPECT_EQ(text(dir + "/" + name + ".tmp"), "another program's\n") << name;
        EXPECT_GT(testutil::read_file(dir + "/" + name).size(), 0u) << name;
    }
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"c.cov", "c.cov.tmp", "disc.iso", "h.txt", "h.txt.tmp", "s.wav",
                                                    "s.wav.tmp", "x.state", "x.state.tmp"}));
}

namespace {

// Starts the program in dir without waiting for it; its output goes nowhere.
pid_t start_orvane(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);   // whatever this test was started with
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(ORVANE_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ORVANE_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits until path exists (a run that is under way); false after ten minutes, which only
// a run that never gets there comes near.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 60000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(10000);
    }
    return false;
}

// A run that goes on until it is stopped, with every kind of output in the making; the
// shot of frame 5 says that frames have run.
const std::vector<std::string> kEndlessRun = {"--frames", "2000000000", "--shot", "5", "--wav", "out.wav", "--hashlog",
                                              "h.txt", "--savestate", "x.state", "--dump", "d"};

}  // namespace

// A run told to stop ends by that signal and leaves none of its temporary files; the
// hash log holds the lines of the frames that ran.
TEST(Headless, AStoppedRunTakesItsTemporaryFilesWithIt) {
    const std::string base = testutil::scratch_dir();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = base + "/" + std::to_string(sig);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::vector<std::string> args = kEndlessRun;
        args.push_back(make_disc(dir));
        const pid_t pid = start_orvane(dir, args);
        ASSERT_GT(pid, 0);
        const bool ran = wait_for_file(dir + "/shot_00005.bmp");
        kill(pid, ran ? sig : SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(ran);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"disc.iso", "h.txt", "shot_00005.bmp"}));
    }
}

// The hash log is written as the frames run: a run that crashes or is killed leaves the
// lines of every frame before that moment, each whole, as a full run writes them.
TEST(Headless, AKilledRunLeavesTheHashLinesOfItsFrames) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    std::vector<std::string> args = kEndlessRun;
    args.push_back(disc);
    const pid_t pid = start_orvane(dir, args);
    ASSERT_GT(pid, 0);
    const bool ran = wait_for_file(dir + "/shot_00005.bmp");
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(ran);
    const std::string log = text(dir + "/h.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const size_t lines = size_t(std::count(log.begin(), log.end(), '\n'));
    EXPECT_GE(lines, 6u) << "frame 5's line comes before its shot";
    const RunResult r = run_orvane(dir, {"--frames", std::to_string(lines), "--hashlog", "whole.txt", disc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(log, text(dir + "/whole.txt"));
}

// A hash log is touched only by a run that plays frames: a command that forgot --frames,
// or one that stops before its first frame, leaves an existing log as it was.
TEST(Headless, RunsThatPlayNoFramesLeaveTheHashLogAlone) {
    const std::string dir = testutil::scratch_dir();
    const std::string disc = make_disc(dir);
    const std::string reference = "0 1234abcd ff0000 000000\n1 5678abcd ff0010 000000\n";
    // Each run ends where its case says (what it prints shows it took that road), and no
    // log is touched.
    const struct {
        std::vector<std::string> args;
        const char* said;   // on standard output or error
    } runs[] = {
        {{"--hashlog", "h.txt", "--version"}, "Orvane "},
        {{"--hashlog", "h.txt", "--movie-check"}, "ffmpeg"},
        {{"--hashlog", "h.txt", "--rc-info"}, "recompiled blocks"},
        {{"--hashlog", "h0.txt", "--hashlog", "h.txt", disc}, "no display could be opened"},   // the window road
        {{"--frames", "5", "--hashlog", "h.txt", "missing.iso"}, "can't open missing.iso"},
        {{"--frames", "5", "--hashlog", "h.txt", "--state", "missing.state", disc}, "can't load state missing.state"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.args.back());
        testutil::write_text(dir + "/h.txt", reference);
        testutil::write_text(dir + "/h0.txt", reference);
        const RunResult r = run_orvane(dir, c.args, "-u DISPLAY -u WAYLAND_DISPLAY");
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(text(dir + "/h.txt"), reference);
        EXPECT_EQ(text(dir + "/h0.txt"), reference);
    }
}
