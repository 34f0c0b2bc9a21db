// The file helpers: regular-file inputs that never block, and outputs written through
// temporary files of their own that are gone whatever happens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The id of a process that has ended (a child that exited and was reaped).
pid_t ended_process() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

}  // namespace

// A save kept as a link (into a synced folder, say) stays a link: the file it leads to is
// the one written, its temporary file lies beside that file, and a file that is replaced
// keeps its permission bits.
TEST(Files, LinksStayLinksAndFilesKeepTheirPermissions) {
    const std::string dir = testutil::scratch_dir(), synced = dir + "/synced", data = dir + "/data";
    ASSERT_EQ(mkdir(synced.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* link_to;    // null: a plain file
        const char* real;       // the file written, relative to dir
        mode_t mode;            // of that file before the save; 0: it does not exist yet
    };
    const Case cases[] = {
        {"plain.bin", nullptr, "data/plain.bin", 0600},
        {"group.bin", nullptr, "data/group.bin", 0664},
        {"absolute.bin", "", "synced/absolute.bin", 0600},   // "" : the absolute path of real
        {"relative.bin", "../synced/relative.bin", "synced/relative.bin", 0640},
        {"chain.bin", "relative.bin", "synced/relative.bin", 0640},
        {"dangling.bin", "../synced/new.bin", "synced/new.bin", 0},
    };
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = data + "/" + c.name, real = dir + "/" + c.real;
        if (c.mode) {
            testutil::write_text(real, "old\n");
            ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        }
        if (c.link_to) {
            ASSERT_EQ(symlink(*c.link_to ? c.link_to : real.c_str(), path.c_str()), 0);
        }
        ASSERT_TRUE(file_write_whole(path.c_str(), "new\n", 4)) << file_strerror(errno);
        EXPECT_EQ(is_link(path), c.link_to != nullptr);
        EXPECT_EQ(text_of(real), "new\n");
        EXPECT_EQ(mode_of(real), c.mode ? c.mode : 0644);
        testutil::write_text(real, "old\n");   // the next case may lead here too
    }
    umask(mask);
    EXPECT_EQ(testutil::list_dir(synced), (std::vector<std::string>{"absolute.bin", "new.bin", "relative.bin"}));
    EXPECT_EQ(testutil::list_dir(data), (std::vector<std::string>{"absolute.bin", "chain.bin", "dangling.bin",
                                                                  "group.bin", "plain.bin", "relative.bin"}));
}

// Temporary files left beside a target by processes that have ended (kill -9, a crash,
// an earlier run in a container with the same process id) go at the next save there;
// those of running programs, of other targets and files of other names stay.
TEST(Files, SavesRemoveTheLeftoversOfEndedProcesses) {
    const std::string dir = testutil::scratch_dir(), path = dir + "/backup_ram.bin";
    const std::string dead = std::to_string(ended_process()), me = std::to_string(getpid()),
                      parent = std::to_string(getppid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"backup_ram.bin." + dead + "-6.tmp", true},            // as written before start times were named
        {"backup_ram.bin." + dead + "-123456-6.tmp", true},
        {"backup_ram.bin." + me + "-1-0.tmp", true},            // our id, another start: an earlier run
        {"backup_ram.bin." + me + "-0.tmp", true},
        {"backup_ram.bin." + parent + "-6.tmp", false},         // a running program's
        {"other.bin." + dead + "-123456-6.tmp", false},          // another target's
        {"backup_ram.bin.x" + dead + "-6.tmp", false},
        {"backup_ram.bin." + dead + "-6.tmp.keep", false},
        {"backup_ram.bin.tmp", false},
    };
    for (const Case& c : cases) testutil::write_text(dir + "/" + c.name, "left\n");
    ASSERT_TRUE(file_write_whole(path.c_str(), "saved\n", 6));
    for (const Case& c : cases) EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    // A save of our own that is still being written is ours, and stays.
    file_out mine;
    ASSERT_TRUE(file_begin(&mine, path.c_str()));
    fputs("mine\n", mine.f);
    ASSERT_TRUE(file_write_whole(path.c_str(), "other\n", 6));
    EXPECT_TRUE(file_commit(&mine));
    EXPECT_EQ(text_of(path), "mine\n");
}

