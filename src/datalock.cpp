#include "datalock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "platform.h"

namespace {

constexpr const char* kLockFile = "orvane.lock";
// How long a copy started by an update waits for the old copy to end.
constexpr double kUpdateWaitSeconds = 30.0;
constexpr double kUpdatePollSeconds = 0.1;

// The lock file, open for as long as the program runs: a POSIX record lock belongs to the
// process (never to a child, not even one forked to show a message box) and goes when it
// ends or when any descriptor of the file closes, so this one stays open and is the only one.
int lock_fd = -1;
dev_t lock_dev;   // the folder it locks
ino_t lock_ino;

// Whether the lock held is that of the working directory (a program enters one data folder;
// tests enter many).
bool lock_is_here() {
    struct stat st;
    return lock_fd >= 0 && stat(".", &st) == 0 && st.st_dev == lock_dev && st.st_ino == lock_ino;
}

void let_go() {
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
}

bool after_update;   // read once: the variable is not handed on to programs this one starts
bool update_read;

flock whole_file(short type) {
    flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

std::string here() {
    char path[4096];
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

// Opens the lock file without ever blocking; -1 with errno set when it cannot be.
int open_lock_file() {
    const int fd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        const int why = S_ISDIR(st.st_mode) ? EISDIR : FILE_ENOTREG;
        close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

}  // namespace

bool datalock_owned() { return lock_is_here(); }

long datalock_owner() {
    if (lock_is_here()) return 0;
    const int fd = open(kLockFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    flock l = whole_file(F_WRLCK);
    const int r = fcntl(fd, F_GETLK, &l);
    close(fd);
    if (r != 0) return -1;
    return l.l_type == F_UNLCK ? 0 : long(l.l_pid);
}

bool datalock_own() {
    if (lock_is_here()) return true;
    let_go();
    if (!update_read) {
        update_read = true;
        after_update = getenv(DATALOCK_AFTER_UPDATE) != nullptr;
        unsetenv(DATALOCK_AFTER_UPDATE);
    }
    const int fd = open_lock_file();
    if (fd < 0) {
        const int why = errno;   // before here() can change it
        fprintf(stderr, "orvane: can't make %s in %s (%s); a second window on this folder is not stopped\n", kLockFile,
                here().c_str(), file_strerror(why));
        return true;
    }
    const double give_up = plat_time() + (after_update ? kUpdateWaitSeconds : 0.0);
    for (;;) {
        flock l = whole_file(F_WRLCK);
        if (fcntl(fd, F_SETLK, &l) == 0) {
            struct stat st {};
            stat(".", &st);
            lock_fd = fd;
            lock_dev = st.st_dev;
            lock_ino = st.st_ino;
            return true;
        }
        if (errno != EAGAIN && errno != EACCES) {   // a file system without locks
            const int why = errno;
            fprintf(stderr, "orvane: can't lock %s in %s (%s); a second window on this folder is not stopped\n",
                    kLockFile, here().c_str(), file_strerror(why));
            close(fd);
            return true;
        }
        if (plat_time() >= give_up) break;
        plat_sleep_until(plat_time() + kUpdatePollSeconds);
    }
    flock who = whole_file(F_WRLCK);
    const long pid = fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK ? long(who.l_pid) : 0;
    close(fd);
    char text[4096 + 256];
    const std::string folder = here();
    if (pid > 0)
        snprintf(text, sizeof text, "Orvane is already running in %s (process %ld). Close that window first.",
                 folder.c_str(), pid);
    else
        snprintf(text, sizeof text, "Orvane is already running in %s. Close that window first.", folder.c_str());
    plat_error(text);
    return false;
}
