// The real AppImage of this build (scripts/appimage) end to end in a temporary home: the
// program through the image's own runtime without FUSE, and the installer, uninstaller
// and updater acting on the image file itself, with the image's own folder as the
// running program's mount. Skipped when the image has not been made.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include "app.h"
#include "install_fixture.h"
#include "platform.h"
#include "release_service.h"
#include "update.h"

using namespace sandbox;

namespace {

const std::string kImage = ORVANE_APPIMAGE;
const std::string kCommit(40, 'a'), kNewer(40, 'b');

struct AppImage : Sandbox, ReleaseService {
    std::string extracted;   // the image's folder, as its runtime would mount it

    void SetUp() override {
        if (access(kImage.c_str(), X_OK) != 0) GTEST_SKIP() << kImage << " not made (scripts/appimage)";
        Sandbox::SetUp();
        plat_no_boxes = 1;
        for (const char* p : {"xdg-user-dir", "update-desktop-database", "gio"}) fake(p);
        fs::create_directories(home + "/Desktop");
        answer("xdg-user-dir", home + "/Desktop\n");
        // No FUSE needed: every start of an image extracts it and removes it afterwards.
        set_env("APPIMAGE_EXTRACT_AND_RUN", "1");
        set_env("TMPDIR", root);
        // The image must find its libraries by itself, not through the test runner's path.
        unset_env("LD_LIBRARY_PATH");
        start_service(*this);
    }
    void TearDown() override {
        if (IsSkipped()) return;
        update_reset();
        Sandbox::TearDown();
    }

    // Runs an image (or any program) with arguments; its exit status and standard output.
    static int run(const std::vector<std::string>& args, std::string* out = nullptr) { return testutil::run(args, out); }
    // The same with the error stream joined to the output.
    static int run_joined(std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), {"/bin/sh", "-c", "\"$@\" 2>&1", "sh"});
        return testutil::run(args, out);
    }
    // Runs the image with arguments in folder dir (made when missing).
    int run_in(const std::string& dir, const std::vector<std::string>& args) {
        fs::create_directories(dir);
        EXPECT_EQ(chdir(dir.c_str()), 0);
        std::vector<std::string> full{kImage};
        full.insert(full.end(), args.begin(), args.end());
        const int status = run(full);
        EXPECT_EQ(chdir(root.c_str()), 0);
        return status;
    }

    // Makes the running test program look as if it were started from image: APPIMAGE
    // names it and APPDIR is its own folder, extracted by its runtime.
    void start_from(const std::string& image) {
        if (extracted.empty()) {
            char cwd[4096];
            ASSERT_TRUE(getcwd(cwd, sizeof cwd));
            ASSERT_EQ(chdir(root.c_str()), 0);
            ASSERT_EQ(run({kImage, "--appimage-extract"}), 0);
            ASSERT_EQ(chdir(cwd), 0);
            extracted = root + "/squashfs-root";
        }
        static std::string exe;
        exe = extracted + "/usr/bin/orvane";
        ASSERT_TRUE(fs::exists(exe));
        install_exe_override = exe.c_str();
        set_env("APPIMAGE", image);
        set_env("APPDIR", extracted);
    }
    // An image of this image's runtime before a folder whose AppRun writes what the
    // runtime told it (APPIMAGE, then APPDIR, one per line) to the file marker().
    std::string script_image() {
        std::string offset;
        EXPECT_EQ(run({kImage, "--appimage-offset"}, &offset), 0);
        const std::string runtime = slurp(kImage).substr(0, std::stoul(offset));
        fs::create_directories(root + "/v2");
        testutil::write_text(root + "/v2/AppRun",
                             "#!/bin/sh\nprintf '%s\\n%s\\n' \"$APPIMAGE\" \"$APPDIR\" > \"" + marker() + "\"\n");
        chmod((root + "/v2/AppRun").c_str(), 0755);
        EXPECT_EQ(run({"/usr/bin/mksquashfs", root + "/v2", root + "/v2.squashfs", "-noappend", "-all-root", "-comp",
                       "zstd", "-quiet", "-no-progress"}),
                  0);
        return runtime + slurp(root + "/v2.squashfs");
    }
    std::string marker() { return root + "/started-as"; }
    // Whether the marker names image as the AppImage and a folder the runtime extracted.
    void expect_started_as(const std::string& image) {
        wait_until([&] { return !slurp(marker()).empty(); });
        const std::string m = slurp(marker());
        EXPECT_EQ(m.substr(0, m.find('\n') + 1), image + "\n");
        EXPECT_EQ(m.find(root + "/appimage_extracted_", image.size() + 1), image.size() + 1) << m;
    }

    // Nothing left behind by the runtime in the temporary folder.
    bool runtime_leftovers() {
        for (auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().rfind("appimage_extracted_", 0) == 0) return true;
        return false;
    }
};

