// The player's files at the hot keys and at quit: every failure said with the system's
// reason, once per cause; a quit that cannot write offers to try again, and one that leaves
// files unwritten ends with status 1.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "config.h"
#include "files.h"
#include "hle.h"
#include "platform.h"
#include "test_util.h"
#include "ui.h"
#include "zcd.h"

namespace {

namespace fs = std::filesystem;

struct SavesSaid : testing::Test {
    std::string old_dir, dir;
    uint8_t boxes = 0;
    void SetUp() override {
        char buf[4096];
        old_dir = getcwd(buf, sizeof buf) ? buf : ".";
        dir = testutil::scratch_dir();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        boxes = plat_no_boxes;
        plat_no_boxes = 1;
        app_set_slot(0);
        zcd_init();
        testing::internal::CaptureStderr();
        cfg_defaults(&cfg);
        cfg_load("orvane.ini");   // none: later saves of this name are not refused
        bram_load("backup_ram.bin");
        bram_touch();
        app_bram_save_point(false);   // written: failures said before are forgotten
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        plat_ask_hook = nullptr;
        plat_no_boxes = boxes;
        app_set_slot(0);
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
    }
    // What the program said: the standard error stream, then the on-screen message.
    static std::string said(const std::function<void()>& f) {
        osd_message("%s", "");
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr() + osd_current();
    }
    // The same, in a process of its own without root's right to write anywhere (a folder's
    // permissions hold only for other users).
    static std::string said_unprivileged(const std::function<void()>& f) {
        int out[2];
        if (pipe(out) != 0) return "pipe failed";
        const pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 ? setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0
                               : chmod(".", 0555) != 0)
                _exit(97);
            dup2(out[1], 2);
            osd_message("%s", "");
            f();
            fputs(osd_current(), stderr);
            fflush(stderr);
            _exit(0);
        }
        close(out[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        close(out[0]);
        waitpid(pid, nullptr, 0);
        chmod(".", 0755);
        return text;
    }
};

// F2 that fails says why, on the screen and the standard error stream; F12 in a folder it
// cannot write in says that, not that some file is missing.
TEST_F(SavesSaid, HotKeyFailuresSayTheSystemsReason) {
    const std::string reason_ro = strerror(EACCES);
    const struct {
        const char* what;
        std::function<void()> cause;
        bool unprivileged;
        void (*key)();
        std::vector<std::string> says;
    } cases[] = {
        {"state, disk full", [] { fs::create_directory("saves"); }, false,
         [] {
             testutil::FileSizeLimit full(0);
             app_key_save_state();
         },
         // (the standard error stream is captured into a file, which cannot grow either)
         {"Couldn't save state 0: " + std::string(strerror(EFBIG))}},
        {"state, a FIFO in the slot", [] { fs::create_directory("saves"); mkfifo("saves/slot0.state", 0600); }, false,
         app_key_save_state,
         {"Couldn't save state 0: not a regular file", "orvane: couldn't write saves/slot0.state (not a regular file)"}},
        {"state, a file where the folder goes", [] { testutil::write_text("saves", "x"); }, false, app_key_save_state,
         {"Couldn't save state 0: " + std::string(strerror(ENOTDIR))}},
        {"state, read-only folder", [] {}, true, app_key_save_state,
         {"Couldn't save state 0: " + reason_ro, "orvane: couldn't write saves/slot0.state (" + reason_ro + ")"}},
        {"screenshot, read-only folder", [] {}, true, app_key_screenshot,
         {"Couldn't save screenshot: " + reason_ro, "orvane: couldn't write a screenshot into screenshots/ (" + reason_ro + ")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("saves");
        fs::remove_all("screenshots");
        c.cause();
        const std::string text = c.unprivileged ? said_unprivileged(c.key) : said(c.key);
        for (const std::string& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << text;
    }
    fs::remove_all("saves");
}

// A game that saves every second into a folder where the file cannot be written hears of it
// once per cause, not once a second over every other message; a write that succeeds starts
// afresh.
TEST_F(SavesSaid, BackupRamFailureIsSaidOncePerCause) {
    const struct {
        const char* what;
        void (*cause)();
        const char* says;   // null: nothing
    } steps[] = {
        {"a folder in its place", [] { fs::remove("backup_ram.bin"); fs::create_directory("backup_ram.bin"); }, "is a directory"},
        {"the game saves again", [] {}, nullptr},
        {"and again", [] {}, nullptr},
        {"a FIFO in its place", [] { fs::remove("backup_ram.bin"); mkfifo("backup_ram.bin", 0600); }, "not a regular file"},
        {"the game saves again", [] {}, nullptr},
        {"written", [] { fs::remove("backup_ram.bin"); }, nullptr},
        {"a folder again", [] { fs::remove("backup_ram.bin"); fs::create_directory("backup_ram.bin"); }, "is a directory"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.cause();
        bram_touch();
        const std::string text = said([] { app_bram_save_point(true); });
        if (!s.says) {
            EXPECT_EQ(text, "");
            continue;
        }
        std::string want = s.says;
        if (want == "is a directory") want = strerror(EISDIR);
        EXPECT_NE(text.find("orvane: couldn't write backup_ram.bin (" + want + ")"), std::string::npos) << text;
        EXPECT_NE(text.find("Couldn't write backup_ram.bin: " + want), std::string::npos) << text;
    }
    fs::remove_all("backup_ram.bin");
}

// Quitting with files that cannot be written: the box names them with the reason and offers
// to try again or to quit; trying again after the player freed the way writes them, and a
// quit that leaves them unwritten ends with status 1. The game's window is gone before the
// box is shown.
TEST_F(SavesSaid, QuitOffersToTryAgainAndEndsWithStatusOneWhenFilesAreLeft) {
    struct Case {
        const char* what;
        bool blocked;                // the saves cannot be written at first
        std::vector<int> answers;    // 0 try again, 1 quit
        bool freed_on_first_ask;     // the player makes room while the box is shown
        int status;
    };
    const Case cases[] = {
        {"nothing in the way", false, {}, false, 0},
        {"quit at once", true, {1}, false, 1},
        {"try again after freeing the way", true, {0}, true, 0},
        {"try again in vain, then quit", true, {0, 1}, false, 1},
    };
    static const Case* now;
    static size_t asks;
    static int windows_at_ask;
    static std::string text;
    const bool window = getenv("DISPLAY") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now = &c;
        asks = 0;
        windows_at_ask = -1;
        text.clear();
        fs::remove_all("backup_ram.bin");
        bram_touch();
        if (c.blocked) fs::create_directory("backup_ram.bin");
        plat_ask_hook = [](const char* message, int nchoices) {
            text = message;
            EXPECT_EQ(nchoices, 2);
            int n = 0;
            SDL_Window** list = SDL_GetWindows(&n);
            SDL_free(list);
            windows_at_ask = n;
            const size_t i = asks++;
            if (i == 0 && now->freed_on_first_ask) fs::remove_all("backup_ram.bin");
            return i < now->answers.size() ? now->answers[i] : 1;
        };
        if (window) {
            ASSERT_TRUE(plat_open());
        }
        std::string err;
        int status = -1;
        err = said([&] { status = app_end(true); });
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(asks, c.answers.size());
        const bool written = fs::is_regular_file("backup_ram.bin");
        EXPECT_EQ(written, c.status == 0);
        if (c.blocked) {
            EXPECT_NE(text.find("backup_ram.bin"), std::string::npos) << text;
            EXPECT_NE(text.find(strerror(EISDIR)), std::string::npos) << text;
            EXPECT_NE(text.find(dir), std::string::npos) << text;
            EXPECT_NE(text.find("try again"), std::string::npos) << text;
            if (window) {
                EXPECT_EQ(windows_at_ask, 0) << "the game's window is still up behind the box";
            }
        }
        plat_close();
    }
    fs::remove_all("backup_ram.bin");
}

}  // namespace
