// File helpers: regular-file inputs, whole-file outputs through private temporary files,
// and logs written line by line in place.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Temporary names taken by this process so far (any thread): with the process id and the
// moment the process started they make a name no other program picks, now or in a later
// run with the same id, and the exclusive create catches the rest.
std::atomic<unsigned> temp_serial;
constexpr int kTempTries = 1 << 20;     // names taken by others are passed over, however many
constexpr int kLinkHops = 40;            // as the system's own limit on a chain of links
constexpr size_t kNameMaxDefault = 255;
constexpr size_t kShortestCut = 16;      // a name limit is never taken below this

// ---- this process's temporary files, for a stop by a signal ----
//
// Fixed slots a signal handler can walk without a lock: a slot's name is written while it
// is FILLING and only read while it is LIVE. A process with more temporary files at once
// than slots leaves the rest to the sweep of a later save.
enum : int { SLOT_FREE, SLOT_FILLING, SLOT_LIVE };
constexpr int kTempSlots = 16;
struct temp_slot {
    std::atomic<int> state{SLOT_FREE};
    char path[PATH_MAX];
};
temp_slot temp_slots[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int temp_register(const std::string& tmp) {
    if (tmp.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        int free_slot = SLOT_FREE;
        if (!temp_slots[i].state.compare_exchange_strong(free_slot, SLOT_FILLING)) continue;
        memcpy(temp_slots[i].path, tmp.c_str(), tmp.size() + 1);
        temp_slots[i].state.store(SLOT_LIVE, std::memory_order_release);
        return i;
    }
    return -1;
}

void temp_unregister(int* slot) {
    if (*slot >= 0) temp_slots[*slot].state.store(SLOT_FREE, std::memory_order_release);
    *slot = -1;
}

// ---- processes ----

// When process pid started, in clock ticks since the system started; 0 when unknown.
unsigned long long start_time_of(long pid) {
    char name[64];
    snprintf(name, sizeof name, "/proc/%ld/stat", pid);
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    // "pid (name) state ppid ...": the start time is the 22nd field; the name may hold
    // anything, so counting starts after its last ')'.
    const char* s = strrchr(text, ')');
    if (!s) return 0;
    for (int field = 2; field < 22 && s; ++field) s = strchr(s + 1, ' ');
    return s ? strtoull(s + 1, nullptr, 10) : 0;
}

unsigned long long own_start() {
    static std::atomic<long> for_pid{0};
    static std::atomic<unsigned long long> start{0};
    const long pid = getpid();   // a forked child has its own
    if (for_pid.load() != pid) {
        start.store(start_time_of(pid));
        for_pid.store(pid);
    }
    return start.load();
}

// Whether the process that named a temporary file (pid, start time, 0 when the name has
// none) has ended. When it cannot be told, it has not: a file in use is never taken away.
bool process_gone(long pid, unsigned long long start) {
    if (pid == getpid()) return own_start() != 0 && start != own_start();   // an earlier run with our id
    const unsigned long long now = start_time_of(pid);
    if (now != 0) return start != 0 && now != start;   // the id is another process's now
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// ---- names ----

// The folder part of path, with its slash; empty for a name in the current folder.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// errno for a path that exists and is not a regular file.
int not_regular_why(mode_t mode) { return S_ISDIR(mode) ? EISDIR : FILE_ENOTREG; }

// The file a write to path lands in: path itself, or the end of its chain of symbolic
// links (which need not exist yet). False with errno set for a chain that never ends.
bool follow_links(const char* path, std::string* out) {
    std::string p = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {   // absent: made here
            *out = std::move(p);
            return true;
        }
        char to[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), to, sizeof to);
        if (n < 0) return false;
        if (size_t(n) >= sizeof to) {
            errno = ENAMETOOLONG;
            return false;
        }
        p = to[0] == '/' ? std::string(to, size_t(n)) : folder_of(p) + std::string(to, size_t(n));
    }
    errno = ELOOP;
    return false;
}

// The longest file name the folder takes.
size_t name_limit(const std::string& folder) {
    const long n = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? size_t(n) : kNameMaxDefault;
}

