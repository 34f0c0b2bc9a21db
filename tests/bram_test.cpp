// Backup RAM: the guest's calls (trap 0xA103) and the "backup_ram.bin" file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "hle.h"
#include "m68k.h"
#include "platform.h"
#include "read_failure.h"
#include "test_util.h"
#include "ui.h"
#include "zcd.h"

namespace {

constexpr uint32_t NAME = 0x10000;   // guest buffers in PRG-RAM
constexpr uint32_t DATA = 0x11000;
constexpr uint32_t OUT = 0x14000;

class Bram : public ::testing::Test {
protected:
    m68k_cpu cpu{};

    void SetUp() override {
        zcd_init();
        cpu = m68k_cpu{};
        call(6);   // format: an empty list
    }

    // Runs function fn; returns the carry flag.
    bool call(uint32_t fn) {
        cpu.d[0] = (cpu.d[0] & 0xFFFF0000u) | fn;
        cpu.ir = 0xA103;
        hle_sub_trap(&cpu);
        return cpu.sr & 1;
    }
    void put(uint32_t a, const void* p, size_t n) { memcpy(zcd.prg_ram + a, p, n); }
    void descriptor(const char* name, uint8_t protect, uint16_t blocks) {
        put(NAME, name, 11);
        uint8_t rest[3] = {protect, uint8_t(blocks >> 8), uint8_t(blocks)};
        put(NAME + 11, rest, 3);
        cpu.a[0] = NAME;
        cpu.a[1] = DATA;
    }
    bool write(const char* name, uint16_t blocks, uint8_t protect = 0, uint8_t fill = 0x5A) {
        memset(zcd.prg_ram + DATA, fill, 8000);
        descriptor(name, protect, blocks);
        return call(4);
    }
    bool read(const char* name) {
        put(NAME, name, 11);
        cpu.a[0] = NAME;
        cpu.a[1] = OUT;
        return call(3);
    }
};

TEST_F(Bram, InitialiseAndStatus) {
    cpu.d[0] = 0xABCD0000;
    cpu.d[1] = 0x12345678;
    cpu.a[1] = OUT;
    zcd.prg_ram[OUT + 12] = 0xEE;
    EXPECT_FALSE(call(0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zcd.prg_ram + OUT), 12), "RAM_CARTRIDG");
    EXPECT_EQ(zcd.prg_ram[OUT + 12], 0xEE) << "no terminator";
    EXPECT_EQ(cpu.d[0], 0xABCD007Du);
    EXPECT_EQ(cpu.d[1], 0x12340000u);
    ASSERT_FALSE(write("SAVE_A_____", 10));
    EXPECT_FALSE(call(1));
    EXPECT_EQ(cpu.d[0] & 0xFFFF, 115u);
    EXPECT_EQ(cpu.d[1] & 0xFFFF, 1u);
}

TEST_F(Bram, CapacityRules) {
    EXPECT_FALSE(write("BIG________", 125));
    EXPECT_TRUE(write("ONE________", 1)) << "no room left";
    EXPECT_FALSE(write("EMPTY______", 0));
    EXPECT_TRUE(write("HUGE_______", 126));
    call(6);
    EXPECT_FALSE(write("FILE_______", 100));
    EXPECT_FALSE(write("FILE_______", 125)) << "a rewrite may use its own blocks";
    call(6);
    char name[12];
    for (int i = 0; i < 32; i++) {
        snprintf(name, sizeof name, "F%010d", i);
        ASSERT_FALSE(write(name, 0));
    }
    EXPECT_TRUE(write("F_THIRTY_3_", 0)) << "at most 32 files";
}

