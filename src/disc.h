// Disc images: opens CUE (BIN/IMG, WAV, FLAC, MP3, Ogg Vorbis tracks), CloneCD, CD CHD,
// ISO and raw BIN/IMG images, maps every LBA to a source, reads 2048-byte data sectors
// and 588-frame audio sectors, lists the ISO 9660 root directory and fingerprints the
// data volume. One thread uses it at a time.
#pragma once
#include <cstdint>
#include <cstdio>

#include "files.h"   // u8fopen and the other file helpers, for the modules that include this
#include "version.h"

constexpr int CD_MAX_TRACKS = 99;
// Stereo 16-bit sample frames in one 2352-byte CD-DA sector: 75 sectors make a second
// of 44.1 kHz sound, and the drive plays one sector per tick.
constexpr int CD_FRAMES_PER_SECTOR = 588;
constexpr int32_t CD_AUDIO_HZ = 44100;

struct cd_track {
    uint8_t mode;     // 0 audio, 1 mode 1, 2 mode 2
    int32_t start;    // LBA of the track's INDEX 01
};

struct cd_toc {
    int32_t ntracks;           // 0..99
    cd_track tracks[100];      // tracks[0] is track 1
    int32_t leadout;           // first LBA after the last track
};

struct iso_entry {
    char name[32];    // identifier without its ";1" version, zero-terminated
    uint32_t lba;
    uint32_t size;    // bytes
};

// The boot header: sector 0 of a game disc begins with DISC_HEADER_MAGIC and names where
// its initial programs lie in the header area, the first bytes of the disc, of which the
// boot reads at most DISC_HEADER_AREA_MAX.
constexpr char DISC_HEADER_MAGIC[] = "KOVADISCSYSTEM";
constexpr uint32_t DISC_HEADER_AREA_MAX = 0x9000;
// Bytes of the header area that the header in sector0 (2048 bytes) names: up to the end
// of the sub CPU's program, at most DISC_HEADER_AREA_MAX; 0 without the header.
uint32_t disc_header_area(const uint8_t* sector0);

// Opens the image at path (closing any open disc first). On failure writes a message
// into err (at most errlen bytes; nothing when err is null) and returns false.
bool disc_open(const char* path, char* err, int errlen);
void disc_close();
bool disc_is_open();
// What the open disc's image lacks of what its own sheet or headers promise, as a
// sentence for the player; "" when it is whole. An image that lacks sectors of its first
// track does not open at all.
const char* disc_incomplete();
// A fault found while playing, as a sentence for the player, told once: an audio track
// whose decoder gives up part-way. "" when there is nothing new.
const char* disc_take_fault();
// The open disc's table of contents (all zero when none is open).
const cd_toc& disc_toc();

// 2048 bytes of user data of a data sector; zeros and false when unmapped or audio.
bool disc_read_data(uint32_t lba, uint8_t* out);
// One CD-DA sector: 588 stereo frames of signed 16-bit samples, left first, host order.
bool disc_read_audio(uint32_t lba, int16_t* out);

// The image's own path, then every further file it needs (1,024-byte texts).
int disc_image_files(const char* path, char (*out)[1024], int max);
// A CUE sheet line as the sheet parser reads it: after blanks and a byte-order mark,
// "FILE", then a name in double quotes or up to the next blank. Gives the name (not
// terminated) and what follows it; false when the parser would take no file from it.
bool disc_cue_file_line(const char* line, const char** name, size_t* len, const char** rest);

// ISO 9660 root directory of the open disc.
int iso_list(iso_entry* out, int max);
bool iso_find(const char* name, iso_entry* out);

// Release fingerprint: SHA-1 of the data volume's user data, 40 hex digits + NUL.
struct sha1_ctx {
    uint32_t state[5];
    uint64_t count;       // bytes absorbed
    uint8_t block[64];
};
void sha1_init(sha1_ctx* ctx);
void sha1_update(sha1_ctx* ctx, const void* data, size_t len);
void sha1_final(sha1_ctx* ctx, char out[41]);
void disc_id(char out[41]);

