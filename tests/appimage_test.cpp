// The real AppImage of this build (scripts/appimage) end to end in a temporary home: the
// program through the image's own runtime without FUSE, and the installer, uninstaller
// and updater acting on the image file itself, with the image's own folder as the
// running program's mount. Skipped when the image has not been made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

    // An image of this image's runtime before a squashfs of folder dir.
    std::string image_of(const std::string& dir, const std::vector<std::string>& options = {}) {
        std::string offset;
        EXPECT_EQ(run({kImage, "--appimage-offset"}, &offset), 0);
        std::vector<std::string> args{"/usr/bin/mksquashfs", dir, root + "/part.squashfs", "-noappend", "-all-root",
                                      "-comp", "zstd", "-quiet", "-no-progress"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(run(args), 0);
        return slurp(kImage).substr(0, std::stoul(offset)) + slurp(root + "/part.squashfs");
    }
    // Writes an image whose AppRun is the shell script body, as root/name.
    std::string script_app(const std::string& name, const std::string& body) {
        const std::string dir = root + "/" + name + ".d";
        fs::create_directories(dir);
        testutil::write_text(dir + "/AppRun", "#!/bin/sh\n" + body);
        chmod((dir + "/AppRun").c_str(), 0755);
        const std::string image = root + "/" + name + ".AppImage";
        testutil::write_text(image, image_of(dir));
        chmod(image.c_str(), 0755);
        return image;
    }

    // Whether images mount themselves here (FUSE usable); the runtime tests that need it
    // run in the mode without it only when not.
    bool fuse_works() {
        const std::string image = script_app("fuse-probe", "exit 0\n");
        unset_env("APPIMAGE_EXTRACT_AND_RUN");
        std::string out;
        const int status = run_joined({image}, &out);
        set_env("APPIMAGE_EXTRACT_AND_RUN", "1");
        if (status != 0 && out.find("cannot mount the image with FUSE") == std::string::npos) ADD_FAILURE() << out;
        return status == 0;
    }
    // The ways an image runs its program here: extracted, and mounted when FUSE works.
    std::vector<const char*> run_modes() {
        std::vector<const char*> modes{"1"};
        if (fuse_works()) modes.push_back("");
        return modes;
    }

    // Starts args with the error stream joined to the output, which goes to file out.
    static pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    // The wait status of pid, waiting at most ten minutes (then it is killed: a hang).
    static int wait_for(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 60000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            usleep(10 * 1000);
        }
        ADD_FAILURE() << "hung: " << pid;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }
    static bool alive(pid_t pid) { return kill(pid, 0) == 0; }
    // Whether a line has been written to file (a process ID, say).
    static bool written(const std::string& file) {
        const std::string text = slurp(file);
        return !text.empty() && text.back() == '\n';
    }

    // How many folders (and mount points) the runtime has in the temporary folder.
    int runtime_folders() {
        int n = 0;
        for (auto& e : fs::directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            n += name.rfind("appimage_extracted_", 0) == 0 || name.rfind(".mount_orvane", 0) == 0;
        }
        return n;
    }
    // Whether process pid has started a child other than FUSE's mount helper.
    static bool started_program(pid_t pid) {
        const std::string p = std::to_string(pid);
        std::istringstream children(slurp("/proc/" + p + "/task/" + p + "/children"));
        for (std::string child; children >> child;)
            if (slurp("/proc/" + child + "/comm") != "fusermount3\n") return true;
        return false;
    }

    // Folders and mounts the runtime made in the temporary folder and left there; each is
    // taken away so that the sandbox can be removed.
    std::vector<std::string> leftovers() {
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("appimage_extracted_", 0) != 0 && name.rfind(".mount_orvane", 0) != 0) continue;
            left.push_back(name);
            run({"/bin/sh", "-c", "/usr/bin/umount -l \"$0\" 2>/dev/null; /usr/bin/rm -rf \"$0\"", e.path().string()});
        }
        return left;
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