// Every name the folder takes as a file works as an output (the temporary name is cut to
// fit, at a character boundary), and temporary names already taken are passed over.
TEST(Files, AnyNameTheFolderTakesWorksAndTakenTemporaryNamesDoNotMatter) {
    const std::string dir = testutil::scratch_dir();
    std::string accents;
    for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";   // 254 bytes
    const std::string names[] = {std::string(249, 'a'), std::string(255, 'b'), accents, "c"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const std::string path = dir + "/" + name;
        ASSERT_TRUE(file_write_whole(path.c_str(), "one\n", 4)) << file_strerror(errno);
        ASSERT_TRUE(file_write_whole(path.c_str(), "two\n", 4)) << file_strerror(errno);
        EXPECT_EQ(text_of(path), "two\n");
        // The temporary name starts with as much of the name as fits, in whole characters.
        file_out out;
        ASSERT_TRUE(file_begin(&out, path.c_str()));
        const std::string tmp = out.tmp.substr(dir.size() + 1);
        EXPECT_LE(tmp.size(), 255u);
        const size_t cut = tmp.find("." + std::to_string(getpid()) + "-");
        ASSERT_NE(cut, std::string::npos) << tmp;
        EXPECT_GT(cut, 0u);
        EXPECT_EQ(name.compare(0, cut, tmp, 0, cut), 0) << tmp;
        EXPECT_TRUE(cut == name.size() || (uint8_t(name[cut]) & 0xC0) != 0x80) << tmp;
    }
    EXPECT_EQ(testutil::list_dir(dir).size(), std::size(names));
    // The next many temporary names of this process exist already.
    const std::string path = dir + "/c";
    std::string next;
    {
        file_out probe;
        ASSERT_TRUE(file_begin(&probe, path.c_str()));
        next = probe.tmp;
    }
    const size_t dash = next.rfind('-'), dot = next.rfind('.');
    const unsigned serial = unsigned(std::stoul(next.substr(dash + 1, dot - dash - 1)));
    for (unsigned k = serial + 1; k <= serial + 300; ++k)
        testutil::write_text(next.substr(0, dash + 1) + std::to_string(k) + ".tmp", "someone's\n");
    EXPECT_TRUE(file_write_whole(path.c_str(), "three\n", 6)) << file_strerror(errno);
    EXPECT_EQ(text_of(path), "three\n");
}

// A save that must not replace anything: in place only where nothing is.
TEST(Files, NewFilesNeverReplaceOne) {
    const std::string dir = testutil::scratch_dir(), path = dir + "/shot.bmp";
    file_out a, b;
    ASSERT_TRUE(file_begin(&a, path.c_str()));
    ASSERT_TRUE(file_begin(&b, path.c_str()));
    fputs("a\n", a.f);
    fputs("b\n", b.f);
    EXPECT_TRUE(file_commit_new(&a));
    EXPECT_FALSE(file_commit_new(&b));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(text_of(path), "a\n");
    EXPECT_EQ(testutil::list_dir(dir), std::vector<std::string>{"shot.bmp"});
}

// A log is the file itself, a line at a time: what was added is there at once, a line
// that does not fit whole is taken back, and a FIFO is never opened.
TEST(Files, LogsAreWrittenInPlaceInWholeLines) {
    const std::string dir = testutil::scratch_dir(), path = dir + "/h.txt";
    testutil::write_text(path, "an older log that is longer\n");
    file_log log;
    ASSERT_TRUE(file_log_open(&log, path.c_str()));
    EXPECT_EQ(text_of(path), "");
    ASSERT_TRUE(file_log_line(&log, "0 one\n", 6));
    EXPECT_EQ(text_of(path), "0 one\n");   // before any close
    {
        testutil::FileSizeLimit full(10);
        ASSERT_TRUE(file_log_line(&log, "1 t\n", 4));
        EXPECT_FALSE(file_log_line(&log, "2 three\n", 8));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(text_of(path), "0 one\n1 t\n");
    EXPECT_FALSE(file_log_line(&log, "3\n", 2));   // closed by the failure
    EXPECT_TRUE(file_log_close(&log));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(file_log_open(&log, (dir + "/fifo").c_str()));
    EXPECT_EQ(errno, FILE_ENOTREG);
}
