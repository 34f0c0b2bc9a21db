// Data folder, installer and uninstaller, driven page by page without a window, with
// fake desktop programs on PATH.
#include "install_fixture.h"

#include "main.h"
#include "platform.h"
#include "res.h"
#include "window.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sandbox;

namespace {
// A folder that answers as if it lay on a read-only file system: root may write anywhere
// else, so permissions cannot make a folder unwritable when the tests run as root.
std::string read_only_folder;
}  // namespace

// Takes the place of the C library's access() for the program's code in this executable.
extern "C" int access(const char* path, int mode) noexcept {
    if ((mode & W_OK) && !read_only_folder.empty() && read_only_folder == path) {
        errno = EROFS;
        return -1;
    }
    return int(syscall(SYS_faccessat, AT_FDCWD, path, mode));
}

namespace {

std::string entry_for(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Orvane\nComment=Zelko CD\nExec=" + exec +
           "\nIcon=orvane\nTerminal=false\nCategories=Game;ActionGame;\nKeywords=zelko;brackwen;kova;zarn;cd;\n"
           "StartupWMClass=orvane\nActions=uninstall;\n\n[Desktop Action uninstall]\nName=Uninstall\n"
           "Exec=env ORVANE_UNINSTALL=1 " + exec + "\n";
}

struct Installer : Sandbox {
    std::string desktop;
    void SetUp() override {
        Sandbox::SetUp();
        plat_no_boxes = 1;
        for (const char* p : {"xdg-user-dir", "update-desktop-database", "gio"}) fake(p);
        desktop = home + "/Desktop";
        fs::create_directories(desktop);
        answer("xdg-user-dir", desktop + "\n");
    }
    std::string menu_entry() { return share + "/applications/orvane.desktop"; }
    std::string icon() { return share + "/icons/hicolor/256x256/apps/orvane.png"; }
    std::string record() { return data_dir() + "/install_path"; }
    void write_record(const std::string& path, int desk) {
        fs::create_directories(data_dir());
        testutil::write_text(record(), path + "\n" + std::to_string(desk) + "\n");
    }
    // Whether the window was opened at all, and what plat_home answered.
    int home_run(std::vector<input> script) {
        frames = std::move(script);
        return plat_home();
    }
};

TEST_F(Installer, FreshInstallWritesCopyIconEntriesAndRecord) {
    std::string self = appimage(root + "/Downloads/orvane-linux.AppImage", "the program\n");
    EXPECT_EQ(home_run({button(0), idle(), key(27)}), 0);
    EXPECT_EQ(last_title, "Install Orvane");

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(std::string(cwd), fs::canonical(data_dir()).string());

    std::string copy = fs::canonical(home).string() + "/Applications/orvane.AppImage";
    EXPECT_EQ(slurp(copy), "the program\n");
    EXPECT_EQ(mode_of(copy), 0755);
    EXPECT_FALSE(fs::exists(copy + ".part"));

    std::string png = slurp(icon());
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));   // 256 x 256
    EXPECT_EQ(mode_of(icon()), 0644);

    std::string want = entry_for("\"" + copy + "\"");
    EXPECT_EQ(slurp(menu_entry()), want);
    EXPECT_EQ(mode_of(menu_entry()), 0755);
    EXPECT_EQ(slurp(desktop + "/orvane.desktop"), want);
    EXPECT_EQ(slurp(record()), copy + "\n1\n");

    auto gio = calls_of("gio");
    ASSERT_EQ(gio.size(), 1u);
    EXPECT_EQ(gio[0], (std::vector<std::string>{"gio", "set", desktop + "/orvane.desktop", "metadata::trusted", "true"}));
    auto udb = calls_of("update-desktop-database");
    ASSERT_EQ(udb.size(), 1u);
    EXPECT_EQ(udb[0], (std::vector<std::string>{"update-desktop-database", share + "/applications"}));
    EXPECT_EQ(calls_of("xdg-user-dir")[0], (std::vector<std::string>{"xdg-user-dir", "DESKTOP"}));
    (void)self;
}

