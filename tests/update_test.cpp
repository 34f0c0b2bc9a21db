// The self-updater's state machine against a fake curl that serves fixture replies, with
// releases signed by a key the test makes. Also built on its own under ThreadSanitizer.
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "app.h"
#include "datalock.h"
#include "hle.h"
#include "install.h"
#include "platform.h"
#include "release_service.h"
#include "ui.h"
#include "update.h"

using namespace sandbox;

namespace {

const std::string kCommit(40, 'a'), kOther(40, 'b');

bool spawn_fails(update_thread_fn) { return false; }

struct Updater : Env, ReleaseService {
    void SetUp() override {
        Env::SetUp();
        start_service(*this);
        fs::create_directories(data_dir());
        ASSERT_EQ(chdir(data_dir().c_str()), 0);
        fake("xdg-open");
        update_spawn = default_spawn();
        ASSERT_TRUE(update_configure(kApi.c_str(), kFiles.c_str(), key_hex.c_str(), kCommit.c_str()));
        update_reset();
    }
    void TearDown() override {
        wait_idle();
        update_spawn = default_spawn();
        update_reset();
        Env::TearDown();
    }
    static update_spawn_fn default_spawn() {
        static update_spawn_fn original = update_spawn;
        return original;
    }
    void serve_signed_release(const std::string& body) { ReleaseService::serve_signed_release(body, kOther); }

    // Waits until no worker is busy; returns the state.
    int wait_idle() {
        wait_until([] { return update_state() != 1 && update_state() != 4; });
        return update_state();
    }
    int checked() {
        update_start_check();
        return wait_idle();
    }
    int curl_calls() { return int(calls_of("curl").size()); }

