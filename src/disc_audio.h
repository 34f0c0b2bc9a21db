// Audio files of disc images (WAV, FLAC, MP3, Ogg Vorbis): opened and read as CD sectors
// of 588 stereo 16-bit frames at 44.1 kHz, whatever their own rate and sample format.
// Used by the disc module only; one thread at a time.
#pragma once
#include <cstdint>

struct disc_audio_file;

enum disc_audio_format : int32_t { DISC_AUDIO_WAV, DISC_AUDIO_FLAC, DISC_AUDIO_MP3, DISC_AUDIO_OGG };

enum disc_audio_open_result {
    DISC_AUDIO_OPENED,     // *out holds the open file
    DISC_AUDIO_NOT_AUDIO,  // no audio file: the caller takes it as raw sectors
    DISC_AUDIO_REFUSED,    // a message is in err
};

// Opens path as an audio file: FLAC, MP3 and Ogg Vorbis files by their extension, WAV
// files by their header; any other file is no audio file.
disc_audio_open_result disc_audio_open(const char* path, disc_audio_file** out, char* err, int errlen);
void disc_audio_close(disc_audio_file* a);
disc_audio_format disc_audio_format_of(const disc_audio_file* a);
// The file's length in frames at the CD's rate, as its header promises it.
int64_t disc_audio_length(const disc_audio_file* a);
// The frames at the CD's rate that a file shorter than its header says still holds; -1
// for a whole file.
int64_t disc_audio_held(const disc_audio_file* a);
// One sector: the 588 frames at the CD's rate from frame `frame` of the file on.
void disc_audio_read(disc_audio_file* a, int64_t frame, int16_t* out);