TEST_F(Installer, EnvironmentIdentityIsSetOnlyWhenMissing) {
    set_env("SDL_APP_ID", "someone-else");
    unset_env("SDL_VIDEO_X11_WMCLASS");
    unset_env("SDL_VIDEO_WAYLAND_WMCLASS");
    EXPECT_EQ(plat_home(), 1);   // a plain build: no AppImage, straight on
    EXPECT_STREQ(getenv("SDL_APP_ID"), "someone-else");
    EXPECT_STREQ(getenv("SDL_VIDEO_X11_WMCLASS"), "orvane");
    EXPECT_STREQ(getenv("SDL_VIDEO_WAYLAND_WMCLASS"), "orvane");
    EXPECT_EQ(frames_run, 0);
    // The licence of the fonts built into the program lies in the data folder.
    for (const char* name : {"Archivo-OFL.txt", "DelaGothicOne-OFL.txt"})
        EXPECT_GT(testutil::read_file(data_dir() + "/licences/" + name).size(), 4000u) << name;
}

TEST_F(Installer, ReinstallElsewhereMovesTheCopyAndDropsTheUntickedShortcut) {
    std::string h = fs::canonical(home).string();
    fs::create_directories(h + "/Applications");
    std::string first = h + "/Applications/orvane.AppImage";
    testutil::write_text(first, "old program");
    testutil::write_text(desktop + "/orvane.desktop", "old shortcut");
    write_record(first, 1);
    appimage(root + "/Downloads/new.AppImage", "new program");
    fake("zenity");
    answer("zenity", h + "/Games\n");
    fs::create_directories(h + "/Games");

    int page_at_start = -1;
    after_frame = [&] { if (frames_run == 1) page_at_start = install_page(); };
    // Change (zenity picks ~/Games), untick the shortcut, install, close.
    EXPECT_EQ(home_run({idle(), click(320 - 74 + 10, 61 + 5), click(30, 91), button(0), key(27)}), 0);
    EXPECT_EQ(page_at_start, 0);

    EXPECT_EQ(slurp(h + "/Games/orvane.AppImage"), "new program");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(desktop + "/orvane.desktop"));
    EXPECT_EQ(slurp(record()), h + "/Games/orvane.AppImage\n0\n");
    EXPECT_TRUE(calls_of("gio").empty());
    auto z = calls_of("zenity");
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0], (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=Install Orvane in..."}));
}

TEST_F(Installer, RecordedFolderIsProposedAndTheCopyUpdatedInPlace) {
    std::string h = fs::canonical(home).string();
    fs::create_directories(h + "/Apps");
    std::string copy = h + "/Apps/orvane.AppImage";
    testutil::write_text(copy, "old");
    write_record(copy, 0);
    appimage(root + "/Downloads/x.AppImage", "new");
    std::string shown;
    after_frame = [&] { if (frames_run == 1) shown = install_shown(); };
    EXPECT_EQ(home_run({idle(), button(0), key(27)}), 0);
    EXPECT_EQ(shown, "~/Apps");
    EXPECT_EQ(slurp(copy), "new");
    EXPECT_EQ(slurp(record()), copy + "\n1\n");
}

TEST_F(Installer, RunningFromTheInstalledCopyGoesStraightOn) {
    std::string copy = appimage(home + "/Applications/orvane.AppImage");
    write_record(copy, 1);
    EXPECT_EQ(home_run({}), 1);
    EXPECT_EQ(frames_run, 0);
}

TEST_F(Installer, InstallingOverTheRunningFileCopiesNothing) {
    std::string self = appimage(home + "/Applications/orvane.AppImage", "me");
    EXPECT_EQ(home_run({button(0), key(27)}), 0);
    EXPECT_EQ(slurp(self), "me");
    EXPECT_EQ(slurp(record()), self + "\n1\n");
    EXPECT_TRUE(fs::exists(menu_entry()));
}