    // An AppImage the program runs from (trusted as in a real mount).
    std::string image_dir, image;
    void run_from_appimage(const std::string& folder) {
        image_dir = folder;
        fs::create_directories(image_dir);
        image = image_dir + "/orvane.AppImage";
        testutil::write_text(image, "old version");
        chmod(image.c_str(), 0755);
        mount_appimage(image);
    }
    // A temporary file of the updater: its own scratch files, or a download in the making.
    static bool temporary(const fs::path& p) {
        const std::string name = p.filename().string();
        return name.rfind(".orvane", 0) == 0 || (name.size() > 4 && name.substr(name.size() - 4) == ".tmp");
    }
    bool leftovers() {
        for (auto& e : fs::directory_iterator(image_dir))
            if (temporary(e.path())) return true;
        for (auto& e : fs::directory_iterator(data_dir()))
            if (temporary(e.path())) return true;
        return false;
    }
};

TEST_F(Updater, BuildsWithoutKeyOrAddressesNeverCheck) {
    struct Case {
        const char *api, *files, *key, *commit;
    };
    std::string short_key = key_hex.substr(2);
    const Case cases[] = {
        {"", "", "", kCommit.c_str()},
        {kApi.c_str(), kFiles.c_str(), "", kCommit.c_str()},
        {kApi.c_str(), kFiles.c_str(), short_key.c_str(), kCommit.c_str()},
        {"http://api.test", kFiles.c_str(), key_hex.c_str(), kCommit.c_str()},
        {kApi.c_str(), "ftp://files.test", key_hex.c_str(), kCommit.c_str()},
        {kApi.c_str(), kFiles.c_str(), key_hex.c_str(), "abc"},   // no 40-digit build id
    };
    serve_release("v2.0", kOther);
    for (const Case& c : cases) {
        update_configure(c.api, c.files, c.key, c.commit);
        update_reset();
        EXPECT_EQ(checked(), 0);
        EXPECT_EQ(update_label(), nullptr);
    }
    EXPECT_EQ(curl_calls(), 0);
}

TEST_F(Updater, CheckComparesTheTagsCommitWithTheBuild) {
    serve_release("v2.0", kCommit);
    EXPECT_EQ(checked(), 2);
    EXPECT_STREQ(update_label(), "Up to date");
    EXPECT_FALSE(update_ready());
    auto c = calls_of("curl");
    ASSERT_EQ(c.size(), 2u);
    const std::vector<std::string> head = {"curl", "-q", "--fail", "--silent", "--location", "--proto", "=https",
                                           "--proto-redir", "=https", "--connect-timeout", "10", "--max-time", "300",
                                           "--max-filesize"};
    EXPECT_EQ(std::vector<std::string>(c[0].begin(), c[0].begin() + 14), head);
    EXPECT_EQ(c[0].back(), kApi + "/repos/tevrin/orvane/releases/latest");
    EXPECT_EQ(c[1].back(), kApi + "/repos/tevrin/orvane/git/ref/tags/v2.0");
    EXPECT_TRUE(std::find(c[0].begin(), c[0].end(), "-k") == c[0].end());
    EXPECT_TRUE(std::find(c[0].begin(), c[0].end(), "--insecure") == c[0].end());

    update_reset();
    serve_release("v2.0", kOther);
    EXPECT_EQ(checked(), 3);
    EXPECT_STREQ(update_label(), "Update");
    EXPECT_TRUE(update_ready());
}

TEST_F(Updater, AnnotatedTagIsFollowedToItsCommit) {
    std::string tag_obj(40, 'c');
    serve(kApi + "/repos/tevrin/orvane/releases/latest", "{\"tag_name\":\"v3\"}");
    serve(kApi + "/repos/tevrin/orvane/git/ref/tags/v3", "{\"object\":{\"sha\":\"" + tag_obj + "\",\"type\":\"tag\"}}");
    // The tag object's own "sha" comes first; the commit is inside "object".
    serve(kApi + "/repos/tevrin/orvane/git/tags/" + tag_obj,
          "{\"sha\":\"" + tag_obj + "\",\"tag\":\"v3\",\"object\":{\"sha\":\"" + kCommit + "\",\"type\":\"commit\"}}");
    EXPECT_EQ(checked(), 2);
}

// Each tag is served in full, its reference naming a newer commit: only the check of the
// tag itself stands between it and an offered update, and nothing is asked with it.
TEST_F(Updater, BadTagsAreRefusedBeforeAnyRequestUsesThem) {
    const char* const tags[] = {"v1/../x", "v 1", "-rm", "", ".v1", "v1?x=1", "v1%2F", "v1;id", "v1\t"};
    for (const char* t : tags) {
        SCOPED_TRACE(t);
        update_reset();
        serve_release(t, kOther);
        const int before = curl_calls();
        EXPECT_EQ(checked(), 0);
        EXPECT_EQ(update_label(), nullptr);
        EXPECT_EQ(curl_calls(), before + 1);   // the latest release only
    }
    // The same service with a good tag offers the update.
    update_reset();
    serve_release("v2.0_rc-1", kOther);
    EXPECT_EQ(checked(), 3);
}

TEST_F(Updater, BadRepliesFailQuietlyAndBackOff) {
    const std::vector<std::string> latest = {
        "{\"tag_name\":\"v1/../x\"}", "{\"tag_name\":\"v 1\"}", "{\"tag_name\":\"-rm\"}", "{\"tag_name\":\"\"}",
        "{\"tag_name\":\"" + std::string(32, 'v') + "\"}", "{\"tag_name\":\"v\\\"1\"}", "{}", "not json",
    };
    for (const auto& body : latest) {
        SCOPED_TRACE(body);
        update_reset();
        serve(kApi + "/repos/tevrin/orvane/releases/latest", body);
        EXPECT_EQ(checked(), 0);
        EXPECT_EQ(update_label(), nullptr);
    }
    // A commit id that is not 40 characters long.
    update_reset();
    serve_release("v2.0", "abc123");
    EXPECT_EQ(checked(), 0);
    // Offline: no reply at all. The next call within the back-off starts nothing.
    update_reset();
    fs::remove_all(web);
    EXPECT_EQ(checked(), 0);
    int before = curl_calls();
    for (int i = 0; i < 50; ++i) update_start_check();
    EXPECT_EQ(wait_idle(), 0);
    EXPECT_EQ(curl_calls(), before);
}

TEST_F(Updater, ThreadsThatFailToStartNeverLeaveABusyState) {
    serve_release("v2.0", kOther);
    update_spawn = spawn_fails;
    update_start_check();
    EXPECT_EQ(update_state(), 0);
    update_spawn = default_spawn();
    update_reset();
    EXPECT_EQ(checked(), 3);
    run_from_appimage(root + "/apps");
    update_spawn = spawn_fails;
    update_download();
    EXPECT_EQ(update_state(), 6);
    EXPECT_STREQ(update_label(), "Update failed");
}

TEST_F(Updater, SignedReleaseIsAppliedAfterSettingsAreSaved) {
    run_from_appimage(root + "/apps");
    // The new version proves it ran, and what it found when it started.
    std::string body = "#!/bin/sh\ncd \"" + data_dir() + "\"\n[ -f orvane.ini ] && echo settings-there > \"" + root +
                       "/started\" || echo no-settings > \"" + root + "/started\"\n";
    serve_signed_release(body);
    ASSERT_EQ(checked(), 3);
    update_download();
    ASSERT_EQ(wait_idle(), 5);
    EXPECT_STREQ(update_label(), "Downloading...");
    EXPECT_TRUE(update_apply());
    EXPECT_EQ(update_state(), 7);
    EXPECT_STREQ(update_label(), "Restarting...");
    EXPECT_EQ(slurp(image), body);
    EXPECT_EQ(mode_of(image), 0755);
    EXPECT_FALSE(leftovers());
    // The program ends; the new version starts after the quit's save point.
    EXPECT_EQ(app_end(false), 0);
    // The file appears before the new version has written its line into it.
    wait_until([&] { return !slurp(root + "/started").empty(); });
    EXPECT_EQ(slurp(root + "/started"), "settings-there\n");
    EXPECT_FALSE(update_apply());   // once only
    EXPECT_FALSE(update_restart());
}

// Applying an update goes through the quit's save point: the new version starts only once
// the settings and the game's saves are written, finds them, and waits for the old copy to
// let go of the data folder; when they cannot be written it is not started, and the box
// says why.
TEST_F(Updater, NewVersionStartsOnlyOnceTheSavesAreWritten) {
    run_from_appimage(root + "/apps");
    const std::string body = "#!/bin/sh\nPATH=/usr/bin:/bin\ncd \"" + data_dir() + "\"\ncat backup_ram.bin > \"" + root +
                             "/found\"\necho \"$" + DATALOCK_AFTER_UPDATE + "\" > \"" + root + "/started\"\n";
    static std::string asked;
    plat_ask_hook = [](const char* message, int) {
        asked += message;
        return 1;   // Quit
    };
    const struct {
        const char* what;
        bool writable;
    } cases[] = {{"the saves cannot be written", false}, {"the saves are written", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        update_reset();
        fs::remove_all(web);
        fs::create_directories(web);
        fs::remove(root + "/started");
        fs::remove_all("backup_ram.bin");
        serve_signed_release(body);
        bram_load("backup_ram.bin");   // none yet: a fresh one
        bram_touch();                  // the game saved since
        if (!c.writable) fs::create_directories("backup_ram.bin");
        ASSERT_EQ(checked(), 3);
        update_download();
        ASSERT_EQ(wait_idle(), 5);
        asked.clear();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(update_apply());
        // Nothing starts before the program ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(slurp(root + "/started").empty()) << "started before the saves were written";
        const int status = app_end(true);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.writable) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(asked, "");
            ASSERT_TRUE(wait_until([&] { return !slurp(root + "/started").empty(); }));
            EXPECT_EQ(slurp(root + "/started"), "1\n");
            EXPECT_EQ(slurp(root + "/found"), slurp("backup_ram.bin"));
            EXPECT_FALSE(slurp(root + "/found").empty());
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(asked.find("backup_ram.bin"), std::string::npos) << asked;
            EXPECT_NE(asked.find(strerror(EISDIR)), std::string::npos) << asked;
            EXPECT_NE(asked.find("new version"), std::string::npos) << asked;
            EXPECT_NE(err.find("new version was not started"), std::string::npos) << err;
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_TRUE(slurp(root + "/started").empty()) << "the new version started without the saves";
        }
    }
    fs::remove_all("backup_ram.bin");
    bram_load("backup_ram.bin");
    plat_ask_hook = nullptr;
}