// A temporary name for base within limit bytes: base (cut at a character boundary when
// the whole would not fit), then .PID-START-N.tmp.
std::string temp_name(const std::string& base, size_t limit, unsigned serial) {
    const std::string suffix = "." + std::to_string(getpid()) + "-" + std::to_string(own_start()) + "-" +
                               std::to_string(serial) + ".tmp";
    size_t keep = base.size();
    if (keep + suffix.size() > limit) {
        keep = limit > suffix.size() ? limit - suffix.size() : 0;
        while (keep > 0 && (uint8_t(base[keep]) & 0xC0) == 0x80) --keep;
    }
    return base.substr(0, keep) + suffix;
}

// A decimal number ending just before end; moves end to its first digit.
bool number_before(const char* name, const char** end, unsigned long long* out) {
    const char* d = *end;
    while (d > name && d[-1] >= '0' && d[-1] <= '9') --d;
    if (d == *end || *end - d > 19) return false;
    unsigned long long v = 0;
    for (const char* c = d; c < *end; ++c) v = v * 10 + unsigned(*c - '0');
    *out = v;
    *end = d;
    return true;
}

// Whether name is one of our temporary names, and for which name, process and start:
// NAME.PID-START-N.tmp, or NAME.PID-N.tmp as earlier versions named them (start 0).
struct temp_parts {
    size_t prefix;   // the length of the (maybe cut) target name
    long pid;
    unsigned long long start;
};
bool parse_temp(const char* name, temp_parts* parts) {
    const size_t n = strlen(name);
    if (n < 4 || strcmp(name + n - 4, ".tmp") != 0) return false;
    const char* end = name + n - 4;
    unsigned long long serial, start = 0, pid;
    if (!number_before(name, &end, &serial) || end == name || *--end != '-') return false;
    if (!number_before(name, &end, &pid) || end == name) return false;
    if (*(end - 1) == '-') {
        --end;
        start = pid;
        if (!number_before(name, &end, &pid) || end == name) return false;
    }
    if (*--end != '.' || pid == 0 || pid > unsigned(INT_MAX)) return false;
    *parts = temp_parts{size_t(end - name), long(pid), start};
    return true;
}