TEST_F(Installer, AppImageVariableIsTrustedOnlyFromInsideTheImage) {
    appimage(root + "/Downloads/x.AppImage");
    // The program itself lies outside the mounted folder: it merely inherited APPIMAGE.
    std::string outside = root + "/elsewhere/orvane";
    fs::create_directories(root + "/elsewhere");
    testutil::write_text(outside, "plain build");
    install_exe_override = outside.c_str();
    char out[4096];
    EXPECT_FALSE(install_appimage(out, sizeof out));
    EXPECT_EQ(home_run({button(0)}), 1);
    EXPECT_EQ(frames_run, 0);
    unset_env("APPDIR");
    install_exe_override = nullptr;
    EXPECT_FALSE(install_appimage(out, sizeof out));
}

TEST_F(Installer, UninstallRemovesWhatWasInstalledAndKeepsTheData) {
    std::string h = fs::canonical(home).string();
    fs::create_directories(h + "/Applications");
    std::string copy = h + "/Applications/orvane.AppImage";
    testutil::write_text(copy, "x");
    write_record(copy, 1);
    fs::create_directories(share + "/applications");
    fs::create_directories(share + "/icons/hicolor/256x256/apps");
    testutil::write_text(menu_entry(), "e");
    testutil::write_text(icon(), "i");
    testutil::write_text(desktop + "/orvane.desktop", "s");
    testutil::write_text(data_dir() + "/orvane.ini", "settings");
    set_env("ORVANE_UNINSTALL", "1");
    int page_after = -1;
    after_frame = [&] { page_after = install_page(); };
    EXPECT_EQ(home_run({button(0), key(27)}), 0);
    EXPECT_EQ(last_title, "Uninstall Orvane");
    EXPECT_EQ(page_after, 11);
    for (auto p : {copy, menu_entry(), icon(), desktop + "/orvane.desktop", record()}) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(slurp(data_dir() + "/orvane.ini"), "settings");
    EXPECT_EQ(calls_of("update-desktop-database").size(), 1u);
}

TEST_F(Installer, UninstallOnlyCancelClosesTheWindow) {
    set_env("ORVANE_UNINSTALL", "1");
    frames = {button(1)};
    int r = plat_home();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(frames_run, 1);
}

TEST_F(Installer, RecordNamingSomethingElseIsNeverRemoved) {
    std::string h = fs::canonical(home).string();
    std::string precious = h + "/thesis.odt";
    testutil::write_text(precious, "years of work");
    // A link named like the copy, pointing at a file that must survive.
    fs::create_directories(h + "/Links");
    std::string link = h + "/Links/orvane.AppImage";
    fs::create_symlink(precious, link);
    struct Case {
        std::string recorded;
    };
    for (const Case& c : {Case{precious}, Case{link}}) {
        SCOPED_TRACE(c.recorded);
        write_record(c.recorded, 0);
        set_env("ORVANE_UNINSTALL", "1");
        int page_after = -1;
        after_frame = [&] { page_after = install_page(); };
        home_run({button(0)});
        EXPECT_EQ(page_after, 12);
        EXPECT_EQ(slurp(precious), "years of work");
        EXPECT_TRUE(fs::exists(record()));

        // Installing elsewhere must not remove it either.
        unset_env("ORVANE_UNINSTALL");
        appimage(root + "/Downloads/x.AppImage");
        home_run({button(0), key(27)});
        // The recorded folder is proposed; the new copy goes there under its own name.
        std::string folder = fs::path(c.recorded).parent_path().string();
        EXPECT_EQ(slurp(precious), "years of work");
        EXPECT_EQ(slurp(record()), folder + "/orvane.AppImage\n1\n");
    }
}