TEST_F(Updater, UntrustedFilesAreRefusedAndRemoved) {
    std::string body = "new version", evil = "new versioN";
    unsigned char pk2[crypto_sign_PUBLICKEYBYTES], sk2[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk2, sk2);
    std::string good_hex;
    {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), sk);
        good_hex = "  " + hex(sig, sizeof sig) + "\n";
    }
    unsigned char wrong_digest[32] = {1}, evil_digest[32];
    crypto_hash_sha256(evil_digest, reinterpret_cast<const unsigned char*>(evil.data()), evil.size());
    auto assets = [](const unsigned char* digest) {
        return ",\"assets\":[{\"name\":\"" + kAssetName + "\",\"digest\":\"sha256:" + hex(digest, 32) + "\"}]";
    };
    struct Case {
        const char* why;
        std::string file, sig, extra;   // extra: more of the latest-release reply
        int want;
    };
    const Case cases[] = {
        {"tampered", evil, sign(body, sk), "", 6},
        {"wrong key", body, sign(body, sk2), "", 6},
        {"unsigned", body, "", "", 6},
        {"short signature", body, sign(body, sk).substr(1), "", 6},
        {"checksum differs", body, sign(body, sk), assets(wrong_digest), 6},
        // The service's checksum never stands in for the signature.
        {"tampered, checksum matches", evil, sign(body, sk), assets(evil_digest), 6},
        {"signature as hex text", body, good_hex, "", 5},
    };
    run_from_appimage(root + "/apps");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        update_reset();
        fs::remove_all(web);
        fs::create_directories(web);
        serve_release("v2.0", kOther, c.extra);
        serve(kFiles + kFilePath, c.file);
        if (!c.sig.empty()) serve(kFiles + kFilePath + ".sig", c.sig);
        ASSERT_EQ(checked(), 3);
        update_download();
        EXPECT_EQ(wait_idle(), c.want);
        if (c.want == 6) {
            EXPECT_STREQ(update_label(), "Update failed");
            EXPECT_FALSE(update_apply());
            EXPECT_FALSE(leftovers());
            EXPECT_EQ(slurp(image), "old version");
        }
    }
    // A matching checksum with a good signature passes.
    unsigned char h[32];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    update_reset();
    serve_release("v2.0", kOther, assets(h));
    serve(kFiles + kFilePath + ".sig", sign(body, sk));
    ASSERT_EQ(checked(), 3);
    update_download();
    EXPECT_EQ(wait_idle(), 5);
}