// The program's death by a signal is told with the signal's name; a bad memory access
// adds that the image may be damaged. Ctrl+C and a broken pipe stay quiet, as in a shell.
TEST_F(AppImage, ProgramDeathBySignalIsTold) {
    const std::string image = script_app("dies",
                                         "exec /usr/bin/python3 -c 'import os, resource, signal, sys\n"
                                         "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
                                         "s = int(sys.argv[1])\n"
                                         "if s == 0: sys.exit(3)\n"
                                         "signal.signal(s, signal.SIG_DFL)\n"
                                         "os.kill(os.getpid(), s)' \"$@\"\n");
    const struct {
        int sig;
        int status;
        const char* told;   // the whole error output
    } cases[] = {
        {SIGABRT, 134, "appimage: the program was ended by signal SIGABRT (6)\n"},
        {SIGTERM, 143, "appimage: the program was ended by signal SIGTERM (15)\n"},
        {SIGSEGV, 139, "appimage: the program was ended by signal SIGSEGV (11); the image may be damaged: download it again\n"},
        {SIGBUS, 135, "appimage: the program was ended by signal SIGBUS (7); the image may be damaged: download it again\n"},
        {SIGINT, 130, ""},
        {SIGPIPE, 141, ""},
        {0, 3, ""},
    };
    for (const char* mode : run_modes()) {
        set_env("APPIMAGE_EXTRACT_AND_RUN", mode);
        for (const auto& c : cases) {
            std::string out;
            EXPECT_EQ(run_joined({image, std::to_string(c.sig)}, &out), c.status) << c.sig << " " << mode;
            EXPECT_EQ(out, c.told) << c.sig << " " << mode;
        }
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A damaged image (every block of its program but the first inverted in part): run the
// usual way, the program dies of the pages it cannot get and the runtime says the image
// is damaged; extracting it says which file cannot be read, and why.
TEST_F(AppImage, DamagedImageIsTold) {
    ASSERT_EQ(run_in(root + "/x", {"--appimage-extract", "usr/bin/orvane"}), 0);
    const std::string dir = root + "/damaged.d";
    fs::create_directories(dir);
    fs::copy_file(root + "/x/squashfs-root/usr/bin/orvane", dir + "/AppRun");
    // Without fragments the program's blocks lie one after the other, each a zstd frame.
    std::string bytes = image_of(dir, {"-no-fragments"});
    std::string offset;
    ASSERT_EQ(run({kImage, "--appimage-offset"}, &offset), 0);
    const size_t start = std::stoul(offset);
    // The blocks end where the inode table starts (the superblock's field at byte 64).
    uint64_t tables = 0;
    for (int i = 7; i >= 0; --i) tables = tables << 8 | uint8_t(bytes[start + 64 + size_t(i)]);
    const std::string magic("\x28\xb5\x2f\xfd", 4);
    const size_t first = bytes.find(magic, start);
    ASSERT_LT(first, start + tables);
    int damaged = 0;
    for (size_t at = bytes.find(magic, first + 1); at + 64 <= start + tables; at = bytes.find(magic, at + 64), ++damaged)
        for (size_t i = at; i < at + 64; ++i) bytes[i] = char(~bytes[i]);
    ASSERT_GT(damaged, 4);
    const std::string image = root + "/damaged.AppImage";
    testutil::write_text(image, bytes);
    chmod(image.c_str(), 0755);

    std::string out;
    if (fuse_works()) {
        // The loader meets the unreadable pages first: SIGBUS where a page cannot be read,
        // SIGSEGV where it follows what it could not read.
        unset_env("APPIMAGE_EXTRACT_AND_RUN");
        const int status = run_joined({image, "--version"}, &out);
        const std::string signal = status == 135 ? "SIGBUS (7)" : "SIGSEGV (11)";
        EXPECT_TRUE(status == 135 || status == 139) << status << out;
        EXPECT_EQ(out, "appimage: the program was ended by signal " + signal + "\n" +
                           "appimage: part of " + image + " could not be read; it may be damaged: download it again\n");
    }
    const std::string told = "appimage: cannot extract AppRun: part of the image cannot be read; it may be damaged: "
                             "download it again\n";
    set_env("APPIMAGE_EXTRACT_AND_RUN", "1");
    out.clear();
    EXPECT_EQ(run_joined({image, "--version"}, &out), 1);
    EXPECT_EQ(out, told);
    EXPECT_EQ(chdir(root.c_str()), 0);
    out.clear();
    EXPECT_EQ(run_joined({image, "--appimage-extract"}, &out), 1);
    EXPECT_EQ(out, told);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Extracting into a full file system names the file, the folder and the reason, and
// extract-and-run leaves nothing there. The small file system is mounted in a mount
// namespace of its own.
TEST_F(AppImage, ExtractionIntoAFullFolderSaysWhy) {
    const std::string full = root + "/full";
    fs::create_directories(full);
    if (run({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) GTEST_SKIP() << "no mount namespaces here";
    const std::string in_namespace = "/usr/bin/mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 99; cd \"$0\"; "
                                     "TMPDIR=$0 \"$@\" 2>&1; s=$?; echo left:; /bin/ls -A \"$0\"; exit $s";
    for (const char* option : {"--appimage-extract-and-run", "--appimage-extract"}) {
        std::string out;
        const int status = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", in_namespace, full, kImage, option}, &out);
        if (status == 99) GTEST_SKIP() << "no tmpfs mount here";
        EXPECT_EQ(status, 1) << option << out;
        const std::string into = std::string(option) == "--appimage-extract" ? " into squashfs-root: "
                                                                              : " into " + full + "/appimage_extracted_";
        EXPECT_EQ(out.rfind("appimage: cannot extract ", 0), 0u) << out;
        EXPECT_NE(out.find(into), std::string::npos) << out;
        EXPECT_NE(out.find(": No space left on device\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Orvane 1."), std::string::npos) << out;
        const size_t left = out.find("left:\n");
        ASSERT_NE(left, std::string::npos) << out;
        if (std::string(option) == "--appimage-extract-and-run") {
            EXPECT_EQ(out.substr(left), "left:\n");   // the extracted folder is removed
        }
    }
}

// Ctrl+C (or SIGTERM, SIGHUP) from the moment the runtime has made its folder, before the
// program starts: the runtime removes what it made (unmounting first) and ends by that
// signal, without starting the program. The runtime is held (SIGSTOP) as soon as its
// folder appears, signalled, and let go.
TEST_F(AppImage, InterruptionBeforeTheProgramStartsLeavesNothing) {
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, root.c_str(), IN_CREATE), 0);
    for (const char* mode : run_modes()) {
        set_env("APPIMAGE_EXTRACT_AND_RUN", mode);
        const std::string prefix = *mode ? "appimage_extracted_" : ".mount_orvane";
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            bool caught = false;
            for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
                alignas(inotify_event) char buf[4096];
                const int flags = fcntl(inotify, F_GETFL);
                fcntl(inotify, F_SETFL, flags | O_NONBLOCK);
                while (read(inotify, buf, sizeof buf) > 0) {
                }   // earlier runs' events
                fcntl(inotify, F_SETFL, flags);
                const pid_t pid = spawn({kImage, "--version"}, root + "/out");
                // The folder's creation.
                bool seen = false;
                while (!seen) {
                    pollfd ready{inotify, POLLIN, 0};
                    if (poll(&ready, 1, 100) == 0) {
                        int status = 0;
                        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended without a folder: " << slurp(root + "/out");
                        continue;
                    }
                    const ssize_t n = read(inotify, buf, sizeof buf);
                    ASSERT_GT(n, 0);
                    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
                        const auto* e = reinterpret_cast<inotify_event*>(p);
                        if (e->len && std::string(e->name).rfind(prefix, 0) == 0) seen = true;
                    }
                }
                kill(pid, SIGSTOP);
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
                ASSERT_TRUE(WIFSTOPPED(status)) << status;
                ASSERT_EQ(runtime_folders(), 1);
                // Too late when the program has started (or was being started: the signal
                // then goes to it): let it run out and try again.
                const bool started = started_program(pid);
                kill(pid, sig);
                kill(pid, SIGCONT);
                status = wait_for(pid);
                if (started || !slurp(root + "/out").empty()) {
                    EXPECT_EQ(leftovers(), std::vector<std::string>{});
                    continue;
                }
                caught = true;
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << mode << " " << sig << ": " << status;
                EXPECT_EQ(leftovers(), std::vector<std::string>{}) << mode << " " << sig;
            }
            EXPECT_TRUE(caught) << "never held before the program started: " << mode << " " << sig;
        }
    }
    close(inotify);
}

