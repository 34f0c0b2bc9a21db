// File helpers every module reads and writes its files through: UTF-8 paths, inputs that
// must be regular files (a FIFO or device named by mistake would block or never end),
// and outputs written whole into a temporary file of their own beside the target, then
// synced and renamed over it, so a failed or concurrent save never leaves a damaged or
// mixed file and never replaces a device, FIFO or folder. A target that is a symbolic
// link stays one: the file it leads to is the one replaced, and a file that is replaced
// keeps its permission bits. Includes nothing of the machine.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// errno of a path that names something other than a regular file (a FIFO, a device, a
// socket); a folder gives EISDIR. file_strerror turns it into words.
constexpr int FILE_ENOTREG = 0x4E52;

// The reason for errno value why: "not a regular file" for FILE_ENOTREG, else strerror.
const char* file_strerror(int why);

// Opens a regular file for reading (mode "rb" or "r") without ever blocking; null with
// errno set otherwise: the open's own reason, EISDIR or FILE_ENOTREG.
FILE* file_open_read(const char* path, const char* mode = "rb");

// Whether path may be written: absent, or a regular file (also through a link). False
// with errno set otherwise.
bool file_writable_target(const char* path);

// What a target that is a symbolic link means: the file it leads to (a save kept in
// another folder), or a name of the program's own that the new file takes over, so
// that nothing the link leads to is ever written (an installed copy).
enum class file_links { follow, replace };

// One output being written. The file goes to a new temporary file beside the file the
// target leads to (its name, shortened when the folder's name limit asks for it, then
// .PID-START-N.tmp, created exclusively, so two programs never share one); file_commit
// puts it in place. Dropped without a commit (an error, an early return), the temporary
// file is removed.
struct file_out {
    FILE* f = nullptr;
    std::string path;   // the file that is replaced: the target, or where its links lead
    std::string tmp;
    int slot = -1;      // its entry in the list of this process's temporary files
    file_links links = file_links::follow;
    file_out() = default;
    file_out(const file_out&) = delete;
    file_out& operator=(const file_out&) = delete;
    ~file_out();
};

// Starts writing path (mode "wb" or "w"). False with errno set when the target is neither
// absent nor a regular file, or the temporary file cannot be made. Temporary files that
// processes which have ended left beside the target are removed first.
bool file_begin(file_out* out, const char* path, const char* mode = "wb", file_links links = file_links::follow);
// Flushes, syncs and closes the temporary file and renames it over the target. False
// with errno set when any of it failed; the temporary file is gone either way.
bool file_commit(file_out* out);
// As file_commit, but puts the file in place only where nothing is: EEXIST when the
// target exists (it is left as it is).
bool file_commit_new(file_out* out);
// Drops what was written: closes and removes the temporary file. Keeps errno.
void file_abort(file_out* out);
// The whole of data as the new contents of path. False with errno set on failure.
bool file_write_whole(const char* path, const void* data, size_t size);

// Removes every temporary file this process is writing. Safe in a signal handler: a run
// told to stop calls it before it ends.
void file_remove_temps();

// A log written in place, line by line: each line reaches the file when it is added, so
// a program that ends abruptly leaves every line before that moment, whole. Opening it
// empties the file (a regular file or none; links are followed).
struct file_log {
    int fd = -1;
    off_t size = 0;   // the bytes of whole lines written
    file_log() = default;
    file_log(const file_log&) = delete;
    file_log& operator=(const file_log&) = delete;
    ~file_log();
};
bool file_log_open(file_log* log, const char* path);
// Appends one line (with its newline). On failure the file is cut back to its whole lines,
// the log is closed and errno says why.
bool file_log_line(file_log* log, const char* line, size_t size);
// Syncs and closes the log; false with errno set when that failed.
bool file_log_close(file_log* log);

// UTF-8 paths: the C library takes them as they are on this platform. A read-only mode
// opens only regular files, as file_open_read does.
FILE* u8fopen(const char* path, const char* mode);
bool u8rename(const char* from, const char* to);
int u8remove(const char* path);
// Finishes a file written to tmp beside path: flushes and syncs it, closes it, renames it
// over path and syncs the folder, so that after a crash either the old or the new file is
// there, whole. Closes f in every case; on failure removes tmp and leaves errno saying why.
bool u8commit(FILE* f, const char* tmp, const char* path);