TEST_F(Bram, ReadSearchDeleteAndMissingFiles) {
    ASSERT_FALSE(write("FIRST______", 2, 0, 0x11));
    ASSERT_FALSE(write("SECOND_____", 3, 0, 0x22));
    ASSERT_FALSE(read("SECOND_____"));
    EXPECT_EQ(zcd.prg_ram[OUT], 0x22);
    EXPECT_EQ(zcd.prg_ram[OUT + 3 * 64 - 1], 0x22);
    EXPECT_EQ(zcd.prg_ram[OUT + 3 * 64], 0x00);
    EXPECT_EQ(cpu.d[0] & 0xFFFF, 3u);

    cpu.d[0] = 0x11110000;
    cpu.d[1] = 0x22222222;
    put(NAME, "first______", 11);   // names are compared as raw bytes
    EXPECT_TRUE(call(2));
    EXPECT_TRUE(call(3));
    EXPECT_TRUE(call(5));
    EXPECT_EQ(cpu.d[0], 0x11110005u) << "failed calls leave D0 (but its function number) and D1 alone";
    EXPECT_EQ(cpu.d[1], 0x22222222u);

    put(NAME, "FIRST______", 11);
    EXPECT_FALSE(call(5));
    EXPECT_FALSE(call(1));
    EXPECT_EQ(cpu.d[1] & 0xFFFF, 1u);
    EXPECT_FALSE(read("SECOND_____")) << "later files move down";
}

TEST_F(Bram, ProtectedFilesHoldHalfTheirBlocks) {
    ASSERT_FALSE(write("LOCKED_____", 10, 1, 0x33));
    memset(zcd.prg_ram + OUT, 0, 1024);
    ASSERT_FALSE(read("LOCKED_____"));
    EXPECT_EQ(zcd.prg_ram[OUT + 319], 0x33);
    EXPECT_EQ(zcd.prg_ram[OUT + 320], 0x00);
    EXPECT_EQ(cpu.d[1] & 0xFF, 1u);
    int size = 0;
    ASSERT_NE(bram_file(reinterpret_cast<const uint8_t*>("LOCKED_____"), &size), nullptr);
    EXPECT_EQ(size, 320);

    std::string path = testutil::scratch_dir() + "/backup_ram.bin";
    ASSERT_TRUE(bram_save(path.c_str()));
    EXPECT_EQ(testutil::read_file(path).size(), 12u + 14u + 640u);
}

TEST_F(Bram, VerifyComparesBlocksAndData) {
    ASSERT_FALSE(write("CHECK______", 2, 0, 0x44));
    descriptor("CHECK______", 0, 2);
    EXPECT_FALSE(call(8));
    zcd.prg_ram[DATA + 127] = 0x45;
    EXPECT_TRUE(call(8));
    zcd.prg_ram[DATA + 127] = 0x44;
    descriptor("CHECK______", 0, 1);
    EXPECT_TRUE(call(8)) << "block count differs even though the data matches";
    descriptor("MISSING____", 0, 2);
    EXPECT_TRUE(call(8));
}

TEST_F(Bram, Directory) {
    ASSERT_FALSE(write("AAAAAAAAAAA", 1));
    ASSERT_FALSE(write("BBBBBBBBBBB", 2, 1));
    ASSERT_FALSE(write("CCCCCCCCCCC", 3));
    struct Case {
        uint32_t d1;
        bool carry;
        int written;
    } cases[] = {
        {0x00000010, false, 3}, {0x00000002, true, 2}, {0x00010001, true, 1},
        {0x00030005, false, 0}, {0x00000000, true, 0},
    };
    for (const Case& c : cases) {
        memset(zcd.prg_ram + OUT, 0xEE, 64);
        cpu.a[0] = OUT;
        cpu.d[1] = c.d1;
        EXPECT_EQ(call(7), c.carry) << std::hex << c.d1;
        int written = 0;
        while (written < 4 && zcd.prg_ram[OUT + 14 * written] != 0xEE) written++;
        EXPECT_EQ(written, c.written) << std::hex << c.d1;
    }
    cpu.a[0] = OUT;
    cpu.d[1] = 0x00010001;
    call(7);
    const uint8_t want[14] = {'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 1, 0, 2};
    EXPECT_EQ(memcmp(zcd.prg_ram + OUT, want, 14), 0);
}

TEST_F(Bram, UnknownFunction) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(call(9));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "orvane: BURAM function 9\n");
}

// Writes a file whole, also an empty one.
void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

std::vector<uint8_t> file_image(int32_t count, const std::vector<std::pair<std::string, uint16_t>>& files) {
    std::vector<uint8_t> out = {'O', 'V', 'B', 'R', 'A', 'M', '0', '1'};
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(uint32_t(count) >> (8 * i)));
    for (const auto& [name, blocks] : files) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        out.push_back(uint8_t(blocks));
        out.push_back(uint8_t(blocks >> 8));
        out.insert(out.end(), size_t(blocks) * 64, uint8_t(blocks));
    }
    return out;
}

