// CHD images of CDs, for the disc module: a file is judged before the library reads it,
// and its hunks are read telling a hunk cut from the file from a damaged one.
#pragma once
#include <cstdint>

// Opens the CHD at path once its header, hunk map and metadata chain are found sound.
// False with a message otherwise (nothing stays open then).
bool disc_chd_open(const char* path, char* err, int errlen);
void disc_chd_close();

// The track metadata text of index i ("CHT2", else the older "CHTR"), terminated; false
// when there is none.
bool disc_chd_track_text(int i, char (&text)[256]);

// CD frames in one hunk.
uint32_t disc_chd_hunk_frames();
// CD frames from the start whose hunks the file holds: a file cut short loses its last
// hunks, and what it lost is counted at open as missing.
int64_t disc_chd_held_frames();

enum disc_chd_result : uint8_t {
    CHD_FRAME_READ,       // *data points at the frame's 2448 bytes (until the next read)
    CHD_FRAME_MISSING,    // its hunk lies beyond the end of the file
    CHD_FRAME_DAMAGED,    // its hunk does not decode; told before
    CHD_FRAME_DAMAGED_NEW // its hunk does not decode, found now: the caller tells it, once
};
// The CD frame `frame` of the open CHD.
disc_chd_result disc_chd_frame(uint32_t frame, const uint8_t** data);