// A file changed after it was verified, before it replaces the program, is refused: the
// file is checked once more on its way in.
TEST_F(Updater, FileChangedBetweenDownloadAndReplacementIsRefused) {
    run_from_appimage(root + "/apps");
    serve_signed_release("new version");
    ASSERT_EQ(checked(), 3);
    update_download();
    ASSERT_EQ(wait_idle(), 5);
    std::string downloaded;
    for (auto& e : fs::directory_iterator(image_dir))
        if (temporary(e.path())) downloaded = e.path().string();
    ASSERT_FALSE(downloaded.empty());
    {
        std::fstream f(downloaded, std::ios::in | std::ios::out | std::ios::binary);   // the same file, its bytes changed
        f.seekp(0);
        f << "N";
    }
    ASSERT_EQ(slurp(downloaded), "New version");
    EXPECT_FALSE(update_apply());
    EXPECT_EQ(update_state(), 6);
    EXPECT_STREQ(update_label(), "Update failed");
    EXPECT_EQ(slurp(image), "old version");
    EXPECT_FALSE(leftovers());
}

// The release holds an image per processor, each signed: the build takes its own, never
// the other one, whose program this machine could not run.
TEST_F(Updater, EachBuildFetchesTheImageOfItsOwnProcessor) {
    run_from_appimage(root + "/apps");
    const std::string mine = "#!/bin/sh\n# this processor's program\n", other = "#!/bin/sh\n# the other processor's\n";
    serve_signed_release(mine);
    const std::string other_path = "/tevrin/orvane/releases/download/v2.0/" + kOtherAssetName;
    serve(kFiles + other_path, other);
    serve(kFiles + other_path + ".sig", sign(other, sk));
    ASSERT_EQ(checked(), 3);
    update_download();
    ASSERT_EQ(wait_idle(), 5);
    EXPECT_TRUE(update_apply());
    EXPECT_EQ(slurp(image), mine);
    auto c = calls_of("curl");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[2].back(), kFiles + kFilePath);
    EXPECT_EQ(c[3].back(), kFiles + kFilePath + ".sig");
