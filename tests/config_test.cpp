// The settings record, "orvane.ini" and the binding queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "config.h"
#include "files.h"
#include "io.h"
#include "test_util.h"

namespace {

// The record starts uninitialised, so a comparison with it through same() holds only if
// cfg_defaults writes the whole record.
cfg_record defaults() {
    cfg_record r;
    cfg_defaults(&r);
    return r;
}

// Goes through the raw bytes, so line ends and odd characters reach the comparisons unchanged.
std::string text_of(const std::string& path) {
    auto bytes = testutil::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Loads a settings file with the given text and returns the record.
cfg_record load_text(const std::string& text) {
    // cfg_load puts its result in the global cfg. The caller gets a copy, which a later load_text
    // cannot change, but cfg itself keeps the last loaded values.
    const std::string path = testutil::scratch_dir() + "/orvane.ini";
    testutil::write_text(path, text);
    cfg_load(path.c_str());
    return cfg;
}

// The record as its 48 values in file order.
std::array<int32_t, 48> values(const cfg_record& r) {
    // The 48 values are 16 settings, 16 keys and 16 pad buttons, 192 bytes in all. The copy length
    // comes from the record, so the array has to grow along with it.
    std::array<int32_t, 48> v;
    memcpy(v.data(), &r, sizeof r);
    return v;
}

// Comparing bytes covers the fields no test names, so a stray change anywhere in the record shows
// up.
bool same(const cfg_record& a, const cfg_record& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Config, DefaultsFollowTheBindingTable) {
    cfg_record r;
    // The filler makes a field that cfg_defaults forgets stand out. With zeroed memory, intro and
    // crt_mask would match their expected 0 without ever being set.
    memset(&r, 0x55, sizeof r);
    cfg_defaults(&r);
    EXPECT_EQ(r.filter, 1);
    EXPECT_EQ(r.crt_scanlines, 70);
    EXPECT_EQ(r.crt_glow, 40);
    EXPECT_EQ(r.screen, 2);
    EXPECT_EQ(r.volume, 100);
    EXPECT_EQ(r.ff_speed, 4);
    EXPECT_EQ(r.intro, 0);
    EXPECT_EQ(r.crt_mask, 0);
    const int keys[16] = {38, 40, 37, 39, 90, 88, 67, 13, 65, 83, 68, 161, 9, 113, 115, 27};
    // A pad binding is the button number plus 1, which leaves 0 for "no button": entry 4 is 3,
    // meaning button 2, and entries 13 and 14 have no button.
    const int pads[16] = {14, 15, 16, 17, 3, 1, 2, 10, 5, 4, 6, 9, 8, 0, 0, 13};
    for (int a = 0; a < 16; ++a) {
        EXPECT_EQ(r.key[a], keys[a]) << a;
        EXPECT_EQ(r.pad[a], pads[a]) << a;
    }
    // The names share their index with key and pad: entry 12 is the action whose key is 9 and
    // whose pad value is 8.
    EXPECT_STREQ(bind_names[12], "Fast forward");
    EXPECT_STREQ(bind_names[15], "Menu");

    // Resetting the bindings leaves the settings alone.
    cfg_record changed = r;
    // One setting and one entry from each binding table move off their defaults, so the reset has
    // to restore 39 and 13 while the volume stays at 30.
    changed.volume = 30;
    changed.key[3] = 1;
    changed.pad[15] = 0;
    cfg_defaults_bindings(&changed);
    EXPECT_EQ(changed.volume, 30);
    EXPECT_EQ(changed.key[3], 39);
    EXPECT_EQ(changed.pad[15], 13);
}

TEST(Config, MissingFileGivesDefaultsAndTheFirstSaveWritesEveryLine) {
    const std::string dir = testutil::scratch_dir();
    const std::string path = dir + "/orvane.ini";
    // Values left in cfg by an earlier test could look like a good load. With this filler, the
    // defaults below can only come from cfg_load.
    memset(&cfg, 0x77, sizeof cfg);
    cfg_load(path.c_str());
    EXPECT_TRUE(same(cfg, defaults()));

    ASSERT_TRUE(cfg_save(path.c_str()));
    const std::string text = text_of(path);
    // rfind with position 0 looks at the start of the text only, so a result of 0 means the file
    // begins with exactly these lines.
    EXPECT_EQ(text.rfind("; Orvane settings (also editable from the in-game menu)\n"
                         "filter = 1\ncrt_mask = 0\ncrt_curvature = 1\ncrt_scanlines = 70\n",
                         0),
              0u);
    // Pins the place where the settings end and the bindings begin, and that key and pad lines
    // alternate for each action.
    EXPECT_NE(text.find("six_button = 0\nintro = 0\nkey_0 = 38 ; Up (virtual key)\n"
                        "pad_0 = 14 ; Up (pad button + 1)\n"),
              std::string::npos);
    EXPECT_NE(text.find("key_12 = 9 ; Fast forward (virtual key)\n"), std::string::npos);
    EXPECT_TRUE(text.size() > 0 && text.back() == '\n');
    // One heading, 16 settings and 32 bindings make 49 lines, so a line added to or dropped from
    // the file changes this sum.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 16 + 32);
    struct stat st;
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0) << "the temporary file is renamed away";
}

TEST(Config, SaveThenLoadReproducesTheRecord) {
    const std::string path = testutil::scratch_dir() + "/orvane.ini";
    // Every field at the far end of its range from its default.
    const int32_t settings[16] = {3, 2, 0, 100, 0, 0, 0, 1, 1, 0, 1, 0, 0, 8, 1, 1};
    cfg_record want;
    // Fills the first 16 fields in one go, which relies on the settings standing at the start of
    // the record in the order of the array.
    memcpy(&want, settings, sizeof settings);
    for (int a = 0; a < 16; ++a) {
        // Keys alternate 0, 255 and pads 21, 0, the ends of their ranges. Action 0 has key 0 and
        // pad 21, action 1 has key 255 and pad 0, so swapped tables or neighbours would not
        // compare equal.
        want.key[a] = a % 2 ? 255 : 0;
        want.pad[a] = a % 2 ? 0 : 21;
    }
    cfg = want;
    ASSERT_TRUE(cfg_save(path.c_str()));
    // Wiped so that the values compared below must come from the file and not from the assignment
    // above.
    memset(&cfg, 0, sizeof cfg);
    cfg_load(path.c_str());
    EXPECT_TRUE(same(cfg, want));

    // A second save of the same record gives the same bytes.
    const std::string first = text_of(path);
    ASSERT_TRUE(cfg_save(path.c_str()));
    EXPECT_EQ(text_of(path), first);
}

TEST(Config, LinesAreMatchedByTheirExactForm) {
    struct Case {
        const char* line;
        // A member pointer lets each row pick the field it checks, read back with r.*c.field.
        int32_t cfg_record::*field;
        int32_t want;
    };
    // Each row is a whole file, so a volume of 100, the default, means the text set nothing. In
    // the row with 20 and then 300, the second value is out of range and brings back 100; the
    // earlier 20 does not survive.
    const Case cases[] = {
        {"volume=30\n", &cfg_record::volume, 30},                  // no blanks around '='
        {"   volume  =   +30   trailing words\n", &cfg_record::volume, 30},
        {"\t volume = 30\n", &cfg_record::volume, 30},             // leading white space
        {"volume 30\n", &cfg_record::volume, 100},                 // blank but no '='
        {"Volume = 30\n", &cfg_record::volume, 100},               // case matters
        {"volume\t= 30\n", &cfg_record::volume, 100},              // a tab belongs to the key
        {"volume = \n", &cfg_record::volume, 100},                 // no number
        {"volume = x30\n", &cfg_record::volume, 100},
        {"; volume = 30\n", &cfg_record::volume, 100},             // comment line
        {"volume = 20\nvolume = 30\n", &cfg_record::volume, 30},   // later line wins
        {"volume = 20\nvolume = 300\n", &cfg_record::volume, 100}, // ...and is checked
        {"ff_speed = 6 ; fast\n", &cfg_record::ff_speed, 6},
        {"screen = 0\r\n", &cfg_record::screen, 0},                // CRLF file
    };
    for (const Case& c : cases) {
        cfg_record r = load_text(c.line);
        EXPECT_EQ(r.*c.field, c.want) << c.line;
    }

    // key_3 repeats its default, so the only change expected is pad_15 going from 13 to 0. Reading
    // key_03 as number 3 would turn 39 into 51, and pad_15 comes last to show that loading goes on
    // after the refused lines.
    cfg_record r = load_text("key_3 = 39 ; Right (virtual key)\nkey_16 = 50\nkey_03 = 51\npad_15=0\n");
    cfg_record want = defaults();
    want.pad[15] = 0;
    EXPECT_TRUE(same(r, want)) << "key_16 and key_03 are not keys";

    // Unknown keys, garbage, a 64-character key and a binary line change nothing.
    r = load_text("nonsense = 5\n=5\n = \n" + std::string(64, 'k') + " = 1\n\x01\xff\x80 = 3\n\n");
    EXPECT_TRUE(same(r, defaults()));
}

TEST(Config, LongLinesAreReadWholeOrSkippedWhole) {
    // The lengths sit around a reader that takes 255 characters at a time. A semicolon, 253 x and
    // the line end make 255. With 254 x the next piece would be " volume = 40", and with 250 x the
    // cut falls after " vol". The settings with 1000 and 5000 x are 1014 and 5014 characters long,
    // one kept and one skipped.
    const std::string x250(250, 'x'), x253(253, 'x'), x254(254, 'x'), x1000(1000, 'x'), x5000(5000, 'x');
    const struct {
        std::string text;
        int32_t volume;
        const char* what;
    } cases[] = {
        {";" + x253 + "\nvolume = 40\n", 40, "a comment that just fits, then a setting"},
        {";" + x254 + " volume = 40\n", 100, "the tail of a long comment is no setting"},
        {";" + x250 + " volume = 40\n", 100, "nor is a tail cut inside its key"},
        {";" + x5000 + " volume = 40\nvolume = 30\n", 30, "a line too long to keep is skipped, the next one read"},
        {"volume = 40 ; " + x1000 + "\n", 40, "a setting with a long comment is read whole"},
        {"volume = 40 ; " + x5000 + "\n", 100, "a setting on a line too long to keep is skipped whole"},
        {"volume = 40 ; " + x5000, 100, "also on a last line without its end"},
        {"volume = 40 ; " + x1000, 40, "a last line without its end is read"},
    };
    for (const auto& c : cases) EXPECT_EQ(load_text(c.text).volume, c.volume) << c.what;
}

// A settings file that exists but cannot be read is never replaced, so the player's
// settings in it are not lost to the defaults; the program says so once.
TEST(Config, UnreadableFileIsNeverReplaced) {
    const std::string dir = testutil::scratch_dir();
    const struct {
        const char* what;
        // Each function builds its obstacle at the given path, and why is the errno whose text the
        // load must report.
        void (*make)(const std::string& path);
        int why;
    } cases[] = {
        {"a link that leads to itself: it does not open",
         [](const std::string& path) { ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0); }, ELOOP},
        {"a folder of that name: it opens, and reading fails",
         [](const std::string& path) {
             ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
             // The file inside gives the folder content that could be lost, and it is why the
             // cleanup at the end of the loop removes recursively.
             testutil::write_text(path + "/keep", "x");
         },
         EISDIR},
        {"a file whose reads fail (the process's own memory, at address 0)",
         [](const std::string& path) { ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0); }, EIO},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round ends with a regular settings file saved at its path. Reusing the name would
        // make the next symlink or mkdir fail, so the names count up from orvane1.ini.
        const std::string path = dir + "/orvane" + std::to_string(++n) + ".ini";
        c.make(path);
        // A failed ASSERT inside make only returns from that function, so the test has to stop
        // itself here.
        ASSERT_FALSE(HasFatalFailure());
        // symlink_status looks at the link itself. Following it would fail on the link that leads
        // to itself, and would hide a link replaced by a plain file.
        const auto kind = std::filesystem::symlink_status(path).type();