TEST_F(AppImage, ProgramRunsThroughTheImageWithoutFuse) {
    std::string plain, via_env, via_switch;
    ASSERT_EQ(run({ORVANE_PATH, "--version"}, &plain), 0);
    EXPECT_EQ(run({kImage, "--version"}, &via_env), 0);
    unset_env("APPIMAGE_EXTRACT_AND_RUN");
    EXPECT_EQ(run({kImage, "--appimage-extract-and-run", "--version"}, &via_switch), 0);
    EXPECT_EQ(via_env, plain);
    EXPECT_EQ(via_switch, plain);
    EXPECT_FALSE(runtime_leftovers());
    // The runtime names the image and its folder, whatever the caller's environment said.
    const std::string image = root + "/tool.AppImage";
    testutil::write_text(image, script_image());
    chmod(image.c_str(), 0755);
    set_env("APPIMAGE", "/elsewhere/x.AppImage");
    set_env("APPDIR", "/elsewhere");
    set_env("APPIMAGE_EXTRACT_AND_RUN", "1");
    EXPECT_EQ(run({image}), 0);
    expect_started_as(fs::canonical(image).string());
    fs::remove(marker());

    // The libraries Debian 12 lacks come from the image, none from the build's dependency
    // folder: SDL3 through the program's run path, FFmpeg's through the movie loader.
    set_env("LD_DEBUG", "libs");
    set_env("LD_DEBUG_OUTPUT", root + "/ld");
    std::string movie;
    EXPECT_EQ(run({kImage, "--movie-check"}, &movie), 0);
    unset_env("LD_DEBUG");
    unset_env("LD_DEBUG_OUTPUT");
    EXPECT_EQ(movie, "ffmpeg ok\n");
    std::string loaded;
    for (auto& e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind("ld.", 0) == 0) loaded += slurp(e.path().string());
    EXPECT_EQ(loaded.find(ORVANE_FFMPEG_LIBDIR), std::string::npos);
    EXPECT_NE(loaded.find("calling init: " + root + "/appimage_extracted_"), std::string::npos);
    for (const char* lib : {"libSDL3.so.0", "libavutil.so.59", "libswresample.so.5", "libavcodec.so.61",
                            "libavformat.so.61", "libsodium.so.23"})
        EXPECT_NE(loaded.find("/usr/bin/../lib/" + std::string(lib) + "\n"), std::string::npos) << lib;

    // A headless run of a busy test disc: the same hash log as the plain build's.
    testutil::mkdisc({"--out", root + "/busy", "--format", "cue2352", "--ip", testutil::guest("state_ip"), "--sp",
                      testutil::guest("state_sp"), "--audio", "gen:300"});
    const std::string disc = root + "/busy.cue";
    ASSERT_EQ(run({ORVANE_PATH, "--frames", "90", "--hashlog", root + "/plain.txt", disc}), 0);
    ASSERT_EQ(run({kImage, "--appimage-extract-and-run", "--frames", "90", "--hashlog", root + "/image.txt", disc}), 0);
    const std::string want = slurp(root + "/plain.txt");
    EXPECT_GT(want.size(), 90u * 8);
    EXPECT_EQ(slurp(root + "/image.txt"), want);
    EXPECT_FALSE(runtime_leftovers());
}

