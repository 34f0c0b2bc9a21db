// File helpers every module reads and writes its files through: UTF-8 paths, inputs that
// must be regular files (a FIFO or device named by mistake would block or never end),
// and outputs written whole into a temporary file of their own beside the target, then
// synced and renamed over it, so a failed or concurrent save never leaves a damaged or
// mixed file and never replaces a device, FIFO or folder. Includes nothing of the machine.
#pragma once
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

// One output being written. The file goes to a new temporary file beside the target
// (NAME.PID-N.tmp, created exclusively, so two programs never share one); file_commit puts
// it in place. Dropped without a commit (an error, an early return), the temporary file
// is removed.
struct file_out {
    FILE* f = nullptr;
    std::string path, tmp;
    file_out() = default;
    file_out(const file_out&) = delete;
    file_out& operator=(const file_out&) = delete;
    ~file_out();
};

// Starts writing path (mode "wb" or "w"). False with errno set when the target is neither
// absent nor a regular file, or the temporary file cannot be made.
bool file_begin(file_out* out, const char* path, const char* mode = "wb");
// Flushes, syncs and closes the temporary file and renames it over the target. False
// with errno set when any of it failed; the temporary file is gone either way.
bool file_commit(file_out* out);
// Drops what was written: closes and removes the temporary file. Keeps errno.
void file_abort(file_out* out);
// The whole of data as the new contents of path. False with errno set on failure.
bool file_write_whole(const char* path, const void* data, size_t size);

// UTF-8 paths: the C library takes them as they are on this platform.
FILE* u8fopen(const char* path, const char* mode);
bool u8rename(const char* from, const char* to);
int u8remove(const char* path);
// Finishes a file written to tmp beside path: flushes and syncs it, closes it, renames it
// over path and syncs the folder, so that after a crash either the old or the new file is
// there, whole. Closes f in every case; on failure removes tmp and leaves errno saying why.
bool u8commit(FILE* f, const char* tmp, const char* path);