TEST_F(Bram, LoadAcceptsCompleteRecordsOnly) {
    std::string path = testutil::scratch_dir() + "/backup_ram.bin";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool ok;
        int files;
    } cases[] = {
        {"two files", file_image(2, {{"AAAAAAAAAAA", 1}, {"BBBBBBBBBBB", 2}}), true, 2},
        {"count 33", file_image(33, {}), false, 0},
        {"negative count", file_image(-1, {}), false, 0},
        {"wrong magic", {'O', 'V', 'B', 'R', 'A', 'M', '0', '2', 0, 0, 0, 0}, false, 0},
        {"empty", {}, false, 0},
        {"cut in the third record",
         [] {
             auto v = file_image(3, {{"AAAAAAAAAAA", 1}, {"BBBBBBBBBBB", 2}, {"CCCCCCCCCCC", 3}});
             v.resize(v.size() - 10);
             return v;
         }(),
         true, 2},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(write("OLD________", 1));
        write_bytes(path, c.image);
        EXPECT_EQ(bram_load(path.c_str()), c.ok) << c.what;
        EXPECT_FALSE(call(1));
        EXPECT_EQ(int(cpu.d[1] & 0xFFFF), c.files) << c.what;
    }
    EXPECT_FALSE(bram_load((path + ".missing").c_str()));
    EXPECT_FALSE(call(1));
    EXPECT_EQ(cpu.d[1] & 0xFFFF, 0u);
}

// A file whose reading fails part way (after its first bytes were read) is not loaded as
// if it ended there: the load fails with the read's reason, as --bram reports it.
TEST_F(Bram, ReadFailingPartWayFailsTheLoad) {
    const std::string path = testutil::scratch_dir() + "/backup_ram.bin";
    const auto image = file_image(3, {{"AAAAAAAAAAA", 40}, {"BBBBBBBBBBB", 50}, {"CCCCCCCCCCC", 60}});
    const off_t second = 8 + 4 + 14 + 40 * 64, third = second + 14 + 50 * 64;
    const struct {
        const char* what;
        off_t from;
    } cases[] = {
        {"the file count", 8},
        {"the second record's name", second},
        {"the second record's data", second + 14},
        {"the last record's data", third + 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, image);
        testutil::ReadFailure failing(path, c.from);
        errno = 0;
        EXPECT_FALSE(bram_load(path.c_str()));
        EXPECT_EQ(errno, EIO) << strerror(errno);
        ASSERT_EQ(failing.failures(), 1) << "the read was never made to fail";
    }
    // The same file read whole loads all three.
    ASSERT_TRUE(bram_load(path.c_str()));
    EXPECT_FALSE(call(1));
    EXPECT_EQ(cpu.d[1] & 0xFFFF, 3u);
}

TEST_F(Bram, SaveRoundTripsThroughATemporaryFile) {
    std::string dir = testutil::scratch_dir(), path = dir + "/backup_ram.bin";
    ASSERT_FALSE(write("KEEP_ME____", 5, 0, 0x66));
    ASSERT_TRUE(bram_dirty());
    ASSERT_TRUE(bram_save(path.c_str()));
    EXPECT_FALSE(bram_dirty());
    EXPECT_EQ(testutil::list_dir(dir), std::vector<std::string>{"backup_ram.bin"}) << "no temporary left";
    call(6);
    ASSERT_TRUE(bram_load(path.c_str()));
    ASSERT_FALSE(read("KEEP_ME____"));
    EXPECT_EQ(zcd.prg_ram[OUT + 5 * 64 - 1], 0x66);
    bram_touch();
    EXPECT_TRUE(bram_dirty());
}

