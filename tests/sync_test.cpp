// Files the player keeps (save states, backup RAM, settings) reach the disk before they
// replace the old ones: the new file is synced under its temporary name, renamed, and
// then the folder is synced. Every fsync of the program is watched here.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "hle.h"
#include "state.h"
#include "test_util.h"
#include "zcd.h"

namespace {

struct sync_event {
    std::string path;
    bool folder;
    bool tmp_gone;   // the watched temporary no longer existed at that moment
};

std::mutex events_lock;
std::vector<sync_event> events;
bool recording;
std::string watched_target;

// Whether a temporary file of the target (TARGET.<something>.tmp) stands beside it.
bool temporary_exists(const std::string& target) {
    const std::string folder = target.substr(0, target.rfind('/'));
    const std::string start = target.substr(target.rfind('/') + 1) + ".";
    for (const std::string& name : testutil::list_dir(folder))
        if (name.rfind(start, 0) == 0 && name.size() > start.size() + 4 && name.substr(name.size() - 4) == ".tmp")
            return true;
    return false;
}

bool is_temporary_of(const std::string& path, const std::string& target) {
    return path.rfind(target + ".", 0) == 0 && path.size() > target.size() + 5 && path.substr(path.size() - 4) == ".tmp";
}

}  // namespace

// Stands in for the C library's fsync in this test program, and notes what was synced.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    {
        std::lock_guard<std::mutex> hold(events_lock);
        if (recording) {
            char path[PATH_MAX] = "";
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
            path[n > 0 ? n : 0] = 0;
            struct stat st {};
            fstat(fd, &st);
            events.push_back({path, S_ISDIR(st.st_mode), !temporary_exists(watched_target)});
        }
    }
    return real(fd);
}

namespace {

// Runs save, which writes target; expects the temporary synced before the rename and
// the folder synced after it.
template <typename F>
void expect_synced_rename(const std::string& target, F save) {
    SCOPED_TRACE(target);
    {
        std::lock_guard<std::mutex> hold(events_lock);
        events.clear();
        watched_target = target;
        recording = true;
    }
    ASSERT_TRUE(save());
    std::vector<sync_event> seen;
    {
        std::lock_guard<std::mutex> hold(events_lock);
        recording = false;
        seen = events;
    }
    char folder[PATH_MAX];
    ASSERT_NE(realpath(target.substr(0, target.rfind('/')).c_str(), folder), nullptr);
    size_t file_at = seen.size(), folder_at = seen.size();
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].folder && is_temporary_of(seen[i].path, std::string(folder) + target.substr(target.rfind('/'))) &&
            !seen[i].tmp_gone)
            file_at = std::min(file_at, i);
        if (seen[i].folder && seen[i].path == folder && seen[i].tmp_gone) folder_at = i;
    }
    EXPECT_LT(file_at, seen.size()) << "the new file is synced under its temporary name";
    EXPECT_LT(folder_at, seen.size()) << "the folder is synced after the rename";
    EXPECT_LT(file_at, folder_at);
}

TEST(SavedFiles, AreSyncedBeforeAndAfterTheRename) {
    const std::string dir = testutil::scratch_dir();
    zcd_init();
    expect_synced_rename(dir + "/slot1.state", [&] { return app_save_state((dir + "/slot1.state").c_str()); });
    bram_touch();
    expect_synced_rename(dir + "/backup_ram.bin", [&] { return bram_save((dir + "/backup_ram.bin").c_str()); });
    cfg_defaults(&cfg);
    expect_synced_rename(dir + "/orvane.ini", [&] { return cfg_save((dir + "/orvane.ini").c_str()); });
}

}  // namespace
