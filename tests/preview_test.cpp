// Menu previews: the cache file's layout, every rejection of a damaged cache, and the
// preview thread building the previews from a homebrew disc while the main thread polls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "app_preview.h"
#include "test_util.h"
#include "ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kScene1 = 1648144, kSceneRecord = 1648140;
constexpr size_t kPvW = 4, kPvwW = 4 + 286724, kPvwExl = 4 + 286728, kIntroW = 3296284;

void put32(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)((uint32_t)v >> (8 * i));
}

void fill_patterns() {
    app_previews_alloc();
    for (int s = 0; s < 2; s++) {
        pv_w[s] = s ? 320 : 256;
        pvw_w[s] = s ? 448 : 0;
        pvw_exl[s] = s ? 64 : 0;
        for (int i = 0; i < PV_W * PV_H; i++) pv[s][i] = 0xFF000000u | (uint32_t)(i * 7 + s);
        for (int i = 0; i < PV_WIDE_W * PV_H; i++) pvw[s][i] = 0x80000000u | (uint32_t)(i * 3 + s);
        for (int i = 0; i < 2 * PV_CLIP_FRAMES; i++) pvclip[s][i] = (int16_t)(i * 13 - s);
    }
    pv_intro_w = 288;
    for (int i = 0; i < PV_W * PV_H; i++) pv_intro[i] = 0xFF00FF00u ^ (uint32_t)i;
}

TEST(PreviewCache, WritesTheLayoutAndReadsItBack) {
    const std::string path = testutil::scratch_dir() + "/cache.bin";
    fill_patterns();
    ASSERT_TRUE(pv_cache_write(path.c_str()));
    const Bytes b = testutil::read_file(path);
    ASSERT_EQ(b.size(), (size_t)PV_CACHE_SIZE);
    EXPECT_EQ(memcmp(b.data(), "OVP3", 4), 0);
    EXPECT_EQ(b[kPvW], 0);   // 256, least significant byte first
    EXPECT_EQ(b[kPvW + 1], 1);
    EXPECT_EQ(b[kScene1 + kPvwW - 4 + 1], 0x01);   // 448 = 0x1C0
    EXPECT_EQ(b[kScene1 + kPvwW - 4], 0xC0);
    EXPECT_EQ(b[kIntroW], 288 & 0xFF);
    // The first pixel's bytes B, G, R, A; the first sample of scene 1.
    EXPECT_EQ(b[kPvW + 4], pv[0][0] & 0xFF);
    EXPECT_EQ(b[kPvW + 7], 0xFF);
    const size_t sample1 = kScene1 - 4 + 688140 + 4;
    EXPECT_EQ((int16_t)(b[sample1] | b[sample1 + 1] << 8), pvclip[1][0]);
    EXPECT_EQ(kScene1 + kSceneRecord, kIntroW);

    // Read back into cleared buffers.
    std::vector<argb_pixel> want(pvw[1], pvw[1] + PV_WIDE_W * PV_H);
    std::vector<int16_t> want_clip(pvclip[0], pvclip[0] + 2 * PV_CLIP_FRAMES);
    fill_patterns();
    pv_w[0] = pvw_w[1] = pv_intro_w = 0;
    std::fill(pvw[1], pvw[1] + PV_WIDE_W * PV_H, 0u);
    std::fill(pvclip[0], pvclip[0] + 2 * PV_CLIP_FRAMES, int16_t(0));
    ASSERT_TRUE(pv_cache_read(path.c_str()));
    EXPECT_EQ(pv_w[0], 256);
    EXPECT_EQ(pvw_w[1], 448);
    EXPECT_EQ(pvw_exl[1], 64);
    EXPECT_EQ(pv_intro_w, 288);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), pvw[1]));
    EXPECT_TRUE(std::equal(want_clip.begin(), want_clip.end(), pvclip[0]));
}

