// Reads that fail part way through a file. The test program is linked with every call of
// fread (in the program's modules and in the tests) going through a wrapper first; while a
// ReadFailure lives, the wrapper fails the reads of one file from a given offset on with
// EIO, as a bad disk sector or a dropped network share would, after the earlier bytes
// were read as usual. The failure is the C library's own: the stream's error flag is set
// and errno says EIO.
#pragma once
#include <sys/types.h>

#include <string>

namespace testutil {

class ReadFailure {
public:
    // Reads of the file at path (the file itself, whatever name later opens it) that
    // start at offset or beyond fail; the earlier ones read the file.
    ReadFailure(const std::string& path, off_t offset);
    ~ReadFailure();
    ReadFailure(const ReadFailure&) = delete;
    ReadFailure& operator=(const ReadFailure&) = delete;
    // How many times a stream of the file was made to fail since this was made; a test
    // checks it, so that it never passes on reads that were never failed.
    int failures() const;
};

}  // namespace testutil