// Removes the temporary files of base in folder that processes which have ended left
// behind (a crash, kill -9, a power cut). Files of running programs stay.
void remove_leftovers(const std::string& folder, const std::string& base, size_t limit) {
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        temp_parts t;
        if (!parse_temp(e->d_name, &t) || base.compare(0, t.prefix, e->d_name, t.prefix) != 0) continue;
        // Our name for base itself, or for base cut short because the whole did not fit.
        const size_t suffix = strlen(e->d_name) - t.prefix;
        if (t.prefix > base.size() || (t.prefix < base.size() && base.size() + suffix <= limit)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (process_gone(t.pid, t.start)) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// Syncs the folder of path, so that a rename in it lasts. The file is in place either
// way, so a folder that cannot be synced does not fail the save.
void sync_folder(const std::string& path) {
    const std::string folder = folder_of(path);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Flushes, syncs and closes f; false with errno set when any of it failed.
bool flush_and_close(FILE* f) {
    errno = 0;
    bool ok = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
    int why = ok ? 0 : (errno ? errno : EIO);
    if (fclose(f) != 0 && ok) ok = false, why = errno ? errno : EIO;
    errno = why;
    return ok;
}

// Puts tmp in place as path only where nothing is.
bool place_new(const char* tmp, const char* path) {
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system without that kind of rename: a second name, then the first goes.
    if (link(tmp, path) != 0) return false;
    unlink(tmp);
    return true;
}

// Whether the name itself may be given to a new file: absent, a regular file or a link.
bool name_replaceable(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
    errno = not_regular_why(st.st_mode);
    return false;
}

bool finish(file_out* out, bool replace) {
    if (!out->f) {
        errno = EBADF;
        return false;
    }
    FILE* f = out->f;
    out->f = nullptr;
    // The target may have become something else while the file was written.
    bool ok = out->links == file_links::replace ? name_replaceable(out->path.c_str()) : file_writable_target(out->path.c_str());
    int why = errno;
    if (!ok) fclose(f);
    else if (!(ok = flush_and_close(f))) why = errno;
    if (ok && !(replace ? rename(out->tmp.c_str(), out->path.c_str()) == 0 : place_new(out->tmp.c_str(), out->path.c_str())))
        ok = false, why = errno;
    if (!ok) unlink(out->tmp.c_str());
    temp_unregister(&out->slot);
    if (!ok) {
        errno = why;
        return false;
    }
    sync_folder(out->path);
    return true;
}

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

bool file_begin(file_out* out, const char* path, const char* mode, file_links links) {
    file_abort(out);
    std::string target = path;
    if (links == file_links::follow && !follow_links(path, &target)) return false;
    struct stat st;
    const bool exists = (links == file_links::follow ? stat(target.c_str(), &st) : lstat(target.c_str(), &st)) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = not_regular_why(st.st_mode);
        return false;
    }
    const std::string folder = folder_of(target), base = target.substr(folder.size());
    size_t limit = name_limit(folder);
    remove_leftovers(folder, base, limit);
    // A file that is replaced keeps its permission bits; the temporary file never has
    // more than those at any moment.
    const bool keep = exists && S_ISREG(st.st_mode);
    const mode_t perms = keep ? (st.st_mode & 0777) : 0666;
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        std::string tmp = folder + temp_name(base, limit, temp_serial++);
        // Listed before it exists: a stop at any moment from here on removes it.
        out->slot = temp_register(tmp);
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
        if (fd < 0) {
            const int why = errno;
            temp_unregister(&out->slot);
            if (why == EEXIST) continue;   // someone else's, made on purpose or by chance
            if (why == ENAMETOOLONG && limit / 2 >= kShortestCut) {   // the folder takes less than it says
                limit /= 2;
                continue;
            }
            errno = why;
            return false;
        }
        if (keep) fchmod(fd, perms);   // as the file had them, whatever the umask
        out->f = fdopen(fd, mode);
        if (!out->f) {
            const int why = errno;
            close(fd);
            unlink(tmp.c_str());
            temp_unregister(&out->slot);
            errno = why;
            return false;
        }
        out->path = std::move(target);
        out->tmp = std::move(tmp);
        out->links = links;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool file_commit(file_out* out) { return finish(out, true); }

bool file_commit_new(file_out* out) { return finish(out, false); }

void file_abort(file_out* out) {
    if (!out->f) return;
    const int why = errno;
    fclose(out->f);
    out->f = nullptr;
    unlink(out->tmp.c_str());
    temp_unregister(&out->slot);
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

void file_remove_temps() {
    for (temp_slot& s : temp_slots)
        if (s.state.load(std::memory_order_acquire) == SLOT_LIVE) unlink(s.path);
}

// ---- logs ----

file_log::~file_log() {
    if (fd < 0) return;
    const int why = errno;
    close(fd);
    errno = why;
}

bool file_log_open(file_log* log, const char* path) {
    file_log_close(log);
    // Never opened at all when it is no regular file: a FIFO would wait for a reader.
    if (!file_writable_target(path)) return false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st;
    int why = 0;
    if (fstat(fd, &st) != 0) why = errno;
    else if (!S_ISREG(st.st_mode)) why = not_regular_why(st.st_mode);
    else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) why = errno;
    if (why) {
        close(fd);
        errno = why;
        return false;
    }
    log->fd = fd;
    log->size = 0;
    return true;
}

bool file_log_line(file_log* log, const char* line, size_t size) {
    if (log->fd < 0) {
        errno = EBADF;
        return false;
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(log->fd, line + done, size - done, log->size + off_t(done));
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int why = n < 0 ? errno : EIO;
        if (ftruncate(log->fd, log->size) != 0) {}   // a part line is no line; the error said is the write's
        close(log->fd);
        log->fd = -1;
        errno = why;
        return false;
    }
    log->size += off_t(size);
    return true;
}

bool file_log_close(file_log* log) {
    if (log->fd < 0) return true;
    errno = 0;
    bool ok = fsync(log->fd) == 0;
    int why = errno;
    if (close(log->fd) != 0 && ok) ok = false, why = errno;
    log->fd = -1;
    errno = why;
    return ok;
}

// ---- UTF-8 paths ----

FILE* u8fopen(const char* path, const char* mode) {
    if (mode[0] == 'r' && !strchr(mode, '+')) return file_open_read(path, mode);
    return fopen(path, mode);
}
bool u8rename(const char* from, const char* to) { return rename(from, to) == 0; }
int u8remove(const char* path) { return remove(path); }

bool u8commit(FILE* f, const char* tmp, const char* path) {
    if (!flush_and_close(f) || rename(tmp, path) != 0) {
        const int why = errno;
        remove(tmp);
        errno = why;
        return false;
    }
    sync_folder(path);
    return true;
}
