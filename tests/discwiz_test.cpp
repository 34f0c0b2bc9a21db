// The first-launch disc wizard, page by page without a window, on discs made by mkdisc.
#include "install_fixture.h"

#include <sys/stat.h>

#include <thread>

#include "disc.h"
#include "discwiz.h"

using namespace sandbox;

namespace {

constexpr int kPick = 0, kNotGame = 1, kUnknown = 2, kCopyFailed = 3, kNoPicker = 4, kChecking = 6;

struct Wizard : Sandbox {
    std::string discs;
    std::vector<int> pages;   // the page after every frame
    bool use_it = true;       // press "Use it" when the unknown-release page shows

    void SetUp() override {
        Sandbox::SetUp();
        discs = root + "/discs";
        fs::create_directories(discs);
        fs::create_directories(data_dir());
        ASSERT_EQ(chdir(data_dir().c_str()), 0);
        after_frame = [this] {
            int p = discwiz_page();
            pages.push_back(p);
            hold_while_checking(p);
            if (p == kUnknown && use_it && size_t(frames_run) < frames.size()) frames[size_t(frames_run)] = button(0);
        };
    }

    // Writes the game's title into sector 0 of a 2352-byte-sector BIN (user data at 16).
    static void stamp_title(const std::string& bin, size_t data_offset = 16) {
        FILE* f = fopen(bin.c_str(), "r+b");
        ASSERT_TRUE(f);
        fseek(f, long(data_offset + 336), SEEK_SET);
        fwrite("ZELKO THE BRACKWEN-CD", 1, 21, f);
        fclose(f);
    }

    // A homebrew disc as CUE + BIN (+ audio tracks), with or without the header title.
    std::string make_cue(const std::string& name, bool title, int audio = 0, int sectors = 40, int audio_sectors = 3) {
        std::vector<std::string> args = {"--out", discs + "/" + name, "--format", "cue2352", "--sectors", std::to_string(sectors)};
        for (int i = 0; i < audio; ++i) args.insert(args.end(), {"--audio", "gen:" + std::to_string(audio_sectors)});
        testutil::mkdisc(args);
        if (title) stamp_title(discs + "/" + name + ".bin");
        return discs + "/" + name + ".cue";
    }

    const char* run(std::vector<input> script, int idle_frames = 400) {
        frames = std::move(script);
        for (int i = 0; i < idle_frames; ++i) frames.push_back(idle());
        pages.clear();
        return disc_wizard();
    }
    bool saw(int page) { return std::find(pages.begin(), pages.end(), page) != pages.end(); }

    // While the check runs on its thread, the scripted frames wait for it: an idle frame
    // goes in before the rest, however long a busy machine takes (the bound of ten
    // minutes only guards against a hang).
    int held = 0;
    void hold_while_checking(int page) {
        if (page != kChecking || held >= 600000) return;
        ++held;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        frames.insert(frames.begin() + std::min<ptrdiff_t>(frames_run, ptrdiff_t(frames.size())), idle());
    }

    // Reads data sector lba of an image into out.
    static bool sector(const std::string& image, uint32_t lba, std::vector<uint8_t>& out) {
        out.assign(2048, 0);
        bool ok = disc_open(image.c_str(), nullptr, 0) && disc_read_data(lba, out.data());
        disc_close();
        return ok;
    }
};

TEST_F(Wizard, HomebrewWithTitleIsIdentifiedAndCopiedWithItsAudio) {
    std::string cue = make_cue("game", true, 2);
    testutil::write_text("preview_cache.bin", "old previews");
    const char* p = run({drop(cue)});
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "disc/game.cue");
    EXPECT_TRUE(saw(kChecking));
    EXPECT_TRUE(saw(kUnknown));   // the test build knows no release digest
    EXPECT_EQ(slurp("disc/disc.txt"), "game.cue\n");
    EXPECT_FALSE(fs::exists("preview_cache.bin"));
    for (auto f : {"game.bin", "game_02.wav", "game_03.wav"})
        EXPECT_EQ(slurp("disc/" + std::string(f)), slurp(discs + "/" + f)) << f;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(sector(cue, 20, a));
    ASSERT_TRUE(sector("disc/game.cue", 20, b));
    EXPECT_EQ(a, b);
    // The next start finds it without a window.
    frames_run = 0;
    EXPECT_STREQ(disc_wizard(), "disc/game.cue");
    EXPECT_EQ(frames_run, 0);
}