TEST_F(Bram, FailedSaveKeepsTheOldFileAndStaysDirty) {
    std::string dir = testutil::scratch_dir();
    std::string path = dir + "/missing_folder/backup_ram.bin";
    ASSERT_FALSE(write("X__________", 1));
    EXPECT_FALSE(bram_save(path.c_str()));
    EXPECT_TRUE(bram_dirty());
    // An over-long path is refused, never cut to some other file's name.
    std::string longpath = dir + "/" + std::string(1100, 'b');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bram_save(longpath.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("orvane: "), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Bram, DamagedFileIsMovedAsideBeforeASave) {
    std::string dir = testutil::scratch_dir(), path = dir + "/backup_ram.bin";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"not a backup-RAM file", {'g', 'a', 'r', 'b', 'a', 'g', 'e', '!', 1, 2, 3, 4, 5}},
        {"cut short",
         [] {
             auto v = file_image(2, {{"AAAAAAAAAAA", 1}, {"BBBBBBBBBBB", 2}});
             v.resize(v.size() - 1);
             return v;
         }()},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write_bytes(path, c.image);
        bram_load(path.c_str());
        ASSERT_FALSE(write("NEW________", 1));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(bram_save(path.c_str())) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("orvane: "), std::string::npos) << c.what;
        EXPECT_EQ(testutil::read_file(path + ".bad"), c.image) << c.what;
        // The new file is whole, and the next save replaces it without more fuss.
        call(6);
        ASSERT_TRUE(bram_load(path.c_str())) << c.what;
        ASSERT_FALSE(write("NEWER______", 1));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(bram_save(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testutil::read_file(path + ".bad"), c.image) << "an earlier copy is never replaced";
    }
    // A second damaged file does not replace the first one set aside.
    write_bytes(path, {'x'});
    bram_load(path.c_str());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(bram_save(path.c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testutil::read_file(path + ".bad1"), std::vector<uint8_t>{'x'});
}

// A backup-RAM file that exists but cannot be opened (here a link that leads to itself;
// without permission to read it as well, when the test does not run as root) is never
// replaced: the game's saves stay in memory, and the player is told once.
TEST_F(Bram, UnreadableFileIsNeverReplaced) {
    static std::vector<std::string> notices;
    notices.clear();
    bram_notice = [](const char* text) { notices.emplace_back(text); };
    std::string dir = testutil::scratch_dir(), path = dir + "/backup_ram.bin";
    ASSERT_EQ(symlink("backup_ram.bin", path.c_str()), 0);
    std::vector<std::string> kinds = {"link loop"};
    if (geteuid() != 0) kinds.push_back("no read permission");
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        const auto original = kind == "link loop" ? std::vector<uint8_t>() : file_image(1, {{"OLD________", 1}});
        if (kind != "link loop") {
            std::filesystem::remove(path);
            write_bytes(path, original);
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
        }
        notices.clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bram_load(path.c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("orvane: Can't read " + path), std::string::npos) << err;
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(path), std::string::npos);
        ASSERT_FALSE(write("NEW________", 1));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bram_save(path.c_str()));
        EXPECT_FALSE(bram_save(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once only";
        EXPECT_TRUE(bram_dirty());
        EXPECT_FALSE(read("NEW________")) << "the saves stay in memory";
        if (kind == "link loop") EXPECT_TRUE(std::filesystem::is_symlink(path));
        else EXPECT_EQ(testutil::read_file(path), original);
        // Loaded again (a restart): still refused, not said again.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bram_load(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(notices.size(), 1u);
        for (const std::string& name : testutil::list_dir(path.substr(0, path.rfind('/'))))
            EXPECT_TRUE(name.find(".tmp") == std::string::npos && name.find(".bad") == std::string::npos) << name;
    }
    // Once the file is gone, saving works again.
    std::filesystem::remove(path);
    EXPECT_FALSE(bram_load(path.c_str()));
    ASSERT_FALSE(write("NEW________", 1));
    EXPECT_TRUE(bram_save(path.c_str()));
    EXPECT_EQ(notices.size(), 1u);
    bram_notice = nullptr;
}

// A restart saves the backup RAM and loads it again; when that save fails, the saves in
// memory are kept instead of the older ones in the file.
TEST_F(Bram, FailedSaveBeforeARestartKeepsTheSavesInMemory) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    std::string dir = testutil::scratch_dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    write_bytes("backup_ram.bin", file_image(1, {{"OLD________", 1}}));
    app_bram_for_start(false);   // the first start loads the file
    EXPECT_FALSE(read("OLD________"));
    ASSERT_FALSE(write("NEW________", 1));
    {
        testutil::FileSizeLimit full(0);   // the new file does not fit on the disk
        app_bram_for_start(true);
    }
    EXPECT_FALSE(read("NEW________")) << "the game's saves are still there";
    EXPECT_TRUE(bram_dirty());
    // Once the save works, the restart writes them and reads them back.
    app_bram_for_start(true);
    EXPECT_FALSE(bram_dirty());
    EXPECT_FALSE(read("NEW________"));
    EXPECT_FALSE(read("OLD________"));
    ASSERT_EQ(chdir(old), 0);
}