TEST(PreviewCache, RejectsEveryDamagedCacheAndKeepsNothingOfIt) {
    const std::string dir = testutil::scratch_dir();
    const std::string good = dir + "/good.bin", bad = dir + "/bad.bin";
    fill_patterns();
    ASSERT_TRUE(pv_cache_write(good.c_str()));
    const Bytes ok = testutil::read_file(good);

    struct damage {
        const char* what;
        size_t at;        // field offset, or SIZE_MAX for a size change
        int32_t value;
    } cases[] = {
        {"wrong magic", 0, 0x34505641},            // "AVP4"
        {"pv_w 0", kPvW, 0},
        {"pv_w 321", kPvW, 321},
        {"pv_w negative", kScene1 + kPvW - 4, -1},
        {"pvw_w 449", kPvwW, 449},
        {"pvw_w negative", kScene1 + kPvwW - 4, -448},
        {"pvw_w narrower than 4:3", kPvwW, 300},
        {"pvw_exl negative", kPvwExl, -1},
        {"pvw_exl past the wide picture", kScene1 + kPvwExl - 4, 129},
        {"opening width 0", kIntroW, 0},
        {"opening width 321", kIntroW, 321},
    };
    for (const damage& d : cases) {
        Bytes b = ok;
        if (d.at == 0) memcpy(b.data(), &d.value, 4);
        else put32(b, d.at, d.value);
        testutil::write_file(bad, b);
        fill_patterns();
        EXPECT_FALSE(pv_cache_read(bad.c_str())) << d.what;
        EXPECT_EQ(pv_w[0], 0) << d.what;
        EXPECT_EQ(pv_intro_w, 0) << d.what;
        EXPECT_EQ(pv[0][5], 0u) << d.what;
    }
    for (long size : {0L, 3L, PV_CACHE_SIZE - 1, PV_CACHE_SIZE + 1}) {
        Bytes b = ok;
        b.resize((size_t)size, 0);
        testutil::write_file(bad, b);
        EXPECT_FALSE(pv_cache_read(bad.c_str())) << size;
    }
    EXPECT_FALSE(pv_cache_read((dir + "/missing.bin").c_str()));
    EXPECT_TRUE(pv_cache_read(good.c_str()));
    EXPECT_FALSE(pv_cache_write((dir + "/no/such/folder/cache.bin").c_str()));
    // A FIFO in the cache's place is neither waited on nor replaced.
    const std::string fifo = dir + "/fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(pv_cache_read(fifo.c_str()));
    EXPECT_FALSE(pv_cache_write(fifo.c_str()));
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The whole start-up road: no cache, so the thread plays the disc while the main thread
// polls the flag, then the cache it wrote is accepted on the next start.
TEST(PreviewThread, BuildsThePreviewsAndTheCache) {
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/pv", "--format", "iso", "--ip", testutil::guest("sound_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    char old_cwd[PATH_MAX];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string disc = dir + "/pv.iso";

    app_previews_alloc();
    pv_set_disc(disc.c_str());
    preview_ready.store(0);
    // The main thread polls until the run has ended, however long it takes: the thread
    // ends by itself, with the previews or without.
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        pv_thread(nullptr);
        ended.store(true, std::memory_order_release);
    });
    while (!preview_ready.load(std::memory_order_acquire) && !ended.load(std::memory_order_acquire)) {
        app_previews_poll();
        usleep(1000);
    }
    app_previews_poll();
    worker.join();
    ASSERT_EQ(preview_ready.load(), 1);

    EXPECT_EQ(testutil::read_file(PV_CACHE_FILE).size(), (size_t)PV_CACHE_SIZE);
    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(pv_w[s], 320) << s;
        EXPECT_EQ(pvw_w[s], 0) << s;   // the homebrew program has no wide picture
        // The PSG tone reaches both samples, to their last frame.
        int loud = 0;
        for (int i = PV_CLIP_FRAMES - 1000; i < PV_CLIP_FRAMES; i++) loud += pvclip[s][2 * i] != 0;
        EXPECT_GT(loud, 500) << s;
    }
    EXPECT_EQ(pv_intro_w, 320);
    EXPECT_TRUE(pv_cache_read(PV_CACHE_FILE));
    EXPECT_EQ(chdir(old_cwd), 0);
}

// The preview run is the first to find that a disc does not start: the menu shows why at
// once instead of warming up for ever.
TEST(PreviewThread, ADiscThatDoesNotStartIsShownInTheMenu) {
    const std::string missing = testutil::scratch_dir() + "/gone.cue";
    const argb_pixel* const none[2] = {nullptr, nullptr};
    const int32_t zero[2] = {0, 0};
    ui_set_preview_frames(none, zero, nullptr, 0);   // no pictures from an earlier run
    app_previews_alloc();
    pv_set_disc(missing.c_str());
    std::thread worker(pv_thread, nullptr);
    worker.join();
    app_previews_poll();
    static const ui_test_io io{[](int) { return 0; }, [] { return 0u; }, [] { return 0; }, [] { return -1; },
                               [] { return 100.0; }, 640, 400};
    const std::string saved_prefix = uitest_prefix;
    uitest_prefix = "preview-test";   // no update check
    ui_test_set_io(&io);
    ui_init();
    ui_frame(0);
    ui_test_set_io(nullptr);
    uitest_prefix = saved_prefix;
    EXPECT_STREQ(ui_debug_note(), "This disc doesn't start.");
    EXPECT_NE(std::string(ui_debug_help()).find("gone.cue"), std::string::npos) << ui_debug_help();
    ui_set_start_error(nullptr);
}

// With the previews from the cache the disc is tried at start-up all the same.
TEST(PreviewThread, ADiscThatDoesNotStartIsReportedAlsoWithACache) {
    const std::string dir = testutil::scratch_dir();
    char old_cwd[PATH_MAX];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    fill_patterns();
    ASSERT_TRUE(pv_cache_write(PV_CACHE_FILE));
    ui_set_start_error(nullptr);
    const std::string missing = dir + "/gone.cue";
    app_previews_start(missing.c_str());
    EXPECT_FALSE(app_previews_running());   // no preview run: the cache was good
    app_previews_poll();
    static const ui_test_io io{[](int) { return 0; }, [] { return 0u; }, [] { return 0; }, [] { return -1; },
                               [] { return 100.0; }, 640, 400};
    const std::string saved_prefix = uitest_prefix;
    uitest_prefix = "preview-test";
    ui_test_set_io(&io);
    ui_init();
    ui_frame(0);
    ui_test_set_io(nullptr);
    uitest_prefix = saved_prefix;
    EXPECT_NE(std::string(ui_debug_help()).find("gone.cue"), std::string::npos) << ui_debug_help();
    app_previews_join_all();
    ui_set_start_error(nullptr);
    EXPECT_EQ(chdir(old_cwd), 0);
}

}  // namespace
