// The command line read as a table of cases, the input script, and the BMP and WAV
// writers of the headless runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "main.h"
#include "recomp.h"
#include "test_util.h"
#include "zcd.h"

namespace {

// Builds an argument vector the way a real program start does, with a program name in slot 0, and
// returns what main_parse makes of it. No null pointer follows the last entry, so the parser has
// to go by the count it is given.
main_options parse(std::vector<std::string> args) {
    // The insert has to come before the pointers are taken: it moves the strings, and a c_str()
    // taken earlier could point at storage that is gone.
    args.insert(args.begin(), "orvane");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    return main_parse(int(argv.size()), argv.data());
}

// The braces hold two pointers, which do not convert to int32_t, so the vector is built from the
// range they bound: the first nshots entries, and an empty vector when nshots is 0.
std::vector<int32_t> shots_of(const main_options& o) { return {o.shots, o.shots + o.nshots}; }

// What one run of the program left behind: the value main_entry returned and the full text of each
// stream.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the whole program in this process and captures both streams.
Outcome run_entry(std::vector<std::string> args) {
    args.insert(args.begin(), "orvane");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome r;
    r.status = main_entry(int(argv.size()), argv.data());
    // Text may still sit in the stdio buffer; flushing while the capture is in place puts it into
    // r.out.
    fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    // The harness settings the entry handed to the main loop stay behind for other tests.
    uitest_prefix.clear();
    apptest_prefix.clear();
    apptest_state.clear();
    apptest_frames = 0;
    apptest_nshots = 0;
    return r;
}

}  // namespace