// Every save point whose write fails (here the working folder is gone, which fails every
// new file in it as a full or read-only disk would) says so on the screen and the standard
// error stream with the file and the reason; the saves stay in memory, the next save point
// writes them, and a quit that cannot names them in a message box that offers to try again.
TEST_F(Bram, FailedSaveAtEverySavePointIsToldAndTheSavesKept) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    const uint8_t boxes = plat_no_boxes;
    plat_no_boxes = 1;   // a message box goes to the standard error stream
    const std::string reason = strerror(ENOENT);
    const struct {
        const char* name;
        void (*save)();
        bool box;
    } cases[] = {
        {"menu", [] { app_bram_save_point(false); }, false},
        {"autosave", [] { app_bram_save_point(true); }, false},
        {"restart", [] { app_bram_for_start(true); }, false},
        {"quit", [] { EXPECT_FALSE(app_quit_saves(true)); }, true},
    };
    const std::string root = testutil::scratch_dir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        std::filesystem::create_directory(dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_FALSE(write("NEW________", 1));
        ASSERT_EQ(rmdir(dir.c_str()), 0);
        osd_message("%s", "");
        testing::internal::CaptureStderr();
        c.save();
        const std::string err = testing::internal::GetCapturedStderr(), screen = osd_current();
        EXPECT_NE(err.find("backup_ram.bin"), std::string::npos) << err;
        EXPECT_NE(err.find(reason), std::string::npos) << err;
        EXPECT_NE(screen.find("backup_ram.bin"), std::string::npos) << screen;
        EXPECT_NE(screen.find(reason), std::string::npos) << screen;
        EXPECT_EQ(err.find("then try again") != std::string::npos, c.box) << err;
        EXPECT_TRUE(bram_dirty());
        EXPECT_FALSE(read("NEW________")) << "the saves stay in memory";
        // Where the file can be written again, the next save point writes them quietly.
        std::filesystem::create_directory(dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(app_bram_save_point(false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(bram_dirty());
        call(6);
        ASSERT_TRUE(bram_load("backup_ram.bin"));
        EXPECT_FALSE(read("NEW________"));
        call(6);
        bram_save("backup_ram.bin");
    }
    plat_no_boxes = boxes;
    ASSERT_EQ(chdir(old), 0);
}

// After a failed write the periodic autosave tries again once the game has saved anew, not
// every second with the same message; the other save points always try.
TEST_F(Bram, AutosaveAfterAFailureWaitsForTheGamesNextSave) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    const std::string root = testutil::scratch_dir();
    ASSERT_EQ(chdir(root.c_str()), 0);
    bram_touch();
    ASSERT_TRUE(app_bram_save_point(false));   // written: whatever failed before is forgotten
    ASSERT_FALSE(write("NEW________", 1));
    // Each step meets another cause than the one last said, and a cause is said once: a
    // step says something exactly when it tried to write.
    const struct {
        const char* what;
        void (*before)();
        bool periodic, tried;
        bool gone;   // the folder is gone (else a folder is in the file's place)
    } steps[] = {
        {"the first failure", nullptr, true, true, true},
        {"nothing new", nullptr, true, false, false},
        {"the game saved again", [] { bram_touch(); }, true, true, false},
        {"the menu", nullptr, false, true, true},
        {"the autosave after the menu", nullptr, true, false, false},
    };
    int n = 0;
    for (const auto& st : steps) {
        SCOPED_TRACE(st.what);
        const std::string dir = root + "/" + std::to_string(n);
        std::filesystem::create_directory(dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ++n;
        if (st.gone) ASSERT_EQ(rmdir(dir.c_str()), 0);
        else std::filesystem::create_directory("backup_ram.bin");
        if (st.before) st.before();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(app_bram_save_point(st.periodic));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("backup_ram.bin") != std::string::npos, st.tried) << err;
        EXPECT_TRUE(bram_dirty());
    }
    ASSERT_EQ(chdir(old), 0);
    EXPECT_FALSE(read("NEW________"));
}

}  // namespace