        testing::internal::CaptureStderr();
        cfg_load(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("can't read " + path + ": " + strerror(c.why) + ";"), std::string::npos) << err;
        EXPECT_TRUE(same(cfg, defaults()));
        EXPECT_TRUE(cfg_unreadable());
        // Gives the record something worth saving, so the refusals below are not just a case of
        // unchanged settings. Saving twice shows that neither attempt prints the message again.
        cfg.volume = 10;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cfg_save(path.c_str()));
        EXPECT_FALSE(cfg_save(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once only";
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind) << "the file is kept as it is";
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        // The screen gets its notice once as well.
        const char* notice = cfg_unreadable_notice();
        // Has to stop the test on null, since the next line builds a string from the pointer.
        // Asking for the notice also uses it up: the second call returns null.
        ASSERT_NE(notice, nullptr);
        EXPECT_NE(std::string(notice).find(path), std::string::npos);
        EXPECT_EQ(cfg_unreadable_notice(), nullptr);
        // Loaded again (the next start): still kept, not said again.
        testing::internal::CaptureStderr();
        cfg_load(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(cfg_save(path.c_str()));
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
        // Once it is gone, the settings are saved again.
        std::filesystem::remove_all(path);
        // This load finds no file, which counts as a first start and ends the unreadable state, so
        // the save below is allowed again.
        cfg_load(path.c_str());
        EXPECT_FALSE(cfg_unreadable());
        cfg.volume = 10;
        ASSERT_TRUE(cfg_save(path.c_str()));
        cfg_load(path.c_str());
        // The default would be 100, so 10 proves that the save reached the file and was read back.
        EXPECT_EQ(cfg.volume, 10);
    }
}