// The runtime's own options are answered by the runtime, whether the image would mount
// itself or extract itself, and never reach the program as unknown options.
TEST_F(AppImage, RuntimeAnswersItsOwnOptions) {
    const std::string size = std::to_string(fs::file_size(kImage));
    const struct {
        const char* option;
        int status;
        const char* out;   // expected in the output (error stream joined)
    } cases[] = {
        {"--appimage-help", 0, "--appimage-extract [PATTERN]"},
        {"--appimage-version", 0, "AppImage runtime "},
        {"--appimage-offset", 0, "\n"},
        {"--appimage-no-such-thing", 2, "unknown runtime option --appimage-no-such-thing"},
    };
    for (const char* extract_and_run : {"1", ""}) {
        set_env("APPIMAGE_EXTRACT_AND_RUN", extract_and_run);
        for (const auto& c : cases) {
            std::string out;
            EXPECT_EQ(run_joined({kImage, c.option}, &out), c.status) << c.option << out;
            EXPECT_NE(out.find(c.out), std::string::npos) << c.option << ": " << out;
            EXPECT_EQ(out.find("orvane: "), std::string::npos) << c.option << ": " << out;
        }
    }
    // The offset is where the squashfs image starts.
    std::string offset;
    ASSERT_EQ(run({kImage, "--appimage-offset"}, &offset), 0);
    EXPECT_EQ(slurp(kImage).substr(std::stoul(offset), 4), "hsqs");
    EXPECT_FALSE(runtime_leftovers());
}

// --appimage-mount prints the mount point and keeps the image there until it is told to
// stop, and unmounts when nobody reads the mount point. Without FUSE on this machine it
// fails as a mount without FUSE does.
TEST_F(AppImage, MountOptionKeepsTheImageMountedUntilStopped) {
    unset_env("APPIMAGE_EXTRACT_AND_RUN");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(kImage.c_str(), kImage.c_str(), "--appimage-mount", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;   // the first line, or the end
    int status = 0;
    if (line.empty()) {
        close(out[0]);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        GTEST_SKIP() << "no FUSE here: the mount failed as it should";
    }
    EXPECT_EQ(line.rfind(root + "/.mount_orvane", 0), 0u) << line;
    EXPECT_TRUE(fs::is_regular_file(line + "/usr/bin/orvane")) << line;
    EXPECT_TRUE(fs::exists(line + "/usr/share/licenses/orvane/ffmpeg/COPYING.LGPLv2.1"));
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(line)) << line;   // unmounted and removed

    // A reader gone before the mount point is printed: the runtime fails and unmounts,
    // instead of dying of the broken pipe with the image left mounted.
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    const pid_t lone = fork();
    ASSERT_GE(lone, 0);
    if (lone == 0) {
        signal(SIGPIPE, SIG_DFL);   // as a shell starts it
        dup2(out[1], 1);
        close(out[1]);
        execl(kImage.c_str(), kImage.c_str(), "--appimage-mount", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    ASSERT_EQ(waitpid(lone, &status, 0), lone);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    for (auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".mount_orvane", 0) != 0) continue;
        ADD_FAILURE() << "left behind: " << e.path();
        // Taken away so that the sandbox can be removed.
        run({"/bin/sh", "-c", "/usr/bin/fusermount3 -uz \"$0\" 2>/dev/null || /usr/bin/umount -l \"$0\"; /usr/bin/rmdir \"$0\"", e.path().string()});
    }
}