// A copy is never more readable than the player's file it was made from.
TEST_F(Wizard, CopiesAreNeverMoreReadableThanTheirSources) {
    std::string cue = make_cue("game", true, 2);
    ASSERT_EQ(chmod((discs + "/game.bin").c_str(), 0600), 0);
    ASSERT_EQ(chmod((discs + "/game_02.wav").c_str(), 0640), 0);
    ASSERT_EQ(chmod((discs + "/game_03.wav").c_str(), 0755), 0);
    ASSERT_EQ(chmod(cue.c_str(), 0400), 0);
    ASSERT_NE(run({drop(cue)}), nullptr);
    EXPECT_EQ(mode_of("disc/game.bin"), 0600);
    EXPECT_EQ(mode_of("disc/game_02.wav"), 0640);
    EXPECT_EQ(mode_of("disc/game_03.wav"), 0644);
    EXPECT_EQ(mode_of("disc/game.cue"), 0400);
}

TEST_F(Wizard, DiscWithoutTheTitleIsNotTheGame) {
    std::string cue = make_cue("other", false);
    EXPECT_EQ(run({drop(cue), idle(), key(27)}, 0), nullptr);
    EXPECT_TRUE(saw(kNotGame));
    EXPECT_FALSE(saw(kChecking));
    EXPECT_FALSE(fs::exists("disc/disc.txt"));
    // Not a disc at all.
    testutil::write_text(discs + "/notes.txt", "hello");
    EXPECT_EQ(run({drop(discs + "/notes.txt"), key(27)}, 0), nullptr);
    EXPECT_EQ(pages.front(), kNotGame);
}

TEST_F(Wizard, BinWithItsSheetBesideInstallsTheSheet) {
    make_cue("game", true, 1);
    fake("zenity");
    answer("zenity", discs + "/game.bin\n");
    const char* p = run({button(0)});   // Browse... through the picker
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "disc/game.cue");
    EXPECT_TRUE(fs::exists("disc/game_02.wav"));
    EXPECT_EQ(slurp("disc/disc.txt"), "game.cue\n");
}