TEST(Config, EveryValueOutOfRangeTakesItsDefault) {
    // The names stand in the order of the record's fields, because values(r)[i] is checked against
    // names[i], lo[i] and hi[i]. A new setting needs its place in all three arrays.
    const char* names[16] = {"filter", "crt_mask", "crt_curvature", "crt_scanlines", "crt_glow",
                             "screen", "wide_fill", "integer_scale", "fullscreen", "vsync",
                             "show_fps", "sound", "volume", "ff_speed", "six_button", "intro"};
    // ff_speed is the one setting whose range does not start at 0: it runs from 2 to 8, so both 1
    // and 9 must give 4.
    const int32_t lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
    const int32_t hi[16] = {3, 2, 1, 100, 100, 2, 1, 1, 1, 1, 1, 1, 100, 8, 1, 1};
    const cfg_record d = defaults();
    const auto dv = values(d);
    // Two numbers lie just past the ends of a 32-bit integer and two far beyond. They must count
    // as out of range and not wrap or spoil the conversion.
    const char* bad_tails[] = {"99999999999", "-99999999999", "2147483648", "-2147483649"};
    for (int i = 0; i < 16; ++i) {
        // The lowest and highest values are taken...
        cfg_record r = load_text(std::string(names[i]) + " = " + std::to_string(lo[i]) + "\n");
        EXPECT_EQ(values(r)[i], lo[i]) << names[i];
        r = load_text(std::string(names[i]) + " = " + std::to_string(hi[i]) + "\n");
        EXPECT_EQ(values(r)[i], hi[i]) << names[i];
        // ...one step outside either end, and huge numbers, give the default.
        for (int64_t v : {int64_t(lo[i]) - 1, int64_t(hi[i]) + 1}) {
            r = load_text(std::string(names[i]) + " = " + std::to_string(v) + "\n");
            EXPECT_EQ(values(r)[i], dv[i]) << names[i] << " = " << v;
        }
        for (const char* tail : bad_tails) {
            r = load_text(std::string(names[i]) + " = " + tail + "\n");
            EXPECT_EQ(values(r)[i], dv[i]) << names[i] << " = " << tail;
        }
    }
    // Keys run from 0 to 255 and pad buttons from 0 to 21. For action 4, 255 and 21 are taken,
    // while 256 and 22 fall back to 90 and 3, as does -1 for both.
    for (int a = 0; a < 16; ++a) {
        const std::string k = "key_" + std::to_string(a), p = "pad_" + std::to_string(a);
        cfg_record r = load_text(k + " = 255\n" + p + " = 21\n");
        EXPECT_EQ(r.key[a], 255);
        EXPECT_EQ(r.pad[a], 21);
        r = load_text(k + " = 256\n" + p + " = 22\n");
        EXPECT_EQ(r.key[a], d.key[a]) << k;
        EXPECT_EQ(r.pad[a], d.pad[a]) << p;
        r = load_text(k + " = -1\n" + p + " = -1\n");
        EXPECT_EQ(r.key[a], d.key[a]) << k;
        EXPECT_EQ(r.pad[a], d.pad[a]) << p;
    }
}

