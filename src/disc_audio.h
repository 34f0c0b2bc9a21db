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

// Opens path as an audio file. Judged (a sheet's audio entry names it), the file's content
// decides: WAV (RIFF or RF64), FLAC, MP3 or Ogg Vorbis play, a headerless .bin, .raw or
// .pcm file is no audio file, and anything else is refused, saying what it is. Otherwise
// FLAC, MP3 and Ogg Vorbis files are taken by their extension and RIFF WAV files by their
// header; any other file is no audio file.
disc_audio_open_result disc_audio_open(const char* path, bool judge, disc_audio_file** out, char* err, int errlen);
void disc_audio_close(disc_audio_file* a);
disc_audio_format disc_audio_format_of(const disc_audio_file* a);
// The file's length in frames at the CD's rate, as its header promises it.
int64_t disc_audio_length(const disc_audio_file* a);
// The frames at the CD's rate that a file shorter than its header says still holds; -1
// for a whole file.
int64_t disc_audio_held(const disc_audio_file* a);
// Whether a file that promises no length ends before its stream does: an Ogg Vorbis file
// whose last page is cut or is not its stream's last. It plays what it holds.
bool disc_audio_ends_early(const disc_audio_file* a);
// One sector: the 588 frames at the CD's rate from frame `frame` of the file on.
void disc_audio_read(disc_audio_file* a, int64_t frame, int16_t* out);
// The file's name without its folder.
const char* disc_audio_name(const disc_audio_file* a);
// A fault found while reading, as a sentence, and only once: a compressed file whose
// decoder gave up part-way. "" when there is nothing new.
const char* disc_audio_take_fault();
// A position in frames at the CD's rate as minutes, seconds and hundredths ("1:02.50").
const char* disc_audio_clock(int64_t cd_frames, char (&out)[32]);
// How often the file's decoder was sought: reading sectors in order seeks only at the start.
int64_t disc_audio_seeks(const disc_audio_file* a);