// A SIGTERM after the runtime has reaped the program, while it cleans up, reaches no other
// process, even one that now has the program's process ID. The program leaves many files
// in its extracted folder, so that removing them takes a while; that process is made
// with the ID through the kernel's last-PID control, which needs root.
TEST_F(AppImage, TermAfterTheProgramEndedReachesNoOtherProcess) {
    const char* last_pid = "/proc/sys/kernel/ns_last_pid";
    if (access(last_pid, W_OK) != 0) GTEST_SKIP() << "cannot choose process IDs here (" << last_pid << ")";
    set_env("MARK", root + "/pid");
    const std::string image = script_app("busy-end", "echo $$ > \"$MARK\"\n"
                                                     "i=0; while [ $i -lt 20000 ]; do : > \"$APPDIR/f$i\"; i=$((i + 1)); done\n");
    bool tried = false;
    for (int attempt = 0; attempt < 10 && !tried; ++attempt) {
        fs::remove(root + "/pid");
        const pid_t pid = spawn({image}, root + "/out");
        ASSERT_TRUE(wait_until([&] { return written(root + "/pid"); }));
        const pid_t program = std::stoi(slurp(root + "/pid"));
        const std::string proc = "/proc/" + std::to_string(program);
        const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (access(proc.c_str(), F_OK) == 0) {   // until reaped
            ASSERT_LT(std::chrono::steady_clock::now(), hang);
        }
        kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (!WIFSTOPPED(status) || runtime_folders() == 0) {   // done cleaning up already
            if (WIFSTOPPED(status)) {
                kill(pid, SIGCONT);
                wait_for(pid);
            }
            continue;
        }
        // Another process with the program's ID.
        pid_t victim = -1;
        for (int i = 0; i < 50 && victim != program; ++i) {
            if (victim > 0) {
                kill(victim, SIGKILL);
                waitpid(victim, nullptr, 0);
            }
            testutil::write_text(last_pid, std::to_string(program - 1));
            victim = fork();
            if (victim == 0) {
                for (;;) pause();
            }
        }
        tried = victim == program;
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        status = wait_for(pid);
        if (tried) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(waitpid(victim, &status, WNOHANG), 0) << "the other process was signalled: " << status;
        }
        if (victim > 0) {   // never kill(-1): a failed fork leaves -1
            kill(victim, SIGKILL);
            waitpid(victim, nullptr, 0);
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    if (!tried) GTEST_SKIP() << "could not catch the runtime cleaning up, or give the program's ID away";
}

// SIGTERM to a running image ends the program, and the runtime removes its folder or
// mount and ends with the program's status; the program does not run on by itself.
TEST_F(AppImage, TermStopsARunningImage) {
    set_env("MARK", root + "/pid");
    const std::string image = script_app("long", "echo $$ > \"$MARK\"\nexec /bin/sleep 600\n");
    for (const char* mode : run_modes()) {
        set_env("APPIMAGE_EXTRACT_AND_RUN", mode);
        fs::remove(root + "/pid");
        const pid_t pid = spawn({image}, root + "/out");
        ASSERT_TRUE(wait_until([&] { return written(root + "/pid"); }));
        const pid_t program = std::stoi(slurp(root + "/pid"));
        kill(pid, SIGTERM);
        const int status = wait_for(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << mode << ": " << status;
        EXPECT_EQ(slurp(root + "/out"), "appimage: the program was ended by signal SIGTERM (15)\n") << mode;
        const bool orphaned = alive(program);
        EXPECT_FALSE(orphaned) << mode;
        if (orphaned) kill(program, SIGKILL);
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << mode;
    }
}

// The runtime's source and the script that builds it ship beside the notices, under a
// licence that allows changing it; the script builds this very runtime again.
TEST_F(AppImage, RuntimeSourceAndItsBuildShipInTheImage) {
    ASSERT_EQ(run_in(root + "/x", {"--appimage-extract", "usr/share/licenses/orvane/runtime"}), 0);
    const std::string dir = root + "/x/squashfs-root/usr/share/licenses/orvane/runtime";
    EXPECT_EQ(slurp(dir + "/runtime.c"), slurp(std::string(ORVANE_SOURCE_DIR) + "/packaging/runtime.c"));
    EXPECT_NE(slurp(dir + "/runtime.c").find("Permission is hereby granted, free of charge"), std::string::npos);
    EXPECT_NE(slurp(dir + "/source").find("MIT"), std::string::npos);
    std::string offset;
    ASSERT_EQ(run({kImage, "--appimage-offset"}, &offset), 0);
    std::string out;
    ASSERT_EQ(run({"/bin/sh", "-c", "PATH=/usr/bin:/bin; cd \"$0\" && ./build-runtime \"$1\" 2>&1", dir, root + "/rebuilt"}, &out),
              0)
        << out;
    EXPECT_EQ(slurp(root + "/rebuilt"), slurp(kImage).substr(0, std::stoul(offset)));
    // Every notice holds its project's own licence text and where its source comes from.
    ASSERT_EQ(run_in(root + "/y", {"--appimage-extract", "usr/share/licenses"}), 0);
    for (auto& e : fs::directory_iterator(root + "/y/squashfs-root/usr/share/licenses/orvane")) {
        const std::vector<std::string> files = testutil::list_dir(e.path().string());
        EXPECT_NE(std::find(files.begin(), files.end(), "source"), files.end()) << e.path();
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) {
            return f != "source" && f != "copyright" && f != "covers";
        })) << e.path();
    }
    EXPECT_NE(slurp(root + "/y/squashfs-root/usr/share/licenses/orvane/zstd/LICENSE").find("For Zstandard software"),
              std::string::npos);
}

}  // namespace