// --appimage-extract PATTERN takes the paths that match the shell pattern ('*' stops at
// '/', a matching folder brings everything below it), with the folders above them.
TEST_F(AppImage, ExtractTakesOnlyWhatMatchesThePattern) {
    const struct {
        const char* pattern;
        std::vector<std::string> present, absent;   // below squashfs-root
    } cases[] = {
        {"*.desktop", {"orvane.desktop"}, {"usr", "AppRun", "orvane.png"}},
        {"usr/share/licenses", {"usr/share/licenses/orvane/fuse3/LGPL-2.1", "usr/share/licenses/orvane/sdl3/source"},
         {"usr/bin", "usr/lib", "usr/share/applications", "orvane.desktop"}},
        {"usr/lib/libSDL3*", {"usr/lib/libSDL3.so.0"}, {"usr/lib/libsodium.so.23", "usr/bin"}},
        {"nothing-matches", {}, {"usr", "AppRun"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string dir = root + "/x" + std::to_string(i++);
        EXPECT_EQ(run_in(dir, {"--appimage-extract", c.pattern}), 0) << c.pattern;
        EXPECT_TRUE(fs::is_directory(dir + "/squashfs-root")) << c.pattern;
        for (const std::string& p : c.present) EXPECT_TRUE(fs::exists(dir + "/squashfs-root/" + p)) << c.pattern << " " << p;
        for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(dir + "/squashfs-root/" + p)) << c.pattern << " " << p;
    }
    // Without a pattern, everything, the licence notices included.
    EXPECT_EQ(run_in(root + "/all", {"--appimage-extract"}), 0);
    for (const char* p : {"AppRun", "orvane.desktop", "usr/bin/orvane", "usr/lib/libSDL3.so.0",
                          "usr/share/licenses/orvane/libchdr/LICENSE.txt", "usr/share/licenses/orvane/archivo/Archivo-OFL.txt"})
        EXPECT_TRUE(fs::exists(root + "/all/squashfs-root/" + std::string(p))) << p;
    EXPECT_FALSE(fs::exists(root + "/all/squashfs-root/usr/share/licenses/orvane/sdl3/covers"));
}

// Links already in ./squashfs-root are replaced, never written through: a link where the
// image has a folder, or where it has a file, leaves what it points at untouched, and a
// squashfs-root that is itself a link is refused.
TEST_F(AppImage, ExtractNeverFollowsLinksInTheTarget) {
    const std::string dir = root + "/t", victim = dir + "/victim";
    fs::create_directories(victim);
    fs::create_directories(dir + "/squashfs-root");
    fs::create_symlink("../victim", dir + "/squashfs-root/usr");
    fs::create_symlink("../victim/entry", dir + "/squashfs-root/orvane.desktop");
    EXPECT_EQ(run_in(dir, {"--appimage-extract"}), 0);
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_FALSE(fs::is_symlink(dir + "/squashfs-root/usr"));
    EXPECT_TRUE(fs::is_regular_file(dir + "/squashfs-root/usr/bin/orvane"));
    EXPECT_FALSE(fs::is_symlink(dir + "/squashfs-root/orvane.desktop"));
    EXPECT_EQ(slurp(dir + "/squashfs-root/orvane.desktop").rfind("[Desktop Entry]", 0), 0u);
    // A second extraction over the first replaces its files and links in place.
    EXPECT_EQ(run_in(dir, {"--appimage-extract"}), 0);
    EXPECT_TRUE(fs::is_symlink(dir + "/squashfs-root/AppRun"));

    const std::string linked = root + "/l";
    fs::create_directories(linked + "/victim");
    fs::create_symlink("victim", linked + "/squashfs-root");
    EXPECT_NE(run_in(linked, {"--appimage-extract"}), 0);
    EXPECT_TRUE(fs::is_empty(linked + "/victim"));
}

// Extract-and-run from a TMPDIR on a noexec mount cannot start the program: the runtime
// says so and names TMPDIR. The mount is made in a mount namespace of its own.
TEST_F(AppImage, ExtractAndRunNamesANoexecTmpdir) {
    const std::string tmp = root + "/noexec";
    fs::create_directories(tmp);
    if (run({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) GTEST_SKIP() << "no mount namespaces here";
    // Runs the image with TMPDIR on the noexec mount, then lists what is left there.
    const std::string in_namespace = "/usr/bin/mount -t tmpfs -o noexec tmpfs \"$0\" || exit 99; "
                                     "TMPDIR=$0 \"$@\" 2>&1; s=$?; echo left:; /bin/ls -A \"$0\"; exit $s";
    std::string out;
    const int status =
        run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", in_namespace, tmp, kImage, "--appimage-extract-and-run", "--version"},
            &out);
    if (status == 99) GTEST_SKIP() << "no tmpfs mount here";
    EXPECT_EQ(status, 126) << out;
    EXPECT_NE(out.find("Set TMPDIR to a folder where programs may run"), std::string::npos) << out;
    EXPECT_NE(out.find(tmp + ": that file system is mounted noexec"), std::string::npos) << out;
    EXPECT_EQ(out.find("Orvane 1.1"), std::string::npos) << out;
    const size_t left = out.find("left:\n");
    ASSERT_NE(left, std::string::npos) << out;
    EXPECT_EQ(out.substr(left), "left:\n");   // the extracted folder is removed
}

TEST_F(AppImage, InstallerCopiesTheImageAndUninstallerRemovesIt) {
    const std::string download = root + "/Downloads/orvane-linux.AppImage";
    fs::create_directories(root + "/Downloads");
    fs::copy_file(kImage, download);
    start_from(download);

    // Install into the data folder (dropped on the page as the target folder).
    fs::create_directories(data_dir());
    const std::string data = fs::canonical(data_dir()).string();
    frames = {drop(data), button(0), idle(), key(27)};
    EXPECT_EQ(plat_home(), 0);
    const std::string copy = data + "/orvane.AppImage";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(slurp(copy), slurp(kImage));
    EXPECT_EQ(mode_of(copy), 0755);
    const std::string entry = slurp(share + "/applications/orvane.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + copy + "\"\n"), std::string::npos) << entry;
    EXPECT_EQ(slurp(data + "/install_path"), copy + "\n1\n");
    // The installed copy is a working image.
    std::string version;
    EXPECT_EQ(run({copy, "--version"}, &version), 0);
    EXPECT_EQ(version.rfind("Orvane ", 0), 0u) << version;

    set_env("ORVANE_UNINSTALL", "1");
    frames = {button(0), key(27)};
    EXPECT_EQ(plat_home(), 0);
    for (const std::string& p : {copy, share + "/applications/orvane.desktop", data + "/install_path",
                                 share + "/icons/hicolor/256x256/apps/orvane.png"})
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(download));
}