TEST_F(Wizard, SheetRewriteFollowsTheParsersLineRules) {
    make_cue("game", true, 1);
    // The sheet lives elsewhere and names its files with folders: quoted absolute,
    // after a byte-order mark, and bare with a folder part.
    fs::create_directories(discs + "/sheets");
    fs::create_directories(discs + "/tracks");
    fs::rename(discs + "/game_02.wav", discs + "/tracks/game_02.wav");
    std::string sheet = "\xEF\xBB\xBF" "FILE \"" + discs + "/game.bin\" BINARY\r\n"
                        "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                        "\tFILE ../tracks/game_02.wav WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
    testutil::write_text(discs + "/sheets/mine.cue", sheet);
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(sector(discs + "/sheets/mine.cue", 5, a));

    const char* p = run({drop(discs + "/sheets/mine.cue")});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(slurp("disc/mine.cue"), "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                                      "FILE \"game_02.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    ASSERT_TRUE(sector("disc/mine.cue", 5, b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(disc_open("disc/mine.cue", nullptr, 0));
    EXPECT_EQ(disc_toc().ntracks, 2);
    disc_close();
}

TEST_F(Wizard, DuplicateBaseNamesFailTheCopy) {
    make_cue("game", true, 1);
    fs::create_directories(discs + "/a");
    fs::create_directories(discs + "/b");
    fs::copy_file(discs + "/game_02.wav", discs + "/a/track.wav");
    fs::copy_file(discs + "/game_02.wav", discs + "/b/track.wav");
    testutil::write_text(discs + "/dup.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                             "FILE \"a/track.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                                             "FILE \"b/track.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    EXPECT_EQ(run({drop(discs + "/dup.cue")}, 200), nullptr);
    EXPECT_EQ(pages.back(), kCopyFailed);
    EXPECT_FALSE(fs::exists("disc/disc.txt"));
}

TEST_F(Wizard, CopyIsSpreadOverFramesInWholeChunks) {
    // About 21 MiB: at most 8 MiB a frame, so at least three frames of copying.
    std::string cue = make_cue("big", true, 0, 9400);
    std::vector<int64_t> seen;
    int copying_frames = 0;
    auto base = after_frame;
    after_frame = [&] {
        base();
        if (discwiz_page() == 5) ++copying_frames;
    };
    const char* p = run({drop(cue)}, 2000);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(copying_frames, 3);
    EXPECT_EQ(fs::file_size("disc/big.bin"), fs::file_size(discs + "/big.bin"));
    EXPECT_EQ(slurp("disc/big.bin"), slurp(discs + "/big.bin"));
    // Nothing half-written is left behind.
    EXPECT_EQ(testutil::list_dir("disc"), (std::vector<std::string>{"big.bin", "big.cue", "disc.txt"}));
}

TEST_F(Wizard, OtherImageKindsCopyAllTheirFiles) {
    testutil::mkdisc({"--out", discs + "/clone", "--format", "ccd", "--sectors", "40"});
    stamp_title(discs + "/clone.img");
    testutil::write_text(discs + "/clone.sub", std::string(96 * 40, '\0'));
    testutil::mkdisc({"--out", discs + "/plain", "--format", "iso", "--sectors", "40"});
    stamp_title(discs + "/plain.iso", 0);
    ASSERT_NE(run({drop(discs + "/clone.ccd")}), nullptr);
    for (auto f : {"clone.ccd", "clone.img", "clone.sub"}) EXPECT_TRUE(fs::exists("disc/" + std::string(f))) << f;
    EXPECT_EQ(slurp("disc/disc.txt"), "clone.ccd\n");
    fs::remove("disc/disc.txt");
    ASSERT_NE(run({drop(discs + "/plain.iso")}), nullptr);
    EXPECT_EQ(slurp("disc/disc.txt"), "plain.iso\n");
}

TEST_F(Wizard, PagesForPickerQuitAndMissingDisc) {
    // disc.txt naming a missing file: the wizard runs again.
    fs::create_directories("disc");
    testutil::write_text("disc/disc.txt", "gone.cue\n");
    EXPECT_EQ(run({button(0), button(1)}, 0), nullptr);   // no picker, then Quit
    EXPECT_EQ(last_title, "Orvane");
    EXPECT_EQ(pages.front(), kNoPicker);
    // A cancelled picker keeps the page; Esc closes.
    fake("zenity");
    answer_rc("zenity", 1);
    EXPECT_EQ(run({button(0), key(27)}, 0), nullptr);
    EXPECT_EQ(pages.front(), kPick);
    EXPECT_EQ(calls_of("zenity").size(), 1u);
    // disc.txt or the disc it names as a FIFO: not waited on, the wizard runs again.
    testutil::write_text("disc/disc.txt", "fifo.cue\n");
    ASSERT_EQ(mkfifo("disc/fifo.cue", 0600), 0);
    EXPECT_EQ(run({key(27)}, 0), nullptr);
    fs::remove("disc/disc.txt");
    ASSERT_EQ(mkfifo("disc/disc.txt", 0600), 0);
    EXPECT_EQ(run({key(27)}, 0), nullptr);
    EXPECT_EQ(pages.front(), kPick);
}

TEST_F(Wizard, UnknownReleaseCanBePickedAgain) {
    std::string cue = make_cue("game", true);
    std::string other = make_cue("other", false);
    use_it = false;
    fake("zenity");
    answer("zenity", other + "\n");
    frames = {drop(cue)};
    for (int i = 0; i < 200; ++i) frames.push_back(idle());
    after_frame = [&] {
        int p = discwiz_page();
        pages.push_back(p);
        hold_while_checking(p);
        if (p == kUnknown && size_t(frames_run) < frames.size()) frames[size_t(frames_run)] = button(1);
        if (p == kNotGame && size_t(frames_run) < frames.size()) frames[size_t(frames_run)] = key(27);
    };
    EXPECT_EQ(disc_wizard(), nullptr);
    EXPECT_EQ(pages.back(), kNotGame);
}

TEST_F(Wizard, VolumeLargerThanTheDataTrackIsNotFingerprinted) {
    std::string cue = make_cue("liar", true);
    // Volume space size at sector 16, byte 80: far beyond the 40-sector track.
    FILE* f = fopen((discs + "/liar.bin").c_str(), "r+b");
    ASSERT_TRUE(f);
    fseek(f, long(16 * 2352 + 16 + 80), SEEK_SET);
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    fwrite(huge, 1, 4, f);
    fclose(f);
    use_it = false;
    EXPECT_EQ(run({drop(cue), idle(), key(27)}, 0), nullptr);
    EXPECT_FALSE(saw(kChecking));
    EXPECT_TRUE(saw(kUnknown));
}

}  // namespace

// A copy that cannot be written whole (a full disk; here a file-size limit that cuts the
// audio tracks) is refused with the reason: no disc.txt, no track under its name cut
// short, no temporary file, and the next start asks again.
TEST_F(Wizard, ACopyThatCannotBeWrittenWholeIsRefusedWithTheReason) {
    const std::string cue = make_cue("game", true, 2, 40, 100);
    const auto bin = fs::file_size(discs + "/game.bin"), wav = fs::file_size(discs + "/game_02.wav");
    ASSERT_LT(bin, wav);
    {
        testutil::FileSizeLimit full((bin + wav) / 2);
        EXPECT_EQ(run({drop(cue)}, 200), nullptr);
    }
    EXPECT_TRUE(saw(5));
    EXPECT_EQ(pages.back(), kCopyFailed);
    EXPECT_EQ(std::string(discwiz_failure()), "disc/game_02.wav: File too large");
    EXPECT_FALSE(fs::exists("disc/disc.txt"));
    EXPECT_EQ(testutil::list_dir("disc"), (std::vector<std::string>{"game.bin", "game.cue"}));
    EXPECT_EQ(slurp("disc/game.bin"), slurp(discs + "/game.bin"));
    // With room again, the same image copies.
    EXPECT_STREQ(run({drop(cue)}), "disc/game.cue");
    EXPECT_EQ(std::string(discwiz_failure()), "");
    EXPECT_EQ(slurp("disc/game_03.wav"), slurp(discs + "/game_03.wav"));
}

// disc.txt kept as a link stays one: the file it leads to names the disc.
TEST_F(Wizard, DiscTxtKeptAsALinkStaysOne) {
    const std::string cue = make_cue("game", true);
    fs::create_directories("disc");
    fs::create_directories(root + "/synced");
    testutil::write_text(root + "/synced/disc.txt", "gone.cue\n");
    fs::create_symlink(root + "/synced/disc.txt", "disc/disc.txt");
    EXPECT_STREQ(run({drop(cue)}), "disc/game.cue");
    EXPECT_TRUE(fs::is_symlink("disc/disc.txt"));
    EXPECT_EQ(slurp(root + "/synced/disc.txt"), "game.cue\n");
    EXPECT_EQ(testutil::list_dir(root + "/synced"), std::vector<std::string>{"disc.txt"});
}

// A link in "disc" under a name the copy takes is replaced by the copy: the file it leads
// to (here the player's own image) is never written.
TEST_F(Wizard, LinkUnderTheCopysNameIsReplacedNotWrittenThrough) {
    const std::string cue = make_cue("game", true);
    const std::string bin = discs + "/game.bin", kept = slurp(bin);
    fs::create_directories("disc");
    fs::create_symlink(bin, "disc/game.bin");
    fs::create_symlink(cue, "disc/game.cue");
    EXPECT_STREQ(run({drop(cue)}), "disc/game.cue");
    for (const char* name : {"disc/game.bin", "disc/game.cue"}) EXPECT_FALSE(fs::is_symlink(name)) << name;
    EXPECT_EQ(slurp(bin), kept);
    EXPECT_EQ(slurp("disc/game.bin"), kept);
}
