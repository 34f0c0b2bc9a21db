// File helpers: regular-file inputs, whole-file outputs through private temporary files.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Temporary names taken by this process so far (any thread): with the process id they make
// a name no other running program picks, and the exclusive create catches the rest.
std::atomic<unsigned> temp_serial;
constexpr int kTempTries = 100;

// The folder part of path, with its slash; empty for a name in the current folder.
std::string folder_of(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? std::string(path, size_t(slash - path) + 1) : std::string();
}

// errno for a path that exists and is not a regular file.
int not_regular_why(mode_t mode) { return S_ISDIR(mode) ? EISDIR : FILE_ENOTREG; }

}  // namespace

const char* file_strerror(int why) { return why == FILE_ENOTREG ? "not a regular file" : strerror(why); }

FILE* file_open_read(const char* path, const char* mode) {
    // O_NONBLOCK: opening a FIFO with no writer would wait forever.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int why = 0;
    if (fstat(fd, &st) != 0) why = errno;
    else if (!S_ISREG(st.st_mode)) why = not_regular_why(st.st_mode);
    else if (fcntl(fd, F_SETFL, 0) != 0) why = errno;
    FILE* f = why ? nullptr : fdopen(fd, mode);
    if (!f) {
        if (!why) why = errno;
        close(fd);
        errno = why;
    }
    return f;
}

bool file_writable_target(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT;   // absent (or a dangling link): made anew
    if (S_ISREG(st.st_mode)) return true;
    errno = not_regular_why(st.st_mode);
    return false;
}

file_out::~file_out() { file_abort(this); }

bool file_begin(file_out* out, const char* path, const char* mode) {
    file_abort(out);
    if (!file_writable_target(path)) return false;
    const std::string base = std::string(path) + "." + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        std::string tmp = base + std::to_string(temp_serial++) + ".tmp";
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;   // left behind by an earlier program of this id
            return false;
        }
        out->f = fdopen(fd, mode);
        if (!out->f) {
            const int why = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = why;
            return false;
        }
        out->path = path;
        out->tmp = std::move(tmp);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool file_commit(file_out* out) {
    if (!out->f) {
        errno = EBADF;
        return false;
    }
    FILE* f = out->f;
    out->f = nullptr;
    // The target may have become something else while the file was written.
    if (!file_writable_target(out->path.c_str())) {
        const int why = errno;
        fclose(f);
        unlink(out->tmp.c_str());
        errno = why;
        return false;
    }
    return u8commit(f, out->tmp.c_str(), out->path.c_str());
}

void file_abort(file_out* out) {
    if (!out->f) return;
    const int why = errno;
    fclose(out->f);
    out->f = nullptr;
    unlink(out->tmp.c_str());
    errno = why;
}

bool file_write_whole(const char* path, const void* data, size_t size) {
    file_out out;
    if (!file_begin(&out, path)) return false;
    errno = 0;
    if (size && fwrite(data, 1, size, out.f) != size) {
        if (!errno) errno = EIO;
        file_abort(&out);
        return false;
    }
    return file_commit(&out);
}

// ---- UTF-8 paths ----

FILE* u8fopen(const char* path, const char* mode) { return fopen(path, mode); }
bool u8rename(const char* from, const char* to) { return rename(from, to) == 0; }
int u8remove(const char* path) { return remove(path); }

bool u8commit(FILE* f, const char* tmp, const char* path) {
    errno = 0;
    bool ok = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
    int why = ok ? 0 : (errno ? errno : EIO);
    if (fclose(f) != 0 && ok) ok = false, why = errno;
    if (ok && rename(tmp, path) != 0) ok = false, why = errno;
    if (!ok) {
        remove(tmp);
        errno = why;
        return false;
    }
    // The rename itself lasts only once the folder is on the disk. The file is in place
    // either way, so a folder that cannot be synced does not fail the save.
    const std::string folder = folder_of(path);
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}
