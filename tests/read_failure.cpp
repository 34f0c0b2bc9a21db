#include "read_failure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

// The file to fail, by device and inode; armed is set last and cleared first, so a
// stream of another thread never sees half of it.
std::atomic<bool> armed{false};
dev_t fail_dev;
ino_t fail_ino;
off_t fail_from;
std::atomic<int> failed_streams{0};

// Called before each read of an armed file's stream. The stream is made unbuffered before
// its first read, so that the file offset is where its reader stands; from fail_from on,
// its descriptor is replaced by one that fails every read with EIO (offset 0 of this
// process's memory, which is never mapped).
void fail_when_due(FILE* f) {
    const int fd = fileno(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != fail_dev || st.st_ino != fail_ino) return;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at == 0) setvbuf(f, nullptr, _IONBF, 0);
    if (at < fail_from) return;
    const int bad = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (bad < 0) return;   // not failed: failures() tells the test
    if (dup2(bad, fd) == fd) failed_streams++;
    close(bad);
}

}  // namespace

extern "C" size_t __real_fread(void* data, size_t size, size_t count, FILE* f);
extern "C" size_t __wrap_fread(void* data, size_t size, size_t count, FILE* f) {
    if (armed.load(std::memory_order_acquire)) fail_when_due(f);
    return __real_fread(data, size, count, f);
}

namespace testutil {

ReadFailure::ReadFailure(const std::string& path, off_t offset) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_FALSE(armed.load()) << "one ReadFailure at a time";
    fail_dev = st.st_dev;
    fail_ino = st.st_ino;
    fail_from = offset;
    failed_streams = 0;
    armed.store(true, std::memory_order_release);
}

ReadFailure::~ReadFailure() { armed.store(false, std::memory_order_release); }

int ReadFailure::failures() const { return failed_streams.load(); }

}  // namespace testutil