TEST_F(Installer, ExecLineQuotesPathsAsDesktopEntriesRequire) {
    std::string h = fs::canonical(home).string();
    std::string odd = h + "/we\"ird $dir `x` 100% \\";
    fs::create_directories(odd);
    appimage(root + "/Downloads/x.AppImage");
    EXPECT_EQ(home_run({drop(odd), button(0), key(27)}), 0);
    std::string q = "\"" + h + "/we\\\\\"ird \\\\$dir \\\\`x\\\\` 100%% \\\\\\\\/orvane.AppImage\"";
    EXPECT_EQ(slurp(menu_entry()), entry_for(q));
}

TEST_F(Installer, RefusedFoldersShowTheErrorPageAndWriteNothing) {
    std::string h = fs::canonical(home).string();
    std::string newline = h + "/new\nline", control = h + "/esc\x1b[2Jape";
    fs::create_directories(newline);
    fs::create_directories(control);
    // A folder whose path fills the limit: the copy's path would not fit.
    std::string deep = h;
    while (deep.size() < 4085) deep += "/" + std::string(std::min<size_t>(200, 4085 - deep.size() - 1), 'd');
    fs::create_directories(deep);
    std::string locked = h + "/locked";
    fs::create_directories(locked);
    read_only_folder = locked;
    fake("zenity");

    struct Case {
        std::string folder;
        bool dropped;   // a drop holds at most 1023 bytes; longer ones come from the picker
        const char* why;
    };
    std::vector<Case> cases = {{newline, true, "line break"}, {control, false, "control character"}, {deep, false, "too long"}};
    cases.push_back({locked, true, "not writable"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        appimage(root + "/Downloads/x.AppImage");
        int page_after = -1;
        after_frame = [&] { page_after = install_page(); };
        answer("zenity", c.folder + "\n");
        home_run({c.dropped ? drop(c.folder) : click(320 - 74 + 10, 61 + 5), button(0)});
        EXPECT_EQ(page_after, 2);
        EXPECT_FALSE(fs::exists(menu_entry()));
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_EQ(mode_of(c.folder + "/orvane.AppImage"), -1);
    }
    read_only_folder.clear();
}

TEST_F(Installer, FailedCopyRemovesThePartFile) {
    std::string h = fs::canonical(home).string();
    // The copy's name is taken by a folder, so the final rename fails.
    fs::create_directories(h + "/Applications/orvane.AppImage/inside");
    appimage(root + "/Downloads/x.AppImage");
    int page_after = -1;
    after_frame = [&] { page_after = install_page(); };
    home_run({button(0)});
    EXPECT_EQ(page_after, 2);
    EXPECT_FALSE(fs::exists(h + "/Applications/orvane.AppImage.part"));
    EXPECT_FALSE(fs::exists(record()));
}

// A copy cut short (here by a file-size limit, as by a full disk) is never put in place:
// the copy installed before stays as it was, and so does its record.
TEST_F(Installer, CopyCutShortLeavesTheInstalledCopyAsItWas) {
    std::string h = fs::canonical(home).string();
    fs::create_directories(h + "/Apps");
    std::string copy = h + "/Apps/orvane.AppImage";
    testutil::write_text(copy, "old");
    write_record(copy, 0);
    appimage(root + "/Downloads/x.AppImage", std::string(200000, 'n'));
    int page_after = -1;
    after_frame = [&] { page_after = install_page(); };
    rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const rlimit small = {100000, was.rlim_max};
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    home_run({idle(), button(0)});
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(page_after, 2);
    const std::string kept = slurp(copy);
    EXPECT_TRUE(kept == "old") << kept.size() << " bytes";
    EXPECT_FALSE(fs::exists(copy + ".part"));
    EXPECT_EQ(slurp(record()), copy + "\n0\n");
}

TEST_F(Installer, DesktopFolderRules) {
    // xdg-user-dir naming the home folder itself: no shortcut, no gio.
    answer("xdg-user-dir", home + "\n");
    appimage(root + "/Downloads/x.AppImage");
    home_run({button(0), key(27)});
    EXPECT_FALSE(fs::exists(home + "/orvane.desktop"));
    EXPECT_TRUE(calls_of("gio").empty());
    EXPECT_EQ(slurp(record()).back(), '\n');
    EXPECT_NE(slurp(record()).find("\n0\n"), std::string::npos);

    // Without xdg-user-dir the shortcut goes to ~/Desktop.
    fs::remove(bin + "/xdg-user-dir");
    fs::remove(record());
    home_run({button(0), key(27)});
    EXPECT_TRUE(fs::exists(desktop + "/orvane.desktop"));
}

TEST_F(Installer, PickersAndTheirAbsence) {
    char out[4096];
    EXPECT_EQ(plat_pick(false, out, sizeof out), -1);
    // No picker on page 0: the error page tells the player to drop a folder.
    appimage(root + "/Downloads/x.AppImage");
    int page_after = -1;
    after_frame = [&] { page_after = install_page(); };
    home_run({click(320 - 74 + 10, 61 + 5)});
    EXPECT_EQ(page_after, 2);

    fake("kdialog");
    answer("kdialog", "/discs/game.cue\n");
    EXPECT_EQ(plat_pick(false, out, sizeof out), 1);
    EXPECT_STREQ(out, "/discs/game.cue");
    EXPECT_EQ(calls_of("kdialog").back(),
              (std::vector<std::string>{"kdialog", "--title", "Pick your Zelko CD disc", "--getopenfilename", home,
                                        "*.cue *.chd *.iso *.ccd *.CUE *.CHD *.ISO *.CCD|Disc image"}));
    fake("zenity");
    answer_rc("zenity", 1);   // cancelled
    EXPECT_EQ(plat_pick(false, out, sizeof out), 0);
    EXPECT_EQ(calls_of("zenity").back(),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Pick your Zelko CD disc",
                                        "--file-filter=Disc image | *.cue *.chd *.iso *.ccd *.CUE *.CHD *.ISO *.CCD",
                                        "--file-filter=All files | *"}));
    answer_rc("zenity", 0);
    answer("zenity", "/a/rather/long/path.cue\n");
    EXPECT_EQ(plat_pick(false, out, 10), 0);   // would not fit: not cut to another name
}