TEST(Config, AFailedSaveLeavesTheOldFileWhole) {
    const std::string dir = testutil::scratch_dir();
    const std::string path = dir + "/orvane.ini";
    cfg_defaults(&cfg);
    cfg.volume = 10;
    ASSERT_TRUE(cfg_save(path.c_str()));
    // Holds volume 10, so the attempt to save 90 below would show in the text if any of it reached
    // the old file.
    const std::string before = text_of(path);

    // The new file does not fit on the disk: the save fails, the old file stays, and the
    // temporary file is gone.
    cfg.volume = 90;
    {
        // The limit lasts only to the end of this block; the test writes another file further
        // down, which must succeed.
        testutil::FileSizeLimit full(0);
        EXPECT_FALSE(cfg_save(path.c_str()));
        // The temporary file is cleaned up after the failed write, and errno must still give the
        // write's own error afterwards.
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(text_of(path), before);
    EXPECT_EQ(testutil::list_dir(dir), std::vector<std::string>{"orvane.ini"});

    // The target is a folder: refused, nothing is left behind.
    const std::string folder = dir + "/sub";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    testutil::write_text(folder + "/keep", "x");
    // No load was tried on this path beforehand, so the refusal comes from cfg_save's own look at
    // the target and not from an earlier unreadable load.
    EXPECT_FALSE(cfg_save(folder.c_str()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(testutil::list_dir(dir), (std::vector<std::string>{"orvane.ini", "sub"}));
    EXPECT_EQ(text_of(folder + "/keep"), "x");

    // A folder that does not exist.
    EXPECT_FALSE(cfg_save((dir + "/missing/orvane.ini").c_str()));
}

// A settings file that is not a regular file (a FIFO would wait for a writer forever) is
// neither read nor replaced: the error stream says why, and the defaults stand.
TEST(Config, SettingsFileThatIsNoRegularFileIsRefused) {
    const std::string dir = testutil::scratch_dir();
    // Nobody opens the writing end, so a load that simply opened the FIFO for reading would hang
    // the test here.
    ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder.ini").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/null.ini").c_str()), 0);
    // why is the reason printed by the load, error the errno left by the refused save, and type
    // what lstat must still find at the path afterwards.
    struct Case {
        const char* name;
        const char* why;
        int error;
        mode_t type;
    };
    const Case cases[] = {
        {"fifo.ini", "not a regular file", FILE_ENOTREG, S_IFIFO},
        {"folder.ini", "Is a directory", EISDIR, S_IFDIR},
        {"null.ini", "not a regular file", FILE_ENOTREG, S_IFLNK},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        // Neither the default nor the value saved later, so the 100 expected after the load shows
        // that the defaults were really put in.
        cfg.volume = 55;
        testing::internal::CaptureStderr();
        cfg_load(path.c_str());
        // The whole output is compared, so a second message or a changed ending fails too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "orvane: can't read " + path + ": " + c.why + "; using the default settings, and the file is kept as it is\n");
        EXPECT_EQ(cfg.volume, 100) << c.name;
        cfg.volume = 30;
        EXPECT_FALSE(cfg_save(path.c_str())) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        struct stat st {};
        // lstat keeps to the link itself: stat on null.ini would report the device behind it and
        // never match S_IFLNK.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name << " was replaced";
    }
    EXPECT_EQ(testutil::list_dir(dir), (std::vector<std::string>{"fifo.ini", "folder.ini", "null.ini"}));
    // No file at all is the first start: nothing to say.
    testing::internal::CaptureStderr();
    cfg_load((dir + "/none.ini").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

// key_held receives nothing but a key code, so the set of pressed keys has to reach it through
// this variable. It keeps its content until the next assignment.
std::set<int> held_keys;
int key_held(int vk) { return held_keys.count(vk) ? 1 : 0; }

// Replaces the pressed keys before asking for the word, so nothing carries over between calls. Bit
// n of pads is button n, which a binding names as n + 1.
uint16_t pad_word_with(const cfg_record& r, std::set<int> keys, uint32_t pads = 0) {
    held_keys = std::move(keys);
    return cfg_pad_word(r, key_held, pads);
}

}  // namespace

TEST(Config, BindingsBuildTheConsolePadWord) {
    cfg_record r = defaults();
    // The setting is off by default, and X, Y, Z and Mode would then be missing from the word.
    r.six_button = 1;
    struct Case {
        std::set<int> keys;
        uint32_t pads;
        uint16_t want;
    };
    // Bit 2 is button 2, stored as 3 in pad[4], hence PAD_A. Bits 17 to 20 are the stick's up,
    // down, left and right; they work although the default directions are bound to 14 to 17, which
    // are bits 13 to 16. Opposite directions cancel even when one comes from a key and the other
    // from the stick.
    const Case cases[] = {
        {{}, 0, 0},
        {{90}, 0, PAD_A},
        {{88, 67, 13}, 0, PAD_B | PAD_C | PAD_START},
        {{65, 83, 68, 161}, 0, PAD_X | PAD_Y | PAD_Z | PAD_MODE},
        {{}, 1u << 0 | 1u << 2 | 1u << 9, PAD_B | PAD_A | PAD_START},   // South, West, Start
        {{38}, 1u << 18, 0},                         // Up key + stick down cancel
        {{37, 39}, 0, 0},                            // Left + Right cancel
        {{}, 1u << 17 | 1u << 19, PAD_UP | PAD_LEFT},   // stick up-left
        {{}, 1u << 20, PAD_RIGHT},
        {{9, 113, 115, 27}, 1u << 7 | 1u << 12, 0},  // hot keys never reach the pad
    };
    for (const Case& c : cases) EXPECT_EQ(pad_word_with(r, c.keys, c.pads), c.want) << c.want;

    r.six_button = 0;
    // Z's key 90 for A is held as well, so the result also shows that the other buttons still work
    // with six_button off.
    EXPECT_EQ(pad_word_with(r, {65, 83, 68, 161, 90}), PAD_A) << "Z, Y, X and Mode need six buttons";

    // Unbound and out-of-range bindings never hold an action.
    r = defaults();
    r.key[BIND_START] = 0;
    r.pad[BIND_START] = 0;
    // Codes 0 and 256 are reported as held, so only a range check in cfg_bind_down can keep such
    // bindings from matching. 13 is the default key of this action and must no longer count.
    held_keys = {0, 13, 256};
    // The mask has every bit set but 9, the default Start button, so a binding of 0 taken for some
    // other button would show as 1.
    EXPECT_EQ(cfg_bind_down(r, BIND_START, key_held, 0xFFFFFFFFu & ~(1u << 9)), 0);
    r.key[BIND_START] = 256;
    EXPECT_EQ(cfg_bind_down(r, BIND_START, key_held, 0), 0);
    r.pad[BIND_START] = 40;   // beyond the mask: no shift past 32 bits
    EXPECT_EQ(cfg_bind_down(r, BIND_START, key_held, 0xFFFFFFFFu), 0);
    // The highest button: 21 stands for bit 20, the top of the range the settings file accepts.
    // The key is still 256, so the 1 comes from the pad alone.
    r.pad[BIND_START] = 21;
    EXPECT_EQ(cfg_bind_down(r, BIND_START, key_held, 1u << 20), 1);
    EXPECT_EQ(cfg_bind_down(r, BIND_MENU, key_held, 1u << 12), 1);
    // Actions run from 0 to 15. Both neighbours must give 0 before key or pad is indexed, since
    // they lie outside the arrays.
    EXPECT_EQ(cfg_bind_down(r, 16, key_held, 0xFFFFFFFFu), 0);
    EXPECT_EQ(cfg_bind_down(r, -1, key_held, 0xFFFFFFFFu), 0);
}
