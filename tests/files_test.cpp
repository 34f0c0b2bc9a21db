// The file helpers: regular-file inputs that never block, and outputs written through
// temporary files of their own that are gone whatever happens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files.h"
#include "test_util.h"

namespace {

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> b = testutil::read_file(path);
    return {b.begin(), b.end()};
}

}  // namespace

TEST(Files, InputsMustBeRegularFiles) {
    const std::string dir = testutil::scratch_dir();
    testutil::write_text(dir + "/plain", "text\n");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/device").c_str()), 0);
    ASSERT_EQ(symlink("plain", (dir + "/link").c_str()), 0);
    struct Case {
        const char* name;
        int error;   // 0: opens
    };
    const Case cases[] = {{"plain", 0},         {"link", 0},     {"missing", ENOENT},
                          {"folder", EISDIR},   {"fifo", FILE_ENOTREG}, {"device", FILE_ENOTREG}};
    for (const Case& c : cases) {
        errno = 0;
        FILE* f = file_open_read((dir + "/" + c.name).c_str(), "r");
        EXPECT_EQ(f != nullptr, c.error == 0) << c.name;
        if (f) {
            char line[16] = "";
            EXPECT_NE(fgets(line, sizeof line, f), nullptr);   // reads as usual: blocking mode back on
            EXPECT_STREQ(line, "text\n");
            fclose(f);
        } else {
            EXPECT_EQ(errno, c.error) << c.name;
        }
    }
    EXPECT_STREQ(file_strerror(FILE_ENOTREG), "not a regular file");
    EXPECT_STREQ(file_strerror(ENOENT), "No such file or directory");
}

// Two writers of one target at the same time each have a temporary file of their own; both
// finish, the later commit stands, and nothing else is left.
TEST(Files, WritersOfOneTargetDoNotShareATemporaryFile) {
    const std::string dir = testutil::scratch_dir(), path = dir + "/out.bin";
    file_out a, b;
    ASSERT_TRUE(file_begin(&a, path.c_str()));
    ASSERT_TRUE(file_begin(&b, path.c_str()));
    EXPECT_NE(a.tmp, b.tmp);
    EXPECT_EQ(a.tmp.rfind(path + ".", 0), 0u) << a.tmp;   // beside the target: one file system
    fputs("first\n", a.f);
    fputs("second\n", b.f);
    EXPECT_TRUE(file_commit(&b));
    EXPECT_TRUE(file_commit(&a));
    EXPECT_EQ(text_of(path), "first\n");
    EXPECT_EQ(testutil::list_dir(dir), std::vector<std::string>{"out.bin"});
}

// A write that is given up, or that fails, leaves the target as it was and no temporary.
TEST(Files, AbandonedAndFailedWritesLeaveNothing) {
    const std::string dir = testutil::scratch_dir(), path = dir + "/out.bin";
    testutil::write_text(path, "old\n");
    {
        file_out dropped;
        ASSERT_TRUE(file_begin(&dropped, path.c_str()));
        fputs("never committed\n", dropped.f);
    }
    {
        testutil::FileSizeLimit full(2);
        EXPECT_FALSE(file_write_whole(path.c_str(), "new contents\n", 13));
        EXPECT_EQ(errno, EFBIG);
    }
    // The target turned into a FIFO while it was written: not replaced.
    file_out late;
    ASSERT_TRUE(file_begin(&late, (dir + "/late").c_str()));
    ASSERT_EQ(mkfifo((dir + "/late").c_str(), 0600), 0);
    EXPECT_FALSE(file_commit(&late));
    EXPECT_EQ(errno, FILE_ENOTREG);
    EXPECT_EQ(text_of(path), "old\n");
    EXPECT_EQ(testutil::list_dir(dir), (std::vector<std::string>{"late", "out.bin"}));
}