// Each argument list is parsed and compared on four fields: the road, the frame count, whether
// there is a disc, and its path. No program run is started here, so the roads are checked without
// their effects.
TEST(CommandLine, RoadsAndTheLeftToRightRules) {
    struct Case {
        std::vector<std::string> args;
        main_road road;
        // -1 means that no --frames was read; 0 is a count of its own and still selects the
        // headless road.
        int32_t frames;
        const char* disc;   // null = no disc path
    };
    // Reading stops at --version, --rc-info or --help. In "--frames 4 a --version b" the frames
    // and disc read before it are kept and b is ignored; in "--rc-info --frames 2" the frame count
    // stays -1; in "a.cue -h --bogus" the unknown option is not reached. A repeated --frames takes
    // the last value, and arguments starting with -psn_ are skipped wherever they stand.
    const Case cases[] = {
        {{}, main_road::home, -1, nullptr},
        {{"--debug", "--wide"}, main_road::home, -1, nullptr},           // only flags
        {{"game.cue"}, main_road::play, -1, "game.cue"},
        {{"-psn_0_1234", "a.cue", "-psn_9"}, main_road::play, -1, "a.cue"},
        {{"-psn_0_1234"}, main_road::home, -1, nullptr},
        {{"--frames", "0", "a.cue"}, main_road::headless, 0, "a.cue"},
        {{"--frames", "5", "--frames", "7"}, main_road::headless, 7, nullptr},
        {{"--frames", "2147483647", "a"}, main_road::headless, INT32_MAX, "a"},
        {{"--frames", "007", "a"}, main_road::headless, 7, "a"},
        {{"--wav", "--frames", "7"}, main_road::play, -1, "7"},          // a value may look like an option
        {{"--apptest", "t", "--frames", "4"}, main_road::apptest, 4, nullptr},
        {{"--apptest", "t", "--frames", "4", "--shot", "9"}, main_road::apptest, 4, nullptr},
        {{"--frames", "4", "a", "--version", "b"}, main_road::version, 4, "a"},
        {{"--rc-info", "--frames", "2"}, main_road::rc_info, -1, nullptr},
        {{"--movie-check"}, main_road::movie_check, -1, nullptr},
        {{"--uitest", "ui", "a.cue"}, main_road::play, -1, "a.cue"},
        {{"--help", "a.cue"}, main_road::help, -1, nullptr},
        {{"a.cue", "-h", "--bogus"}, main_road::help, -1, "a.cue"},
        {{"--shot", "3", "--frames", "4", "a"}, main_road::headless, 4, "a"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (auto& a : c.args) label += a + " ";
        const main_options o = parse(c.args);
        EXPECT_EQ(o.road, c.road) << label;
        EXPECT_EQ(o.frames, c.frames) << label;
        EXPECT_EQ(o.has_disc, c.disc != nullptr) << label;
        // A null disc is no string to compare with, so the path is looked at just in the cases
        // that expect one.
        if (c.disc) {
            EXPECT_EQ(o.disc_path, c.disc) << label;
        }
    }
}

// Whatever cannot be carried out as written is a usage error: the argument at fault and
// what is wrong with it, nothing taken as a disc path, no number made up.
TEST(CommandLine, UsageErrorsNameTheArgumentAndTheProblem) {
    // Both texts end with an open quote. Each case adds the rejected value and the closing quote,
    // so "--frames" + whole + "abc\"" reads: --frames takes a whole number from 0 to 2147483647,
    // not "abc".
    const std::string whole = " takes a whole number from 0 to 2147483647, not \"";
    const std::string list = " takes frame numbers from 0 to 2147483647 separated by commas, not \"";
    struct Case {
        std::vector<std::string> args;
        std::string at_fault, problem;
    };
    // The first problem from the left is the one reported: "--fullscreen --help" is an error
    // although help follows, and "-x --frames" names -x, not the missing value. The check of shots
    // against the run length is different: "--shot 12 --frames 10" fails as well, so it has to
    // wait until all arguments are read. Ten frames are numbered 0 to 9, which makes shot 10 the
    // first one too far.
    const Case cases[] = {
        // Numbers: whole decimal numbers in range, nothing before or after.
        {{"--frames", "abc", "a.cue"}, "--frames", "--frames" + whole + "abc\""},
        {{"--frames", "", "a.cue"}, "--frames", "--frames" + whole + "\""},
        {{"--frames", "0x10", "a.cue"}, "--frames", "--frames" + whole + "0x10\""},
        {{"--frames", "10abc", "a.cue"}, "--frames", "--frames" + whole + "10abc\""},
        {{"--frames", "1e3", "a.cue"}, "--frames", "--frames" + whole + "1e3\""},
        {{"--frames", " 12", "a.cue"}, "--frames", "--frames" + whole + " 12\""},
        {{"--frames", "+5", "a.cue"}, "--frames", "--frames" + whole + "+5\""},
        {{"--frames", "-1", "a.cue"}, "--frames", "--frames" + whole + "-1\""},
        {{"--frames", "2147483648", "a"}, "--frames", "--frames" + whole + "2147483648\""},
        {{"--frames", "99999999999", "a"}, "--frames", "--frames" + whole + "99999999999\""},
        {{"--shot", "x,5"}, "--shot", "--shot" + list + "x,5\""},
        {{"--shot", "5,"}, "--shot", "--shot" + list + "5,\""},
        {{"--shot", "5,,6"}, "--shot", "--shot" + list + "5,,6\""},
        {{"--shot", " -3,+4, 8"}, "--shot", "--shot" + list + " -3,+4, 8\""},
        {{"--shot", "1;2"}, "--shot", "--shot" + list + "1;2\""},
        {{"--shot", "1 ,2"}, "--shot", "--shot" + list + "1 ,2\""},
        // A value option needs its value.
        {{"--frames"}, "--frames", "option --frames needs a value"},
        {{"--frames", "3", "a.cue", "--shot"}, "--shot", "option --shot needs a value"},
        {{"a.cue", "--wav"}, "--wav", "option --wav needs a value"},
        {{"--script"}, "--script", "option --script needs a value"},
        // Options never become disc paths.
        {{"--Version"}, "--Version", "unknown option --Version"},
        {{"a.cue", "--fullscreen", "--help"}, "--fullscreen", "unknown option --fullscreen"},
        {{"--", "a.cue"}, "--", "unknown option --"},
        {{"-x", "--frames"}, "-x", "unknown option -x"},
        {{"-v"}, "-v", "unknown option -v"},
        {{"a.cue", "-V"}, "-V", "unknown option -V"},
        {{"--frames", "3", "-frames", "3", "a.cue"}, "-frames", "unknown option -frames"},
        // One disc image.
        {{"a.cue", "b.cue"}, "b.cue", "more than one disc image given: a.cue and b.cue"},
        {{"--frames", "1", "a.cue", "a.cue"}, "a.cue", "more than one disc image given: a.cue and a.cue"},
        // A headless run writes shots only of frames it runs.
        {{"--frames", "10", "--shot", "3,10", "a"}, "--shot", "--shot 10 is past the last frame (--frames 10 runs frames 0 to 9)"},
        {{"--shot", "12", "--frames", "10", "a"}, "--shot", "--shot 12 is past the last frame (--frames 10 runs frames 0 to 9)"},
        {{"--frames", "0", "--shot", "0", "a"}, "--shot", "--shot 0 is past the last frame (--frames 0 runs none)"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (auto& a : c.args) label += "[" + a + "] ";
        const main_options o = parse(c.args);
        EXPECT_EQ(o.road, main_road::bad_option) << label;
        // For a bad or missing value the argument at fault is the option, not the value; with two
        // disc images it is the second path, even if both are the same.
        EXPECT_EQ(o.bad_option, c.at_fault) << label;
        EXPECT_EQ(o.problem, c.problem) << label;
    }
}

// All options go into one parse, so a value stored in the wrong field shows up as a mismatch.
// --script and --hashlog may be repeated and keep every value in the order given, here h1 before
// h2 and s1 before s2.
TEST(CommandLine, ValueOptionsAndFlagsAreRecorded) {
    const main_options o = parse({"--shotprefix", "out/p", "--wav", "s.wav", "--dump", "d",
                                  "--hashlog", "h1", "--script", "s1", "--hashlog", "h2",
                                  "--script", "s2", "--state", "in.state", "--bram", "b.bin",
                                  "--savestate", "out.state", "--cov", "c.cov", "--uitest", "u",
                                  "--debug", "--wide", "--interp", "--rcstats", "disc.iso"});
    EXPECT_EQ(o.shot_prefix, "out/p");
    EXPECT_EQ(o.wav_path, "s.wav");
    EXPECT_EQ(o.dump_prefix, "d");
    EXPECT_EQ(o.hashlogs, (std::vector<std::string>{"h1", "h2"}));
    EXPECT_EQ(o.scripts, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(o.state_path, "in.state");
    EXPECT_EQ(o.bram_path, "b.bin");
    EXPECT_EQ(o.savestate_path, "out.state");
    EXPECT_EQ(o.cov_path, "c.cov");
    // The has_ fields tell an option that was given from one that was left out, without relying on
    // the text of its value.
    EXPECT_TRUE(o.has_wav && o.has_dump && o.has_state && o.has_bram && o.has_savestate && o.has_cov);
    EXPECT_TRUE(o.has_uitest && !o.has_apptest);
    EXPECT_EQ(o.uitest_prefix, "u");
    EXPECT_TRUE(o.debug && o.wide && o.interp && o.rcstats);
    EXPECT_EQ(o.disc_path, "disc.iso");

    // With nothing but a disc path, the shot prefix still has its default text, while the has_
    // fields and flags checked here stay false.
    const main_options empty = parse({"x"});
    EXPECT_EQ(empty.shot_prefix, "shot");
    EXPECT_FALSE(empty.has_wav || empty.has_dump || empty.has_state || empty.has_bram ||
                 empty.has_savestate || empty.has_cov || empty.debug || empty.rcstats);
    // A path that ends an option list is kept as given, format characters and all.
    EXPECT_EQ(parse({"--dump", "%s%n%d"}).dump_prefix, "%s%n%d");
}

// Covers how --shot lists add up: several options append to one table, in order and with
// duplicates kept, so "5,10" and then "10" give 5, 10, 10. An empty list is valid and adds
// nothing, whereas an empty --frames value is an error.
TEST(CommandLine, ShotListRules) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {{"--shot", "5,10", "--shot", "10"}, {5, 10, 10}},
        {{"--shot", ""}, {}},
        {{"--shot", "7"}, {7}},
        {{"--shot", "0,2147483647"}, {0, INT32_MAX}},
    };
    for (const Case& c : cases) EXPECT_EQ(shots_of(parse(c.args)), c.want) << c.args[1];

    // At most 256 entries, however they arrive; one more is a usage error, never a run
    // that quietly leaves shots out.
    auto list = [](int from, int n) {
        std::string text;
        // The comma goes before each number but the first: list(5, 3) gives "5,6,7".
        for (int i = from; i < from + n; ++i) text += (i > from ? "," : "") + std::to_string(i);
        return text;
    };
    // Without --frames there is no last frame to be past, so the 256 shots are accepted and the
    // road stays home. The two ASSERTs stop the test before entry 255 is read from a table that
    // may not be filled.
    main_options o = parse({"--shot", list(0, 256)});
    ASSERT_EQ(o.road, main_road::home);
    ASSERT_EQ(o.nshots, 256);
    EXPECT_EQ(o.shots[255], 255);
    // 2 + 254 entries fill the table exactly. Index 255 then holds the last number of the second
    // list, which starts at 0 and so ends at 253.
    o = parse({"--shot", "1,2", "--shot", list(0, 254)});
    ASSERT_EQ(o.nshots, 256);
    EXPECT_EQ(o.shots[255], 253);
    // A direct call on a full table must return false and leave the count at 256.
    EXPECT_FALSE(main_add_shots(&o, "999"));
    EXPECT_EQ(o.nshots, 256);
    // Three ways to reach 257: one list that is too long, 2 + 255 over two options, and a single
    // shot added to a full table. The parser reports each with the same message.
    const std::vector<std::vector<std::string>> over = {
        {"--shot", list(0, 257)},
        {"--shot", "1,2", "--shot", list(0, 255)},
        {"--shot", list(0, 256), "--shot", "7"},
    };
    for (const auto& args : over) {
        o = parse(args);
        EXPECT_EQ(o.road, main_road::bad_option) << args.size();
        EXPECT_EQ(o.problem, "--shot names more than 256 frames in all") << args.size();
    }
    // A list that is not of the form adds nothing, not even its good numbers.
    main_options fresh;
    // 4 and 5 are good numbers but must not remain in the table when x fails, so a caller that
    // gets false back finds the count as it was before the call.
    EXPECT_FALSE(main_add_shots(&fresh, "4,5,x"));
    EXPECT_EQ(fresh.nshots, 0);
}

// "0,1,...,n-1".
std::string many_shots(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(i);
    return text;
}

// Runs the whole entry point for each case. Status 0 goes with requests that were answered, 1 with
// a run that could not start, and 2 with a usage error. A usage error prints its message, a blank
// line and the usage text on the error stream, while --help prints the same usage text on standard
// output.
TEST(CommandLine, ExitStatusesAndMessages) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;   // expected start of the error stream
    };
    // Not const, because the --rc-info row is added below. In the row with 257 shots, --frames 300
    // keeps shots 0 to 256 inside the run, so the table limit is the one rule broken.
    std::vector<Case> cases = {
        {{"--version"}, 0, "Orvane 1.1\n", ""},
        {{"--frames", "3", "--version", "x"}, 0, "Orvane 1.1\n", ""},
        {{"--frames", "3"}, 1, "", "orvane: no disc image given\n"},
        {{"--frames", "0", "--state", "s"}, 1, "", "orvane: no disc image given\n"},
        // No arguments at all: the data-folder road, tested in a sandboxed home (install_test).
        {{"--apptest", "t"}, 1, "", ""},
        {{"--help"}, 0, main_usage(), ""},
        {{"-h", "--frames", "3"}, 0, main_usage(), ""},
        {{"--hashlog", "h.txt", "--fullscreen", "a.cue"}, 2, "", "orvane: unknown option --fullscreen\n\n" + main_usage()},
        {{"-x"}, 2, "", "orvane: unknown option -x\n\n" + main_usage()},
        {{"--frames", "abc", "a.cue"}, 2, "", "orvane: --frames takes a whole number from 0 to 2147483647, not \"abc\"\n\n" + main_usage()},
        {{"--frames"}, 2, "", "orvane: option --frames needs a value\n\n" + main_usage()},
        {{"a.cue", "b.cue"}, 2, "", "orvane: more than one disc image given: a.cue and b.cue\n\n" + main_usage()},
        {{"--frames", "300", "--shot", many_shots(257), "a.cue"}, 2, "",
         "orvane: --shot names more than 256 frames in all\n\n" + main_usage()},
    };
    char rc_line[96];
    snprintf(rc_line, sizeof rc_line, "%d recompiled blocks, %d entry points\n", rc_nblocks, rc_nentries);
    // The expected line and status follow the block tables linked into this test program: with no
    // recompiled blocks the same line is printed but the status is 1.
    cases.push_back({{"--rc-info"}, rc_nblocks == 0 ? 1 : 0, rc_line, ""});
    for (const Case& c : cases) {
        const Outcome r = run_entry(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        // Both streams are compared whole, so one extra line of output fails the case.
        EXPECT_EQ(r.err, c.err) << label;
    }
    // ffmpeg may or may not be installed where the tests run, so either answer is accepted, as
    // long as status and text agree. rfind with position 0 matches at the start of the text and
    // nowhere else.
    const Outcome movie = run_entry({"--movie-check"});
    if (movie.status == 0) {
        EXPECT_EQ(movie.out, "ffmpeg ok\n");
    } else {
        EXPECT_EQ(movie.status, 1);
        EXPECT_EQ(movie.out.rfind("ffmpeg missing: ", 0), 0u) << movie.out;
    }
}