#if defined(__x86_64__)
    EXPECT_EQ(kAssetName, "orvane-linux-x86_64.AppImage");
#elif defined(__aarch64__)
    EXPECT_EQ(kAssetName, "orvane-linux-aarch64.AppImage");
#endif
}

TEST_F(Updater, PlainBuildDownloadsNothingAndOpensTheReleasePage) {
    serve_release("v2.0", kOther);
    ASSERT_EQ(checked(), 3);
    int before = curl_calls();
    update_download();
    EXPECT_EQ(wait_idle(), 5);
    EXPECT_EQ(curl_calls(), before);
    EXPECT_TRUE(update_apply());
    EXPECT_TRUE(calls_of("xdg-open").empty()) << "opened before the program ended";
    EXPECT_TRUE(update_restart());
    wait_until([&] { return !calls_of("xdg-open").empty(); });
    auto x = calls_of("xdg-open");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0], (std::vector<std::string>{"xdg-open", kFiles + "/tevrin/orvane/releases/tag/v2.0"}));
}

// A finished download is applied (and the program ended) only from the start menu:
// never from the pause menu, with a game running behind it.
TEST_F(Updater, UpdateIsAppliedOnlyFromTheStartMenu) {
    serve_release("v2.0", kOther);
    ASSERT_EQ(checked(), 3);
    update_download();
    ASSERT_EQ(wait_idle(), 5);
    static const ui_test_io io{[](int) { return 0; }, [] { return 0u; }, [] { return 0; }, [] { return -1; },
                               [] { return 100.0; }, 0, 0};
    ui_test_set_io(&io);
    ui_init();
    for (int i = 0; i < 3; ++i) EXPECT_NE(ui_frame(1), 3);
    EXPECT_EQ(update_state(), 5);
    EXPECT_TRUE(calls_of("xdg-open").empty());
    EXPECT_EQ(ui_frame(0), 3);
    EXPECT_EQ(update_state(), 7);
    ui_test_set_io(nullptr);
}

TEST_F(Updater, FailedReplacementKeepsTheProgramRunning) {
    run_from_appimage(root + "/apps");
    std::string body = "new version";
    serve_signed_release(body);
    ASSERT_EQ(checked(), 3);
    update_download();
    ASSERT_EQ(wait_idle(), 5);
    // The AppImage's name is now taken by a folder: the rename fails.
    fs::remove(image);
    fs::create_directories(image + "/x");
    EXPECT_FALSE(update_apply());
    EXPECT_EQ(update_state(), 6);
    EXPECT_FALSE(leftovers());
}

// An AppImage deep in folders is updated like any other: its temporary file's path is
// never cut to another one, and never too long to be held.
TEST_F(Updater, DeepFoldersAreUpdatedLikeAnyOther) {
    std::string deep = root + "/";
    while (deep.size() < 1030) deep += std::string(100, 'p') + "/";
    run_from_appimage(deep + "apps");
    std::string body = "new version";
    serve_signed_release(body);
    ASSERT_EQ(checked(), 3);
    update_download();
    EXPECT_EQ(wait_idle(), 5);
    EXPECT_TRUE(update_apply());
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(slurp(image), body);
}

}  // namespace
