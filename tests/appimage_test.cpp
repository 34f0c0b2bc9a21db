// The real AppImage of this build (scripts/appimage) end to end in a temporary home: the
// program through the image's own runtime without FUSE, and the installer, uninstaller
// and updater acting on the image file itself, with the image's own folder as the
// running program's mount. Skipped when the image has not been made.
#include <sys/stat.h>
#include <unistd.h>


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
        EXPECT_EQ(run({"/usr/bin/mksquashfs", root + "/v2", root + "/v2.squashfs", "-noappend", "-all-root", "-quiet",
                       "-no-progress"}),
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
    // The new image was started from the installed path, through its runtime.
    expect_started_as(installed);
}

}  // namespace