TEST(CommandLine, UsageNamesBothFormsAndEveryOption) {
    const std::string usage = main_usage();
    EXPECT_EQ(usage.rfind("Usage: orvane [OPTION]... [DISC]", 0), 0u) << usage;
    EXPECT_NE(usage.find("orvane --frames N"), std::string::npos);
    // The newline and two blanks before the option, and the blank after it, demand an entry of its
    // own at the start of a line. A mention inside another option's description does not count.
    for (const char* option : {"-h, --help", "--version", "--rc-info", "--movie-check", "--frames N", "--shot LIST",
                               "--shotprefix TEXT", "--script FILE", "--wav FILE", "--dump PREFIX", "--hashlog FILE",
                               "--state FILE", "--bram FILE", "--savestate FILE", "--cov FILE", "--rcstats",
                               "--interp", "--wide", "--debug", "--uitest PREFIX", "--apptest PREFIX"})
        EXPECT_NE(usage.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    // Walks the text from newline to newline; end - start is the line's length without its
    // newline. The search resumes one past the newline, which also lets blank lines through as
    // length 0.
    for (size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);   // fits an 80-column terminal
    // The window's keys, which nothing else in the window lists (F3, F12).
    for (const char* key : {"Esc menu", "F2/F4", "F3 ", "F12", "F11", "Tab fast-forward", "Controls page"})
        EXPECT_NE(usage.find(key), std::string::npos) << key;
}

TEST(CommandLine, MachineStartFailureIsReported) {
    const Outcome r = run_entry({"--frames", "1", testutil::scratch_dir() + "/missing.cue"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    // An ASSERT, because back() on an empty string is undefined. A newline at the end and exactly
    // one in total together mean the message is a single complete line.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A script line is a decimal frame followed by either a hex pad value or a capital W with a hex
// address and a hex value. Of the eleven lines written here seven become entries; "junk", the poke
// without a value, the one with a small w and the blank line are skipped without an error.
TEST(InputScript, LinesBecomePadAndPokeEntries) {
    const std::string dir = testutil::scratch_dir();
    testutil::write_text(dir + "/s.txt",
                         "0 80\n"
                         "5 W ff0000 12\n"
                         "4 W 0xFF0001 1ff\n"      // value keeps its low 8 bits
                         "3 1ffff\n"               // pad keeps its low 16 bits
                         "  -2 10 trailing\n"
                         "7W5 6\n"                 // the blanks of the format are optional
                         "junk\n"
                         "7 W 5\n"                 // a poke without value is no pad entry either
                         "8 w ff0000 1\n"          // the W is a capital
                         "\n"
                         "9 abcz\n");
    // The loader appends to a global table, so each test empties it first and again at the end;
    // otherwise entries would carry over into the next test.
    nscript = 0;
    EXPECT_EQ(main_script_load((dir + "/s.txt").c_str()), 7);
    ASSERT_EQ(nscript, 7);
    struct Want {
        int32_t frame;
        uint8_t is_write;
        uint16_t pad;
        int32_t address;
        uint8_t value;
    };
    // Entries keep the file's order and are not sorted by frame: 5, 4, 3 and -2 stand as written.
    // 1ff is cut to 0xFF, 1ffff to 0xFFFF, and "abcz" is read up to the z as 0xABC.
    const Want want[] = {{0, 0, 0x80, 0, 0},       {5, 1, 0, 0xFF0000, 0x12},
                         {4, 1, 0, 0xFF0001, 0xFF}, {3, 0, 0xFFFF, 0, 0},
                         {-2, 0, 0x10, 0, 0},      {7, 1, 0, 5, 6},
                         {9, 0, 0xABC, 0, 0}};
    for (int i = 0; i < nscript; ++i) {
        EXPECT_EQ(script[i].frame, want[i].frame) << i;
        EXPECT_EQ(script[i].is_write, want[i].is_write) << i;
        // An entry is either a poke or a pad state, so just the fields of its own kind are
        // compared.
        if (want[i].is_write) {
            EXPECT_EQ(script[i].address, want[i].address) << i;
            EXPECT_EQ(script[i].value, want[i].value) << i;
        } else {
            EXPECT_EQ(script[i].pad, want[i].pad) << i;
        }
    }
    // Cleared first so that ENOENT can be put down to this call. A file that does not open returns
    // -1 and leaves the seven earlier entries in place.
    errno = 0;
    EXPECT_EQ(main_script_load((dir + "/none.txt").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(nscript, 7);
    nscript = 0;
}

TEST(InputScript, PadFollowsTheLastEntryInFileOrder) {
    const std::string dir = testutil::scratch_dir();
    // The entry for frame 5 stands after the one for frame 10 on purpose. At frame 10 both are
    // due, and the later line wins, giving 0x40 and not 0. Before the first entry the pad is 0,
    // and the poke at frame 20 does not change it.
    testutil::write_text(dir + "/s.txt", "0 80\n10 0\n5 40\n20 W ff0000 1\n");
    nscript = 0;
    main_script_load((dir + "/s.txt").c_str());
    struct Case {
        int32_t frame;
        uint16_t pad;
    };
    for (const Case& c : {Case{-1, 0}, Case{0, 0x80}, Case{4, 0x80}, Case{5, 0x40}, Case{9, 0x40},
                          Case{10, 0x40}, Case{30, 0x40}})
        EXPECT_EQ(main_script_pad(c.frame), c.pad) << c.frame;
    nscript = 0;
}

// The table holds 4096 entries across all script files; a script that goes past them is a
// usage error (status 2), never a run that quietly leaves the rest of its entries out.
TEST(InputScript, TableHoldsAtMost4096EntriesAcrossFiles) {
    const std::string dir = testutil::scratch_dir();
    // Writes n lines numbered from 0, each ending in tail: lines(2, " 1\n") gives "0 1" and "1 1".
    auto lines = [](int n, const char* tail) {
        std::string text;
        for (int i = 0; i < n; ++i) text += std::to_string(i) + tail;
        return text;
    };
    testutil::write_text(dir + "/a.txt", lines(3000, " 1\n"));
    testutil::write_text(dir + "/b.txt", lines(1096, " W ff0000 2\n") + "junk\n\n");
    testutil::write_text(dir + "/c.txt", lines(1097, " W ff0000 2\n"));
    testutil::write_text(dir + "/one.txt", "5 80\n");
    nscript = 0;
    EXPECT_EQ(main_script_load((dir + "/a.txt").c_str()), 3000);
    EXPECT_EQ(main_script_load((dir + "/b.txt").c_str()), 1096);   // exactly full: lines that are no entries do not count
    EXPECT_EQ(nscript, MAIN_MAX_SCRIPT);
    // The 3000 entries of a.txt take slots 0 to 2999, so slot 4095 is the last poke of b.txt,
    // whose frame is 1095.
    EXPECT_EQ(script[4095].frame, 1095);
    EXPECT_EQ(script[4095].is_write, 1);
    EXPECT_EQ(main_script_load((dir + "/one.txt").c_str()), MAIN_SCRIPT_FULL);
    nscript = 0;
    EXPECT_EQ(main_script_load((dir + "/a.txt").c_str()), 3000);
    // 3000 + 1097 is 4097, one more than fits, so this file must be refused although most of its
    // entries had room.
    EXPECT_EQ(main_script_load((dir + "/c.txt").c_str()), MAIN_SCRIPT_FULL);
    nscript = 0;

    // The same limits through the whole program. Scripts are loaded before the missing disc is
    // reported, so a table that is exactly full ends in status 1 with the disc message, and one
    // that overflows ends in status 2 naming the script that went too far.
    const struct {
        std::vector<std::string> scripts;
        int status;
        const char* past;   // the script that goes past the table, or null
    } runs[] = {
        {{"a.txt", "b.txt"}, 1, nullptr},   // no disc: the run goes on to say so
        {{"a.txt", "c.txt"}, 2, "c.txt"},
        {{"a.txt", "b.txt", "one.txt"}, 2, "one.txt"},
    };
    for (const auto& r : runs) {
        std::vector<std::string> args{"--frames", "1"};
        for (const std::string& f : r.scripts) args.insert(args.end(), {"--script", dir + "/" + f});
        const Outcome o = run_entry(args);
        // run_entry does not reset the script table. Left full, it would make the first script of
        // the next run fail.
        nscript = 0;
        EXPECT_EQ(o.status, r.status) << o.err;
        const std::string want = r.past ? "orvane: --script " + dir + "/" + r.past +
                                              " goes past 4096 entries (all --script files together hold at most 4096)\n\n" +
                                              main_usage()
                                        : std::string("orvane: no disc image given\n");
        EXPECT_EQ(o.err, want);
    }

    // A line longer than the buffer is read in 255-byte pieces, each a line of its own.
    testutil::write_text(dir + "/long.txt", std::string(255, ' ') + "12 34\n");
    nscript = 0;
    // The first piece is 255 blanks and gives no entry; the second is "12 34" and gives the one
    // that is counted.
    EXPECT_EQ(main_script_load((dir + "/long.txt").c_str()), 1);
    EXPECT_EQ(script[0].frame, 12);
    nscript = 0;
}

namespace {

// Assembles the value from single bytes, so the result does not depend on the host's byte order.
// The top byte is widened to unsigned first: as a plain int, a value such as 0xFF shifted by 24
// would not fit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(FileFormats, Bmp32IsTopDownWithLittleEndianPixels) {
    const std::string path = testutil::scratch_dir() + "/p.bmp";
    // The six values all differ, and some have zero or partial alpha, so a swapped pixel or an
    // altered alpha byte is caught.
    const argb_pixel px[6] = {0xFF112233, 0x00445566, 0x80778899, 1, 2, 0xFFFFFFFF};
    write_bmp32(path.c_str(), px, 3, 2);
    const auto b = testutil::read_file(path);
    // 14 bytes of file header and 40 of picture header make 54; six pixels of 4 bytes make 24.
    // Rows of 4-byte pixels need no padding.
    ASSERT_EQ(b.size(), 54u + 24u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), 78u);
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 3u);
    // A negative height is how BMP marks rows stored from the top down, so the pixels can follow
    // in memory order.
    EXPECT_EQ(int32_t(le32(b, 22)), -2);
    EXPECT_EQ(le16(b, 26), 1);
    EXPECT_EQ(le16(b, 28), 32);
    for (size_t i = 30; i < 54; ++i) EXPECT_EQ(b[i], 0) << i;
    // B, G, R, A of the first pixel, then the rest in order.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 58), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0xFF}));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(le32(b, 54 + 4 * i), px[i]) << i;

    // An empty picture is a header alone; a file that does not open is skipped.
    write_bmp32(path.c_str(), px, 320, 0);
    EXPECT_EQ(testutil::read_file(path).size(), 54u);
    // No expectation follows; the test passes this step if the call returns.
    write_bmp32((testutil::scratch_dir() + "/no/such/dir.bmp").c_str(), px, 3, 2);
}

TEST(FileFormats, WavHeaderAndSamples) {
    uint8_t h[MAIN_WAV_HEADER];
    // The argument is the number of data bytes. The RIFF size counts what follows its own field,
    // 36 more header bytes, hence 4036. Two channels of 2 bytes make 4 bytes a frame, and 48000
    // frames a second make 192000 bytes.
    wav_header(h, 4000);
    const std::vector<uint8_t> b(h, h + sizeof h);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 4036u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);
    EXPECT_EQ(le16(b, 22), 2);
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 192000u);
    EXPECT_EQ(le16(b, 32), 4);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 4000u);

    const std::string path = testutil::scratch_dir() + "/s.raw";
    std::vector<int16_t> frames(2 * 2500);
    // Starts at -30000 and climbs by 37 per sample, wrapping round within 16 bits, so both signs
    // occur and a lost or swapped sample shows.
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(i * 37 - 30000);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The count is in stereo frames: 2500 frames are 5000 samples, or 10000 bytes in the file. The
    // file is closed before it is read back so that buffered samples reach it.
    EXPECT_TRUE(wav_append(f, frames.data(), 2500));
    fclose(f);
    const auto raw = testutil::read_file(path);
    ASSERT_EQ(raw.size(), 10000u);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(int16_t(le16(raw, 2 * i)), frames[i]) << i;
}

// The hash log's hash is plain FNV-1a over work RAM then PRG-RAM, however the memory
// changes between hashes: stable, rewritten, zeroed, changed back after its chunk's
// shortcut was built, a single byte in the last chunk.
TEST(Headless, MachineHashIsFnv1aOfWorkAndProgramRam) {
    // The reference: one byte at a time over both memories, with no state kept between calls.
    // main_machine_hash has to give the same value however it gets there.
    auto plain = [] {
        uint32_t h = 0x811C9DC5u;
        for (uint8_t b : zcd.work_ram) h = (h ^ b) * 16777619u;
        for (uint8_t b : zcd.prg_ram) h = (h ^ b) * 16777619u;
        return h;
    };
    memset(zcd.work_ram, 0, sizeof zcd.work_ram);
    memset(zcd.prg_ram, 0, sizeof zcd.prg_ram);
    // A fixed seed makes each run of the test repeat the same changes. Bytes are taken from bit 16
    // upwards because the low bits of such a generator repeat after short cycles.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    // Fills the first half of PRG-RAM and leaves the second half zero, so the hash meets both
    // random and all-zero stretches.
    for (size_t i = 0; i < sizeof zcd.prg_ram / 2; i++) zcd.prg_ram[i] = uint8_t(next() >> 16);
    for (int round = 0; round < 40; round++) {
        switch (round % 8) {
            // The XOR value lies between 1 and 255, so the chosen byte really changes each time.
            case 1: zcd.work_ram[next() % sizeof zcd.work_ram] ^= uint8_t(1 + next() % 255); break;
            case 3: memset(zcd.prg_ram + 4096, round, 3000); break;
            case 5: zcd.prg_ram[sizeof zcd.prg_ram - 1] = uint8_t(round); break;
            // Clears offsets 1024 to 3071, which include byte 1500 that case 7 sets. What round 7
            // writes there is therefore set back to zero in round 14, after several hashes have
            // seen it.
            case 6: memset(zcd.work_ram + 1024, 0, 2048); break;
            case 7: zcd.work_ram[1500] = uint8_t(round); break;
            default: break;   // unchanged: chunks become stable
        }
        // Hashing in every round matters: a shortcut kept from an earlier call must be dropped as
        // soon as its bytes change.
        ASSERT_EQ(main_machine_hash(), plain()) << "round " << round;
    }
    memset(zcd.work_ram, 0, sizeof zcd.work_ram);
    memset(zcd.prg_ram, 0, sizeof zcd.prg_ram);
    EXPECT_EQ(main_machine_hash(), plain());
}

// What the headless runner says about a disc is said whole, after "orvane: ": a path of
// any length keeps the reason at its end, and the note on an image that lacks sectors of
// a later track is the program's like every other line.
TEST(CommandLine, DiscMessagesAreWholeAndPrefixed) {
    const std::string dir = testutil::scratch_dir();
    // Grows by 201 characters at a time until the path has at least 1500. None of these
    // directories is created, so the open fails with ENOENT, and the reason must still stand whole
    // after the long path.
    std::string deep = dir;
    while (deep.size() < 1500) deep += "/" + std::string(200, 'd');
    const std::string missing = deep + "/disc.iso";
    testutil::mkdisc({"--out", dir + "/c", "--format", "ccd", "--sectors", "40", "--audio", "gen:10"});
    const std::vector<uint8_t> img = testutil::read_file(dir + "/c.img");
    // Guards the cut below, whose end iterator would lie past the data if the image were shorter
    // than 46 sectors.
    ASSERT_GT(img.size(), 46u * 2352);
    // The disc has 40 data and 10 audio sectors of 2352 bytes. Keeping 46 removes the last four,
    // all in track 2, which is the count the message must give.
    testutil::write_file(dir + "/c.img", std::vector<uint8_t>(img.begin(), img.begin() + 46 * 2352));
    const struct {
        std::string disc;
        int status;
        std::string err;   // a line the error stream holds whole
    } cases[] = {
        {missing, 1, "orvane: can't open " + missing + ": " + strerror(ENOENT) + "\n"},
        {dir + "/c.ccd", 0, "orvane: the image is incomplete: 4 sectors from track 2 on are missing\n"},
    };
    for (const auto& c : cases) {
        // With 0 frames the disc is still opened but no frame runs, which is enough to produce
        // both messages. The incomplete image is a note and not a failure, so its status is 0.
        const Outcome o = run_entry({"--frames", "0", c.disc});
        EXPECT_EQ(o.status, c.status) << o.err;
        // Searched for and not compared whole, so other lines on the error stream are allowed. The
        // newline at the end of the expected text proves that the message was not cut short.
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}