TEST_F(Installer, DataFolderNeedsAnAbsoluteRoot) {
    // A relative XDG_DATA_HOME falls back to the home folder's.
    set_env("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(plat_home(), 1);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(std::string(cwd), fs::canonical(home).string() + "/.local/share/orvane");

    // A relative HOME is not used at all; with no usable root the program stops.
    set_env("HOME", "relative-home");
    EXPECT_EQ(plat_home(), -1);
    std::string too_long(5000, 'x');
    set_env("XDG_DATA_HOME", "/" + too_long);
    EXPECT_EQ(plat_home(), -1);

    // Without an absolute home no installer is offered, even from an AppImage.
    set_env("XDG_DATA_HOME", share);
    appimage(root + "/Downloads/x.AppImage");
    EXPECT_EQ(plat_home(), 1);
    EXPECT_EQ(frames_run, 0);
}

// A data folder that cannot be made or entered is named with the reason, in the box and on
// the standard error stream, and the program ends with status 1. Run as the program runs,
// in a process of its own, without root's right to write anywhere.
TEST_F(Installer, DataFolderThatCannotBeOpenedSaysWhichAndWhy) {
    const std::string file = root + "/a-file", ro = root + "/read-only";
    testutil::write_text(file, "not a folder");
    fs::create_directories(ro);
    chmod(ro.c_str(), 0555);
    fs::create_directories(root + "/taken");
    testutil::write_text(root + "/taken/orvane", "a file where the data folder should be");
    const std::string folder = "orvane: Can't open the data folder ";
    const struct {
        const char* what;
        const char* home;       // null: unset
        std::string data_home;  // empty: unset
        std::string says;
    } cases[] = {
        {"HOME unset", nullptr, "", "orvane: Can't open the data folder: HOME is not set"},
        {"HOME relative", "relative-home", "", "orvane: Can't open the data folder: HOME (relative-home) is not a full path"},
        {"a file in the path", nullptr, file, folder + file + "/orvane: " + strerror(ENOTDIR) + "."},
        {"a file in its place", nullptr, root + "/taken", folder + root + "/taken/orvane: " + strerror(ENOTDIR) + "."},
        {"read-only parent", nullptr, ro, folder + ro + "/orvane: " + strerror(EACCES) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.home) setenv("HOME", c.home, 1);
            else unsetenv("HOME");
            if (c.data_home.empty()) unsetenv("XDG_DATA_HOME");
            else setenv("XDG_DATA_HOME", c.data_home.c_str(), 1);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
            dup2(out[1], 2);
            const char* argv[] = {"orvane"};
            _exit(main_entry(1, argv));
        }
        close(out[1]);
        std::string err;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    chmod(ro.c_str(), 0755);
}

// With no arguments the program takes the data-folder road; without an installed disc
// and with the wizard window closed, it ends quietly.
TEST_F(Installer, NoArgumentsWithoutAnInstalledDiscEndsQuietly) {
    install_window = [](const char32_t*, int, int, gfx_page_fn) { return -1; };
    const char* argv[] = {"orvane"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = main_entry(1, argv);
    std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(std::string(cwd), fs::canonical(data_dir()).string());
}

TEST(Icon, PicturesHaveTheirSizesAndArt) {
    const uint8_t* px = icon_rgba();
    ASSERT_NE(px, nullptr);
    int opaque = 0, clear = 0;
    for (int i = 0; i < icon_size * icon_size; ++i) {
        if (px[4 * i + 3] == 255) ++opaque;
        if (px[4 * i + 3] == 0) ++clear;
    }
    EXPECT_GT(opaque, icon_size * icon_size / 2);
    EXPECT_GT(clear, 0);   // round, so the corners are transparent
    EXPECT_EQ(px[3], 0);
    size_t len = 0;
    const uint8_t* png = icon_png(&len);
    ASSERT_GT(len, 100u);
    EXPECT_EQ(memcmp(png + 12, "IHDR", 4), 0);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(memcmp(png + len - 8, "IEND", 4), 0);
}

// The real tool window, once, under the test display.
TEST_F(Installer, RealToolWindowClosesOnEscape) {
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    install_window = gfx_window;
    gfx_window_hook = [] { gfx_key = 27; };
    set_env("ORVANE_UNINSTALL", "1");
    EXPECT_EQ(plat_home(), 0);
    gfx_window_hook = nullptr;
}

}  // namespace

// The record kept as a link (into a synced folder, say) stays one and keeps its
// permissions; the copy leaves nothing beside itself.
TEST_F(Installer, RecordKeptAsALinkStaysOne) {
    const std::string h = fs::canonical(home).string(), synced = root + "/synced";
    fs::create_directories(data_dir());
    fs::create_directories(synced);
    testutil::write_text(synced + "/install_path", "");
    ASSERT_EQ(chmod((synced + "/install_path").c_str(), 0600), 0);
    fs::create_symlink(synced + "/install_path", record());
    appimage(root + "/Downloads/x.AppImage", "the program\n");
    home_run({button(0), idle(), key(27)});
    const std::string copy = h + "/Applications/orvane.AppImage";
    EXPECT_EQ(slurp(copy), "the program\n");
    EXPECT_TRUE(fs::is_symlink(record()));
    EXPECT_EQ(slurp(synced + "/install_path"), copy + "\n1\n");
    EXPECT_EQ(mode_of(synced + "/install_path"), 0600);
    EXPECT_EQ(testutil::list_dir(synced), std::vector<std::string>{"install_path"});
    EXPECT_EQ(testutil::list_dir(h + "/Applications"), std::vector<std::string>{"orvane.AppImage"});
}