TEST_F(AppImage, UpdaterReplacesTheInstalledImageWithANewerSignedOne) {
    // Installed as the installer leaves it, and running from there.
    fs::create_directories(home + "/Applications");
    const std::string installed = fs::weakly_canonical(home + "/Applications").string() + "/orvane.AppImage";
    fs::copy_file(kImage, installed);
    chmod(installed.c_str(), 0755);
    start_from(installed);
    ASSERT_EQ(chdir(root.c_str()), 0);

    // The newer release: a small image whose AppRun tells how it was started.
    const std::string newer = script_image();
    serve_signed_release(newer, kNewer);

    ASSERT_TRUE(update_configure(kApi.c_str(), kFiles.c_str(), key_hex.c_str(), kCommit.c_str()));
    update_reset();
    auto settle = [] {
        wait_until([] { return update_state() != 1 && update_state() != 4; });
        return update_state();
    };
    update_start_check();
    ASSERT_EQ(settle(), 3);
    update_download();
    ASSERT_EQ(settle(), 5);
    EXPECT_EQ(slurp(installed), slurp(kImage));   // nothing replaced before applying
    EXPECT_TRUE(update_apply());
    EXPECT_EQ(slurp(installed), newer);
    EXPECT_EQ(mode_of(installed), 0755);
    // The program ends; after its save point the new image is started from the installed
    // path, through its runtime.
    EXPECT_EQ(app_end(false), 0);
    expect_started_as(installed);
}

}  // namespace
