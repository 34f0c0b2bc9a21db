// Disc images. Every image kind is turned into one table of extents (runs of LBAs on one
// source at an offset) and a TOC; the reads only ever look at the extents.
#include "disc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dr_libs/dr_flac.h>
// MP3 goes through the decoder front end of the miniaudio build we link (its ma_dr_mp3
// calls are compiled in but declared only inside its implementation section). The
// switches are the ones that build was made with, so the records have the same layout.
#include "miniaudio_config.h"
#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "disc_chd.h"

namespace {

enum source_kind : int32_t { SRC_RAW, SRC_SILENCE, SRC_WAV, SRC_FLAC, SRC_MP3, SRC_OGG, SRC_CHD };

// How a WAV file stores its samples; each is turned into signed 16-bit.
enum wav_sample : uint8_t { WAV_U8, WAV_S16, WAV_S24, WAV_S32, WAV_F32 };

struct disc_source {
    int32_t kind;
    FILE* file;            // raw, WAV and FLAC sources
    int64_t data_offset;   // WAV: first sample byte
    int64_t length;        // raw: bytes; decoded: frames at the CD's 44.1 kHz
    int64_t frames;        // decoded: frames at the file's own rate
    int64_t decode_pos;    // frame (at the file's rate) the decoder stands at (-1: unknown, seek first)
    int64_t lead_in;       // MP3: decoder frames before the track's first sample (tag frame, delays)
    drflac* flac;
    ma_decoder* mp3;
    stb_vorbis* ogg;
    int32_t channels;
    int64_t rate;          // decoded: the file's frames per second, as its header gives it
    uint8_t wav_sample;    // WAV: sample encoding
    uint8_t wav_bytes;     // WAV: bytes of one sample
    // The last frames before decode_pos, as left/right pairs: the next sector begins with
    // them when the file's rate is not the CD's, so reading on needs no seek back.
    int16_t held[2][2];
    int32_t held_n;
    int64_t cut_frames;    // WAV: frames its header promises beyond the end of the file
};

struct disc_extent {
    int32_t first;
    int32_t count;
    int32_t source;
    int64_t offset;        // raw: byte; decoded: PCM frame; CHD: CD frame; silence: 0
    uint16_t sector_size;
    uint8_t mode;
};

struct cue_track {
    int32_t number;
    uint8_t mode;
    uint16_t sector_size;
    int32_t source;
    int32_t index0, index1;   // frames, -1 = not given
    int32_t pregap, postgap;  // frames, 0 = none
};

constexpr int kMaxSources = 100;
constexpr int kMaxExtents = 256;
constexpr uint32_t kMaxCdSectors = 100 * 60 * 75;   // a hundred minutes
constexpr int kMaxChannels = 8;           // a decoder's frame in the scratch buffer
// Audio files play at any rate the decoder library converts; each sector is made from
// at most this many frames of the file (and one more on each side for the interpolation).
constexpr int64_t kMinRate = ma_standard_sample_rate_min, kMaxRate = ma_standard_sample_rate_max;
constexpr int kMaxInputFrames = int(CD_FRAMES_PER_SECTOR * kMaxRate / CD_AUDIO_HZ + 3);
constexpr int64_t kMaxFileFrames = int64_t(1) << 40;   // far beyond any CD, and no product overflows
constexpr size_t kCueLine = 1200;
constexpr size_t kNameMax = 1023;         // a FILE name as written
constexpr size_t kPathMax = 2099;         // a FILE name joined to the sheet's folder

disc_source srcs[kMaxSources];
int nsrc;
disc_extent ext[kMaxExtents];
int next;
cd_toc toc;
bool open_;
// Sectors that the image's own sheet or headers promise but its files do not hold, by
// TOC track, and what the player is told about them.
int64_t missing[CD_MAX_TRACKS];
char incomplete_note[200];

// Whether track 1's length is what its file holds (an ISO or raw image, or a sheet's
// track that ends its file): nothing but the volume it holds tells how long it should be.
bool first_track_open_ended;
// What the reads found damaged: the first thing not yet taken by the player's screen, how
// many more came since, and what an image being opened showed of it.
char notice[200];
int notices_untaken;
char open_damage[200];

bool ieq(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

[[gnu::format(printf, 3, 4)]] void err_set(char* err, int errlen, const char* fmt, ...) {
    if (!err || errlen <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, size_t(errlen), fmt, ap);
    va_end(ap);
}

// The text after the last '.' of the file name, or "" when there is none (a dot in a
// folder name is not the file's).
const char* ext_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(slash ? slash + 1 : path, '.');
    return dot ? dot + 1 : "";
}

std::string dir_of(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The path with the text from its last '.' replaced by new_ext (".img", ".cue" ...).
std::string with_ext(const std::string& path, const char* new_ext) {
    size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + new_ext;
}

// Opens a regular file for reading. A FIFO or device named by an image would block or
// never end, so anything else is refused.
FILE* open_regular(const char* path) { return file_open_read(path, "rb"); }

int64_t file_size(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : 0;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// LBAs are compared modulo 2^32 (a rebased pregap may lie below 0), so positions are
// stored as their low 32 bits.
int32_t lba32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Appends an extent. Empty or negative runs are never stored: the lookup compares
// unsigned, where a negative count would swallow almost every LBA.
void add_ext(int64_t first, int64_t count, int32_t source, int64_t offset, uint16_t sector_size, uint8_t mode) {
    if (count <= 0 || count > INT32_MAX || source < 0 || next >= kMaxExtents) return;
    ext[next++] = {lba32(first), int32_t(count), source, offset, sector_size, mode};
}

// The disc's one silence source, made on first use; -1 when the source table is full.
int silence_source() {
    for (int i = 0; i < nsrc; ++i)
        if (srcs[i].kind == SRC_SILENCE) return i;
    if (nsrc >= kMaxSources) return -1;
    srcs[nsrc] = {};
    srcs[nsrc].kind = SRC_SILENCE;
    return nsrc++;
}

void add_silence(int64_t first, int64_t count, uint8_t mode) {
    if (count <= 0) return;
    add_ext(first, count, silence_source(), 0, 2352, mode);
}

void add_toc(uint8_t mode, int64_t start) {
    if (toc.ntracks >= CD_MAX_TRACKS) return;
    toc.tracks[toc.ntracks++] = {mode, lba32(start)};
}

// a / b rounded towards minus infinity (b > 0), so that positions before a file's start
// keep their order.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Sectors the image should hold for the TOC track being laid out (track index `track`)
// that it does not.
void note_missing(int track, int64_t sectors) {
    if (sectors > 0 && track >= 0 && track < CD_MAX_TRACKS) missing[track] += sectors;
}

bool is_decoded(int32_t kind) { return kind >= SRC_WAV && kind <= SRC_OGG; }

// ---- sources ----

size_t flac_read(void* user, void* out, size_t n) { return fread(out, 1, n, static_cast<FILE*>(user)); }

drflac_bool32 flac_seek(void* user, int offset, drflac_seek_origin origin) {
    int whence = origin == drflac_seek_origin_start ? SEEK_SET : SEEK_CUR;
    return fseeko(static_cast<FILE*>(user), offset, whence) == 0;
}

// What a WAV file's "fmt " chunk says, or what it is taken to be without one.
struct wav_format {
    uint16_t tag = 1;        // 1 integer PCM, 3 float, 0xFFFE: the tag is in the extension
    int32_t channels = 2;
    uint32_t rate = CD_AUDIO_HZ;
    uint16_t bits = 16;
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The sample encoding of a WAV format; false with a message when it has none we convert
// (the decoder library's: 8-bit unsigned, 16-, 24- and 32-bit signed, 32-bit float).
bool wav_encoding(const wav_format& f, disc_source& s, const char* path, char* err, int errlen) {
    const unsigned bytes = (f.bits + 7u) / 8u;
    if (f.tag == 1 && bytes >= 1 && bytes <= 4) {
        static constexpr uint8_t kByBytes[] = {WAV_U8, WAV_S16, WAV_S24, WAV_S32};
        s.wav_sample = kByBytes[bytes - 1];
    } else if (f.tag == 3 && f.bits == 32) {
        s.wav_sample = WAV_F32;
    } else if (f.tag == 1 || f.tag == 3) {
        err_set(err, errlen, "unsupported audio in %s: %u-bit %s samples (8- to 32-bit integer and 32-bit float play)",
                path, unsigned(f.bits), f.tag == 1 ? "integer" : "float");
        return false;
    } else {
        err_set(err, errlen, "unsupported audio in %s: WAV sample format 0x%04x (integer and float samples play)", path,
                unsigned(f.tag));
        return false;
    }
    s.wav_bytes = uint8_t(bytes);
    return true;
}

// Walks the RIFF chunks of a WAVE file. False with a message when it has no "data" chunk
// or samples that cannot be converted.
bool wav_parse(FILE* f, disc_source& s, const char* path, char* err, int errlen) {
    wav_format fmt;
    uint8_t h[8];
    while (fread(h, 1, 8, f) == 8) {
        uint32_t size = le32(h + 4);
        int64_t skip = int64_t(size) + (size & 1);
        if (!memcmp(h, "fmt ", 4) && size >= 16) {
            uint8_t b[40] = {};
            const size_t want = size >= 40 ? 40 : 16;
            if (fread(b, 1, want, f) != want) break;
            fmt.tag = le16(b);
            fmt.channels = le16(b + 2);
            fmt.rate = le32(b + 4);
            fmt.bits = le16(b + 14);
            // The extensible form names the real format in the first two bytes of its GUID.
            if (fmt.tag == 0xFFFE && want == 40) fmt.tag = le16(b + 24);
            skip -= int64_t(want);
        } else if (!memcmp(h, "data", 4)) {
            if (!wav_encoding(fmt, s, path, err, errlen)) return false;
            // A header without a channel count is taken as stereo.
            s.channels = fmt.channels ? fmt.channels : 2;
            s.rate = fmt.rate;
            s.data_offset = ftello(f);
            const int64_t block = int64_t(s.channels) * s.wav_bytes;
            s.frames = int64_t(size) / block;
            const int64_t held_bytes = file_size(f) - s.data_offset;
            if (held_bytes < int64_t(size)) s.cut_frames = s.frames - (held_bytes > 0 ? held_bytes / block : 0);
            return true;
        }
        if (fseeko(f, skip, SEEK_CUR) != 0) break;
    }
    err_set(err, errlen, "bad wav file %s", path);
    return false;
}

// ---- Ogg Vorbis header check ----

constexpr size_t kOggCommentMax = 64u << 20;   // far above any real comment header

// One Ogg page header: 27 fixed bytes, then the lacing values. False at the end of the
// file or when the page does not begin with "OggS".
bool ogg_page(FILE* f, uint8_t (&lacing)[255], int* nseg) {
    uint8_t h[27];
    if (fread(h, 1, 27, f) != 27 || memcmp(h, "OggS", 4) != 0) return false;
    *nseg = h[26];
    return fread(lacing, 1, size_t(*nseg), f) == size_t(*nseg);
}

// The stream's second packet (the comment header), which begins on the second page and
// may run over several. False when it cannot be read in full.
bool ogg_comment_packet(FILE* f, std::string& packet) {
    uint8_t lacing[255];
    int nseg = 0;
    if (!ogg_page(f, lacing, &nseg)) return false;
    long body = 0;
    for (int i = 0; i < nseg; ++i) body += lacing[i];
    if (fseek(f, body, SEEK_CUR) != 0) return false;
    while (ogg_page(f, lacing, &nseg)) {
        for (int i = 0; i < nseg; ++i) {
            size_t at = packet.size();
            if (at + lacing[i] > kOggCommentMax) return false;
            packet.resize(at + lacing[i]);
            if (lacing[i] && fread(&packet[at], 1, lacing[i], f) != lacing[i]) return false;
            if (lacing[i] < 255) return true;
        }
    }
    return false;
}

// The decoder sizes its comment tables from the counts in the comment header before it
// reads them, and frees them by the same counts when it gives up: a damaged count makes
// it fail an allocation and then free through a null pointer, or size a table by a
// product that overflows. So every count and length must fit in the packet that holds it.
bool ogg_comments_fit(FILE* f) {
    std::string packet;
    if (!ogg_comment_packet(f, packet)) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
    size_t left = packet.size(), at = 7;   // type byte and "vorbis"
    if (left < at + 4) return false;
    left -= at;
    auto take = [&](uint64_t n) {
        if (n > left) return false;
        at += size_t(n);
        left -= size_t(n);
        return true;
    };
    auto length = [&](uint32_t* v) {
        if (left < 4) return false;
        *v = le32(p + at);
        return take(4);
    };
    uint32_t vendor = 0, count = 0;
    if (!length(&vendor) || !take(vendor) || !length(&count) || count > left / 4) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n;
        if (!length(&n) || !take(n)) return false;
    }
    return true;
}

// ---- MP3 lead-in and padding ----

// An encoder that writes a Xing/Info frame before the sound puts a frame of silence of
// its own at the start, and a LAME tag inside it records the encoder's delay and the
// padding added at the end. The decoder gives out that frame, then every delay: all of
// it is cut away so that the track lines up with the sound it was made from.
struct mp3_trim {
    int64_t lead_in = 0;   // decoder frames before the first sample of the sound
    int64_t tail = 0;      // decoder frames after its last sample
};

constexpr int kMp3DecoderDelay = 529;   // frames every layer III decoder adds in front

mp3_trim mp3_gapless(const char* path) {
    mp3_trim trim;
    FILE* f = open_regular(path);
    if (!f) return trim;
    uint8_t b[512] = {};
    long start = 0;
    if (fread(b, 1, 10, f) == 10 && !memcmp(b, "ID3", 3)) {   // an ID3v2 tag in front
        start = 10 + (long(b[6] & 0x7F) << 21 | long(b[7] & 0x7F) << 14 | long(b[8] & 0x7F) << 7 | long(b[9] & 0x7F));
        if (b[5] & 0x10) start += 10;   // its footer
    }
    size_t got = fseek(f, start, SEEK_SET) == 0 ? fread(b, 1, sizeof b, f) : 0;
    fclose(f);
    // A layer III frame header: sync, version (MPEG-1, 2 or 2.5), layer III.
    if (got < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || ((b[1] >> 3) & 3) == 1 || ((b[1] >> 1) & 3) != 1)
        return trim;
    const bool mpeg1 = ((b[1] >> 3) & 3) == 3, mono = (b[3] >> 6) == 3;
    const int frame_samples = mpeg1 ? 1152 : 576;
    size_t at = 4 + ((b[1] & 1) ? 0 : 2) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (at + 8 > got || (memcmp(b + at, "Xing", 4) != 0 && memcmp(b + at, "Info", 4) != 0)) return trim;
    const uint32_t flags = uint32_t(b[at + 4]) << 24 | b[at + 5] << 16 | b[at + 6] << 8 | b[at + 7];
    at += 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    trim.lead_in = frame_samples;
    // The LAME extension: a 9-byte encoder name, then the two 12-bit counts 21 bytes in.
    if (at + 24 > got) return trim;
    const uint8_t* lame = b + at;
    if (memcmp(lame, "LAME", 4) != 0 && memcmp(lame, "Lavc", 4) != 0 && memcmp(lame, "Lavf", 4) != 0) return trim;
    const int delay = lame[21] << 4 | lame[22] >> 4, padding = (lame[22] & 0x0F) << 8 | lame[23];
    trim.lead_in += delay + kMp3DecoderDelay;
    trim.tail = padding - kMp3DecoderDelay;
    return trim;
}

void source_close(disc_source& s) {
    if (s.flac) drflac_close(s.flac);
    if (s.mp3) {
        ma_decoder_uninit(s.mp3);
        free(s.mp3);
    }
    if (s.ogg) stb_vorbis_close(s.ogg);
    if (s.file) fclose(s.file);
    s = {};
}

// Why a source did not open. A file that opens but that its decoder refuses is damaged;
// one whose samples cannot be converted has its message written already.
enum open_result { OPENED, CANT_OPEN, DAMAGED, REFUSED };

open_result open_flac(const char* path, disc_source& s) {
    if (!(s.file = open_regular(path))) return CANT_OPEN;
    s.flac = drflac_open(flac_read, flac_seek, s.file, nullptr);
    if (!s.flac) return DAMAGED;
    s.kind = SRC_FLAC;
    s.frames = int64_t(s.flac->totalPCMFrameCount & INT64_MAX);
    s.channels = s.flac->channels;
    s.rate = s.flac->sampleRate;
    return OPENED;
}

open_result open_mp3(const char* path, disc_source& s) {
    FILE* probe = open_regular(path);
    if (!probe) return CANT_OPEN;
    fclose(probe);
    // Signed 16-bit output at the file's own channel count and rate.
    ma_decoder_config cfg = ma_decoder_config_init(ma_format_s16, 0, 0);
    cfg.encodingFormat = ma_encoding_format_mp3;
    s.mp3 = static_cast<ma_decoder*>(calloc(1, sizeof(ma_decoder)));
    if (!s.mp3) return CANT_OPEN;
    if (ma_decoder_init_file(path, &cfg, s.mp3) != MA_SUCCESS) {
        free(s.mp3);
        s.mp3 = nullptr;
        return DAMAGED;
    }
    ma_uint64 frames = 0;
    ma_decoder_get_length_in_pcm_frames(s.mp3, &frames);
    s.kind = SRC_MP3;
    s.frames = int64_t(frames & INT64_MAX);
    s.channels = int32_t(s.mp3->outputChannels);
    s.rate = s.mp3->outputSampleRate;
    // A tag whose counts do not fit the stream is not believed.
    const mp3_trim trim = mp3_gapless(path);
    if (trim.lead_in + trim.tail < s.frames) {
        s.lead_in = trim.lead_in;
        s.frames -= trim.lead_in + trim.tail;
        s.decode_pos = -1;   // the decoder stands before the track: seek first
    }
    return OPENED;
}

open_result open_ogg(const char* path, disc_source& s) {
    FILE* f = open_regular(path);
    if (!f) return CANT_OPEN;
    if (!(ogg_comments_fit(f) && fseek(f, 0, SEEK_SET) == 0)) {
        fclose(f);
        return DAMAGED;
    }
    // With close-on-free set the decoder owns the stream, also when it refuses the file:
    // it is closed already then.
    s.ogg = stb_vorbis_open_file(f, 1, nullptr, nullptr);
    if (!s.ogg) return DAMAGED;
    const stb_vorbis_info info = stb_vorbis_get_info(s.ogg);
    s.kind = SRC_OGG;
    s.frames = stb_vorbis_stream_length_in_samples(s.ogg);
    s.channels = info.channels;
    s.rate = info.sample_rate;
    return OPENED;
}

// A WAV file, or else a raw file of sectors.
open_result open_wav_or_raw(const char* path, disc_source& s, char* err, int errlen) {
    if (!(s.file = open_regular(path))) return CANT_OPEN;
    uint8_t h[12];
    if (fread(h, 1, 12, s.file) == 12 && !memcmp(h, "RIFF", 4) && !memcmp(h + 8, "WAVE", 4)) {
        s.kind = SRC_WAV;
        return wav_parse(s.file, s, path, err, errlen) ? OPENED : REFUSED;
    }
    s.kind = SRC_RAW;
    s.length = file_size(s.file);
    return OPENED;
}

// Frames at the CD's rate that `frames` frames at `rate` last, rounded up.
int64_t cd_frames(int64_t frames, int64_t rate) {
    if (frames > kMaxFileFrames) frames = kMaxFileFrames;
    return frames > 0 ? (frames * CD_AUDIO_HZ + rate - 1) / rate : 0;
}

// Sound the reads can convert to the CD's 44.1 kHz 16-bit stereo: rates the decoder
// library converts and channel counts it knows. False with a message otherwise.
bool playable(const disc_source& s, const char* path, char* err, int errlen) {
    if (s.rate < kMinRate || s.rate > kMaxRate) {
        err_set(err, errlen, "unsupported audio in %s: %lld Hz (%d to %d Hz play)", path, static_cast<long long>(s.rate),
                int(kMinRate), int(kMaxRate));
        return false;
    }
    if (s.channels < 1 || s.channels > MA_MAX_CHANNELS) {
        err_set(err, errlen, "unsupported audio in %s: %d channels (1 to %d play)", path, int(s.channels), MA_MAX_CHANNELS);
        return false;
    }
    return true;
}

int open_source(const char* path, char* err, int errlen) {
    if (nsrc >= kMaxSources) {
        err_set(err, errlen, "too many files in %s", path);
        return -1;
    }
    // A file that is not there (or no regular file) is named with the reason; one that is
    // there and does not decode, as such.
    if (FILE* f = open_regular(path)) {
        fclose(f);
    } else {
        err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return -1;
    }
    disc_source& s = srcs[nsrc];
    s = {};
    const char* ext_name = ext_of(path);
    open_result r = ieq(ext_name, "flac") ? open_flac(path, s)
                    : ieq(ext_name, "mp3") ? open_mp3(path, s)
                    : ieq(ext_name, "ogg") ? open_ogg(path, s)
                                           : open_wav_or_raw(path, s, err, errlen);
    if (r == OPENED && is_decoded(s.kind)) {
        if (playable(s, path, err, errlen)) s.length = cd_frames(s.frames, s.rate);
        else r = REFUSED;
    }
    if (r != OPENED) {
        const int why = errno;
        source_close(s);
        if (r == CANT_OPEN && why) err_set(err, errlen, "can't open %s: %s", path, file_strerror(why));
        else if (r == CANT_OPEN) err_set(err, errlen, "can't open %s", path);
        else if (r == DAMAGED) err_set(err, errlen, "damaged audio file %s", path);
        return -1;
    }
    return nsrc++;
}

// ---- CUE sheets ----

const char* skip_space(const char* p) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Start of the line's content: white space, then a UTF-8 byte-order mark, skipped.
const char* line_start(const char* line) {
    const char* p = skip_space(line);
    if (!memcmp(p, "\xEF\xBB\xBF", 3)) p += 3;
    return p;
}

bool starts(const char* p, const char* word) { return !strncmp(p, word, strlen(word)); }

// A decimal integer as the C library's %d reads it, held within +-10^7 so that no
// later sum can overflow; false when there are no digits.
bool read_int(const char*& p, int32_t& out) {
    char* end;
    long long v = strtoll(p, &end, 10);
    if (end == p) return false;
    p = end;
    out = int32_t(v < -10000000 ? -10000000 : v > 10000000 ? 10000000 : v);
    return true;
}

// One word of at most 31 characters after white space.
void read_word(const char*& p, char (&word)[32]) {
    p = skip_space(p);
    size_t n = 0;
    while (*p && !isspace(static_cast<unsigned char>(*p)) && n < 31) word[n++] = *p++;
    word[n] = 0;
}

// m:s:f in frames (75 a second); missing fields are 0.
int32_t msf_frames(const char* word) {
    int32_t f[3] = {0, 0, 0};
    const char* p = word;
    for (int i = 0; i < 3; ++i) {
        if (!read_int(p, f[i])) break;
        if (*p++ != ':') break;
    }
    int64_t frames = int64_t(f[0]) * 4500 + int64_t(f[1]) * 75 + f[2];
    return int32_t(frames < -(1 << 30) ? -(1 << 30) : frames > (1 << 30) ? (1 << 30) : frames);
}

// The name after a FILE keyword: in double quotes, or up to the next blank.
bool file_name_span(const char* p, const char** name, size_t* len, const char** rest) {
    p = skip_space(p);
    const char* end;
    if (*p == '"') {
        end = strchr(p + 1, '"');
        if (!end) return false;
        *name = p + 1;
        *rest = end + 1;
    } else {
        end = p;
        while (*end && !isspace(static_cast<unsigned char>(*end))) ++end;
        *name = p;
        *rest = end;
    }
    *len = size_t(end - *name);
    return true;
}

// The FILE line's name (quoted or bare) into name; false when a quote is not closed.
bool cue_file_name(const char* p, std::string& name) {
    const char* start;
    size_t len;
    const char* rest;
    if (!file_name_span(p, &start, &len, &rest)) return false;
    name.assign(start, len);
    return true;
}

bool is_absolute(const std::string& name) { return (!name.empty() && name[0] == '/') || (name.size() > 1 && name[1] == ':'); }

// The FILE name as the sheet means it; false when it does not fit the path limits
// (such a name is refused, never cut).
bool cue_full_path(const std::string& dir, const std::string& name, std::string& out) {
    if (name.size() > kNameMax) return false;
    if (is_absolute(name)) {
        out = name;
        return true;
    }
    if (dir.size() > kNameMax) return false;
    out = dir + name;
    return out.size() <= kPathMax;
}

struct cue_type {
    const char* prefix;
    uint8_t mode;
    uint16_t sector_size;
};
constexpr cue_type kCueTypes[] = {
    {"AUDIO", 0, 2352}, {"MODE1/2048", 1, 2048}, {"MODE1/2352", 1, 2352}, {"MODE2/2336", 2, 2336}, {"MODE2", 2, 2352},
};

void cue_layout(cue_track* tracks, int ntracks) {
    int64_t d = 0;
    for (int g = 0; g < ntracks;) {
        int end = g;
        while (end < ntracks && tracks[end].source == tracks[g].source) ++end;
        const disc_source& src = srcs[tracks[g].source];
        bool decoded = is_decoded(src.kind);
        int64_t e = d, gap = 0, bytes = 0, prev = 0, size = tracks[g].sector_size;
        for (int i = g; i < end; ++i) {
            cue_track& tr = tracks[i];
            if (tr.index1 == -1) tr.index1 = tr.index0 != -1 ? tr.index0 : 0;
            int64_t t = tr.index0 != -1 ? tr.index0 : tr.index1;
            bytes += (t - prev) * size;
            size = tr.sector_size;
            prev = t;
            if (tr.pregap > 0) {
                add_silence(d + gap + t, tr.pregap, tr.mode);
                gap += tr.pregap;
            }
            bool last = i + 1 == end;
            int64_t u;
            if (!last) u = tracks[i + 1].index0 != -1 ? tracks[i + 1].index0 : tracks[i + 1].index1;
            else if (decoded) u = (src.length + CD_FRAMES_PER_SECTOR - 1) / CD_FRAMES_PER_SECTOR;
            else {
                int64_t rest = src.length - bytes;   // floor division: a start past the end gives a negative run
                u = t + (rest >= 0 ? rest / size : -((-rest + size - 1) / size));
            }
            add_ext(d + gap + t, u - t, tr.source, decoded ? t * CD_FRAMES_PER_SECTOR : bytes, tr.sector_size, tr.mode);
            // The sheet promises the sectors up to the next track's start, and at least one
            // sector of a file's last track; a WAV header promises its data chunk. A cut
            // file lacks its sectors from the first it does not hold whole to the end of
            // the chunk, and each track it plays is told its part of them.
            if (decoded) {
                if (src.cut_frames > 0) {
                    const int64_t promised_end = (src.length + CD_FRAMES_PER_SECTOR - 1) / CD_FRAMES_PER_SECTOR;
                    const int64_t held = cd_frames(src.frames - src.cut_frames, src.rate) / CD_FRAMES_PER_SECTOR;
                    note_missing(toc.ntracks, std::min(u, promised_end) - std::max(t, held));
                }
            } else {
                const int64_t promised = last ? std::max<int64_t>(u - t, 1) : std::max<int64_t>(u - t, 0);
                note_missing(toc.ntracks, promised - std::clamp<int64_t>(floor_div(src.length - bytes, size), 0, promised));
            }
            if (toc.ntracks == 0 && last && !decoded) first_track_open_ended = true;
            add_toc(tr.mode, d + gap + tr.index1);
            if (last) e = d + gap + u;
            if (tr.postgap > 0) {
                add_silence(d + gap + u, tr.postgap, tr.mode);
                gap += tr.postgap;
                if (last) e += tr.postgap;
            }
        }
        d = e;
        g = end;
    }
    toc.leadout = lba32(d);
}

bool open_cue(const char* path, char* err, int errlen) {
    FILE* f = open_regular(path);
    if (!f) {
        err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return false;
    }
    std::string dir = dir_of(path);
    static cue_track tracks[CD_MAX_TRACKS];
    int ntracks = 0, current = -1;
    char line[kCueLine];
    while (fgets(line, sizeof line, f)) {
        const char* p = line_start(line);
        cue_track* last = ntracks ? &tracks[ntracks - 1] : nullptr;
        if (starts(p, "FILE")) {
            std::string name, full;
            if (!cue_file_name(p + 4, name)) continue;
            if (!cue_full_path(dir, name, full)) {
                fclose(f);
                err_set(err, errlen, "can't open %s: %s", (is_absolute(name) ? name : dir + name).c_str(),
                        strerror(ENAMETOOLONG));
                return false;
            }
            if (nsrc >= kMaxSources) {
                fclose(f);
                err_set(err, errlen, "too many files in %s", path);
                return false;
            }
            current = open_source(full.c_str(), err, errlen);
            if (current < 0) {
                fclose(f);
                return false;
            }
        } else if (starts(p, "TRACK")) {
            if (current < 0 || ntracks >= CD_MAX_TRACKS) continue;
            cue_track& tr = tracks[ntracks++];
            tr = {0, 1, 2352, current, -1, -1, 0, 0};
            const char* q = p + 5;
            char type[32] = "";
            if (read_int(q, tr.number)) read_word(q, type);
            for (const cue_type& ct : kCueTypes)
                if (starts(type, ct.prefix)) {
                    tr.mode = ct.mode;
                    tr.sector_size = ct.sector_size;
                    break;
                }
        } else if (starts(p, "INDEX")) {
            const char* q = p + 5;
            int32_t number;
            char word[32] = "";
            if (!last || !read_int(q, number)) continue;
            read_word(q, word);
            if (number == 0) last->index0 = msf_frames(word);
            else if (number == 1) last->index1 = msf_frames(word);
        } else if (starts(p, "PREGAP") || starts(p, "POSTGAP")) {
            if (!last) continue;
            bool pre = p[1] == 'R';
            const char* q = p + (pre ? 6 : 7);
            char word[32] = "";
            read_word(q, word);
            (pre ? last->pregap : last->postgap) = msf_frames(word);
        }
    }
    fclose(f);
    if (!ntracks) {
        err_set(err, errlen, "no tracks in %s", path);
        return false;
    }
    cue_layout(tracks, ntracks);
    return true;
}

// ---- CloneCD ----

bool open_ccd(const char* path, char* err, int errlen) {
    FILE* f = open_regular(path);
    if (!f) {
        err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return false;
    }
    struct ccd_track {
        uint8_t mode;
        int32_t start;
    } tracks[CD_MAX_TRACKS];
    int ntracks = 0;
    bool in_track = false;
    // The TOC entry of point 0xA2 gives the lead-out: where the image should end.
    bool in_leadout = false;
    int64_t claimed_end = -1;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        int v;
        if (line[0] == '[') in_leadout = false;
        if (sscanf(line, "[TRACK %d]", &v) == 1) {
            if (ntracks < CD_MAX_TRACKS) {
                tracks[ntracks++] = {1, 0};
                in_track = true;
            }
        } else if (sscanf(line, "Point=%i", &v) == 1) {
            in_leadout = v == 0xA2;
        } else if (in_leadout && sscanf(line, "PLBA=%d", &v) == 1) {
            claimed_end = v;
        } else if (!in_track) {
            continue;
        } else if (sscanf(line, "MODE=%d", &v) == 1) {
            tracks[ntracks - 1].mode = v == 0 ? 0 : v == 1 ? 1 : 2;
        } else if (sscanf(line, "INDEX 1=%d", &v) == 1) {
            tracks[ntracks - 1].start = v;
        }
    }
    fclose(f);
    int src = open_source(with_ext(path, ".img").c_str(), err, errlen);
    if (src < 0) return false;
    int64_t leadout = srcs[src].length / 2352;
    for (int n = 0; n < ntracks; ++n) {
        int64_t first = n ? tracks[n].start : 0;
        int64_t end = n + 1 < ntracks ? tracks[n + 1].start : leadout;
        add_ext(first, end - first, src, first * 2352, 2352, tracks[n].mode);
        // A track runs to the next one's start, the last one to the lead-out that the
        // control file names, and holds at least one sector.
        const int64_t promised_end = n + 1 < ntracks ? std::max(end, first) : std::max({claimed_end, leadout, first + 1});
        note_missing(toc.ntracks, promised_end - std::max(first, std::min(leadout, promised_end)));
        add_toc(tracks[n].mode, tracks[n].start);
    }
    toc.leadout = lba32(leadout);
    return true;
}

// ---- CHD ----

struct chd_type {
    const char* name;
    uint8_t mode;
    uint16_t sector_size;
};
constexpr chd_type kChdTypes[] = {
    {"AUDIO", 0, 2352}, {"MODE1", 1, 2048}, {"MODE1_RAW", 1, 2352}, {"MODE2_FORM1", 2, 2048},
};

bool open_chd(const char* path, char* err, int errlen) {
    if (!disc_chd_open(path, err, errlen)) return false;
    int src = nsrc < kMaxSources ? nsrc++ : -1;
    if (src >= 0) {
        srcs[src] = {};
        srcs[src].kind = SRC_CHD;
    }
    int64_t lba = 0, frame = 0;
    struct { int32_t track; int64_t first, count; } runs[CD_MAX_TRACKS];   // each track's CHD frames
    int i = 0;
    char text[256];
    for (; i < CD_MAX_TRACKS && disc_chd_track_text(i, text); ++i) {
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        char type[32] = "", subtype[32] = "", pgtype[32] = "", pgsub[32] = "";
        int n = sscanf(text, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d", &number,
                       type, subtype, &frames, &pregap, pgtype, pgsub, &postgap);
        if (n <= 3) sscanf(text, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d", &number, type, subtype, &frames);
        uint8_t mode = 2;
        uint16_t size = 2352;
        for (const chd_type& ct : kChdTypes)
            if (!strcmp(type, ct.name)) {
                mode = ct.mode;
                size = ct.sector_size;
            }
        bool stored_pregap = pgtype[0] == 'V';
        if (pregap > 0 && !stored_pregap && i > 0) {
            add_silence(lba, pregap, mode);
            lba += pregap;
        }
        add_ext(lba, frames, src, frame, size, mode);
        runs[i] = {toc.ntracks, frame, frames > 0 ? frames : 0};
        add_toc(mode, lba + (stored_pregap ? pregap : 0));
        lba += frames;
        frame += (int64_t(frames) + 3) / 4 * 4;
        if (postgap > 0) {
            add_silence(lba, postgap, mode);
            lba += postgap;
        }
    }
    if (i == 0) {
        err_set(err, errlen, "CHD has no CD track metadata");
        return false;
    }
    const int64_t readable = disc_chd_held_frames();
    for (int k = 0; k < i; ++k) {
        const int64_t end = runs[k].first + runs[k].count;
        note_missing(runs[k].track, end - std::clamp(readable, runs[k].first, end));
    }
    toc.leadout = lba32(lba);
    return true;
}

// ---- ISO and raw ----

bool open_iso(const char* path, char* err, int errlen) {
    const char* ext_name = ext_of(path);
    if (ieq(ext_name, "bin") || ieq(ext_name, "img")) {
        std::string cue = with_ext(path, ".cue");
        if (FILE* f = open_regular(cue.c_str())) {
            fclose(f);
            return open_cue(cue.c_str(), err, errlen);
        }
    }
    int src = open_source(path, err, errlen);
    if (src < 0) return false;
    uint16_t size = 2048;
    static constexpr uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    uint8_t h[12];
    FILE* f = srcs[src].file;
    if (f && fseeko(f, 0, SEEK_SET) == 0 && fread(h, 1, 12, f) == 12 && !memcmp(h, kSync, 12)) size = 2352;
    int64_t sectors = srcs[src].length / size;
    add_ext(0, sectors, src, 0, size, 1);
    first_track_open_ended = true;
    add_toc(1, 0);
    toc.leadout = lba32(sectors);
    return true;
}

// ---- reads ----

const disc_extent* find_extent(uint32_t lba) {
    for (int i = 0; i < next; ++i)
        if (lba - uint32_t(ext[i].first) < uint32_t(ext[i].count)) return &ext[i];
    return nullptr;
}

// Tells that the CHD hunk holding `frame` does not decode, naming the sectors it covers:
// on the standard error stream and to the player's screen (disc_take_notice) when the disc
// is open, else to the open in progress, which refuses the image.
void tell_damaged(uint32_t frame) {
    const int64_t per_hunk = disc_chd_hunk_frames(), hunk = frame / per_hunk;
    const int64_t lo = hunk * per_hunk, hi = lo + per_hunk;   // the hunk's frames
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (int i = 0; i < next; ++i) {
        const disc_extent& x = ext[i];
        const int64_t a = std::max(lo, x.offset), b = std::min(hi, x.offset + x.count);
        if (srcs[x.source].kind != SRC_CHD || a >= b) continue;
        first = std::min(first, x.first + (a - x.offset));
        last = std::max(last, x.first + (b - 1 - x.offset));
    }
    char text[sizeof notice];
    if (first > last)
        snprintf(text, sizeof text, "the image is damaged: hunk %lld of the CHD does not decode", static_cast<long long>(hunk));
    else if (first == last)
        snprintf(text, sizeof text, "the image is damaged: sector %lld (hunk %lld of the CHD) does not decode",
                 static_cast<long long>(first), static_cast<long long>(hunk));
    else
        snprintf(text, sizeof text, "the image is damaged: sectors %lld to %lld (hunk %lld of the CHD) do not decode",
                 static_cast<long long>(first), static_cast<long long>(last), static_cast<long long>(hunk));
    if (!open_) {
        if (!open_damage[0]) memcpy(open_damage, text, sizeof text);
        return;
    }
    fprintf(stderr, "disc: %s\n", text);
    if (notices_untaken++ == 0) memcpy(notice, text, sizeof text);
}

bool read_raw(const disc_extent& x, uint32_t lba, uint8_t* out, uint32_t skip, uint32_t length) {
    disc_source& s = srcs[x.source];
    uint32_t rel = lba - uint32_t(x.first);
    if (s.kind == SRC_SILENCE) {
        memset(out, 0, length);
        return true;
    }
    if (s.kind == SRC_CHD) {
        const uint32_t frame = uint32_t(uint64_t(x.offset) + rel);
        const uint8_t* data = nullptr;
        const disc_chd_result r = disc_chd_frame(frame, &data);
        if (r == CHD_FRAME_READ) {
            memcpy(out, data + skip, length);
            return true;
        }
        // A hunk cut from the file was counted at open; a damaged one is told when found.
        if (r == CHD_FRAME_DAMAGED_NEW) tell_damaged(frame);
        memset(out, 0, length);
        return false;
    }
    size_t got = 0;
    int64_t pos = x.offset + skip + int64_t(rel) * x.sector_size;
    // A failed seek must not read from wherever the stream stood.
    if (s.file && pos >= 0 && fseeko(s.file, pos, SEEK_SET) == 0) got = fread(out, 1, length, s.file);
    memset(out + got, 0, length - got);
    return true;
}

// One WAV sample as signed 16-bit: the top 16 bits of an integer sample (as the decoder
// library converts them, without dither), a float sample clipped to -1..1 and scaled.
int16_t wav_sample_s16(const uint8_t* p, uint8_t kind) {
    switch (kind) {
    case WAV_U8: return int16_t((p[0] - 128) * 256);
    case WAV_S16: return int16_t(p[0] | p[1] << 8);
    case WAV_S24: return int16_t(p[1] | p[2] << 8);
    case WAV_S32: return int16_t(p[2] | p[3] << 8);
    default: {
        const uint32_t bits = le32(p);   // an IEEE single, least significant byte first
        float x;
        memcpy(&x, &bits, 4);
        if (!(x > -1.0f)) x = x != x ? 0.0f : -1.0f;   // NaN plays as silence
        if (x > 1.0f) x = 1.0f;
        return int16_t(x * 32767.0f);
    }
    }
}

// Frames [first, first + n) of a WAV file as left/right pairs; frames outside its data
// stay zero.
void wav_frames(disc_source& s, int64_t first, int n, int16_t* lr) {
    const int64_t block = int64_t(s.channels) * s.wav_bytes;
    const int second = s.channels > 1 ? s.wav_bytes : 0;
    int done = first < 0 ? int(first < -n ? n : -first) : 0;
    uint8_t buf[16384];
    const int per_read = int(sizeof buf / size_t(block));
    while (done < n && first + done < s.frames) {
        int64_t want = std::min<int64_t>({n - done, per_read, s.frames - (first + done)});
        if (fseeko(s.file, s.data_offset + (first + done) * block, SEEK_SET) != 0) return;
        const int got = int(fread(buf, 1, size_t(want * block), s.file) / size_t(block));
        for (int i = 0; i < got; ++i) {
            lr[2 * (done + i)] = wav_sample_s16(buf + i * block, s.wav_sample);
            lr[2 * (done + i) + 1] = wav_sample_s16(buf + i * block + second, s.wav_sample);
        }
        if (got < want) return;
        done += got;
    }
}

// Decodes up to n frames from where the decoder stands into lr as left/right pairs;
// returns how many came.
int decode_frames(disc_source& s, int n, int16_t* lr) {
    // The decoders write frames of their own channel count: never more than the buffer holds.
    int16_t pcm[CD_FRAMES_PER_SECTOR * kMaxChannels];
    const int c = s.channels > kMaxChannels ? kMaxChannels : s.channels;
    int done = 0;
    while (done < n) {
        int64_t want = std::min(n - done, CD_FRAMES_PER_SECTOR);
        int64_t got;
        if (s.kind == SRC_FLAC) got = int64_t(drflac_read_pcm_frames_s16(s.flac, uint64_t(want), pcm));
        else if (s.kind == SRC_MP3) {
            // The encoder's padding after the sound is not read out.
            const int64_t room = s.frames - s.decode_pos;
            if (room < want) want = room > 0 ? room : 0;
            ma_uint64 k = 0;
            if (want) ma_decoder_read_pcm_frames(s.mp3, pcm, uint64_t(want), &k);
            got = int64_t(k);
        } else got = stb_vorbis_get_samples_short_interleaved(s.ogg, c, pcm, c * int(want));
        if (got <= 0) break;
        if (got > want) got = want;
        for (int64_t i = 0; i < got; ++i) {
            lr[2 * (done + i)] = pcm[i * c];
            lr[2 * (done + i) + 1] = pcm[i * c + (c > 1 ? 1 : 0)];
        }
        done += int(got);
        s.decode_pos += got;
    }
    return done;
}

// Frames [first, first + n) of a FLAC, MP3 or Ogg Vorbis file as left/right pairs. The
// decoder reads on from where it stands when it can and seeks otherwise; frames it does
// not deliver stay zero.
void decoded_frames(disc_source& s, int64_t first, int n, int16_t* lr) {
    int done = first < 0 ? int(first < -n ? n : -first) : 0;
    // The frames just before the decoder's position were kept from the last read.
    if (s.decode_pos >= 0 && first + done < s.decode_pos && first + done >= s.decode_pos - s.held_n) {
        for (; done < n && first + done < s.decode_pos; ++done) {
            const int16_t* f = s.held[s.held_n - (s.decode_pos - (first + done))];
            lr[2 * done] = f[0];
            lr[2 * done + 1] = f[1];
        }
    }
    if (done == n) return;
    const int64_t at = first + done;
    if (at != s.decode_pos) {
        bool sought = s.kind == SRC_FLAC  ? drflac_seek_to_pcm_frame(s.flac, uint64_t(at))
                      : s.kind == SRC_MP3 ? ma_decoder_seek_to_pcm_frame(s.mp3, uint64_t(at + s.lead_in)) == MA_SUCCESS
                                          : at <= INT32_MAX && stb_vorbis_seek(s.ogg, uint32_t(at)) != 0;
        if (!sought) {   // decoding from where it stands would give the wrong sound
            s.decode_pos = -1;
            s.held_n = 0;
            return;
        }
        s.decode_pos = at;
    }
    const int got = decode_frames(s, n - done, lr + 2 * done);
    s.held_n = std::min(done + got, 2);
    for (int k = 0; k < s.held_n; ++k) {
        const int16_t* f = lr + 2 * (done + got - s.held_n + k);
        s.held[k][0] = f[0];
        s.held[k][1] = f[1];
    }
}

// One sector of a decoded source at the CD's rate, from output frame x on. A file at
// another rate is interpolated linearly between the two frames around each output
// frame's position, in integers, so that a sector depends only on its place in the file:
// read in order or after a seek, on any host, it comes out the same.
void read_decoded(disc_source& s, int64_t x, int16_t* out) {
    const int64_t rate = s.rate;
    const int64_t i0 = floor_div(x * rate, CD_AUDIO_HZ);
    const int n = int(floor_div((x + CD_FRAMES_PER_SECTOR - 1) * rate, CD_AUDIO_HZ) - i0 + 2);
    int16_t in[kMaxInputFrames * 2] = {};
    if (s.kind == SRC_WAV) wav_frames(s, i0, n, in);
    else decoded_frames(s, i0, n, in);
    for (int k = 0; k < CD_FRAMES_PER_SECTOR; ++k) {
        const int64_t pos = (x + k) * rate, q = floor_div(pos, CD_AUDIO_HZ);
        const int64_t i = q - i0, f = pos - q * CD_AUDIO_HZ;
        for (int ch = 0; ch < 2; ++ch) {
            const int64_t v = in[2 * i + ch] * (CD_AUDIO_HZ - f) + in[2 * (i + 1) + ch] * f;
            out[2 * k + ch] = int16_t(floor_div(v + CD_AUDIO_HZ / 2, CD_AUDIO_HZ));
        }
    }
}

// Whether a sector's bytes lie in the image (a gap's silence counts as there).
bool sector_held(uint32_t lba) {
    const disc_extent* x = find_extent(lba);
    if (!x) return false;
    const disc_source& s = srcs[x->source];
    const int64_t rel = int64_t(lba - uint32_t(x->first));
    if (s.kind == SRC_SILENCE) return true;
    if (s.kind == SRC_CHD) return x->offset + rel < disc_chd_held_frames();
    return !is_decoded(s.kind) && x->offset + (rel + 1) * x->sector_size <= s.length;
}

// An image that lacks its boot sectors or part of its first track, or whose boot sectors
// are damaged, cannot start: false with a message. One that lacks only later sectors opens
// and says so.
bool complete_enough(char* err, int errlen) {
    uint8_t s[2048];
    const bool boots = sector_held(0) && disc_read_data(0, s) && !memcmp(s, DISC_HEADER_MAGIC, sizeof DISC_HEADER_MAGIC - 1);
    const uint32_t area = boots ? disc_header_area(s) : 0;
    const uint32_t need = (area + 2047) / 2048;
    uint32_t held = 0;
    while (held < need && sector_held(held)) ++held;
    for (uint32_t lba = 1; lba < held && !open_damage[0]; ++lba) disc_read_data(lba, s);
    if (open_damage[0]) {   // found reading the boot sectors
        err_set(err, errlen, "%s", open_damage);
        return false;
    }
    if (held < need) {
        err_set(err, errlen, "the image is incomplete: its boot sectors are missing (it holds %u of the %u they take)",
                unsigned(held), unsigned(need));
        return false;
    }
    // A first track as long as its file is only as long as the file was when it was cut:
    // the volume descriptor tells how long it should be, unless it names more sectors than
    // any CD holds (then it tells nothing). A disc that boots keeps that descriptor at
    // sector 16: such a track that ends before it, or any that holds no sector, is cut.
    const disc_extent* first = find_extent(0);
    const int64_t first_end = first ? int64_t(first->first) + first->count : 0;
    if (first_track_open_ended && first_end > 16 && disc_read_data(16, s) && !memcmp(s + 1, "CD001", 5) &&
        le32(s + 80) <= kMaxCdSectors)
        note_missing(0, int64_t(le32(s + 80)) - first_end);
    int64_t total = 0;
    int from = 0;
    for (int t = CD_MAX_TRACKS - 1; t >= 0; --t)
        if (missing[t] > 0) total += missing[t], from = t;
    const bool one = total == 1;
    if (missing[0] > 0) {
        err_set(err, errlen, "the image is incomplete: %lld sector%s of its first track %s missing",
                static_cast<long long>(missing[0]), missing[0] == 1 ? "" : "s", missing[0] == 1 ? "is" : "are");
        return false;
    }
    if (first_track_open_ended && (first_end <= 0 || (boots && first_end <= 16))) {
        const long long n = first_end > 0 ? first_end : 0;
        err_set(err, errlen, "the image is incomplete: it ends after %lld sector%s, before its volume descriptor at sector 16", n,
                n == 1 ? "" : "s");
        return false;
    }
    if (total > 0)
        snprintf(incomplete_note, sizeof incomplete_note, "the image is incomplete: %lld sector%s from track %d on %s missing",
                 static_cast<long long>(total), one ? "" : "s", from + 1, one ? "is" : "are");
    return true;
}

}  // namespace

// ---- public ----

bool disc_is_open() { return open_; }
const char* disc_incomplete() { return incomplete_note; }

const char* disc_take_notice() {
    static char taken[sizeof notice + 48];
    if (notices_untaken == 0) return nullptr;
    if (notices_untaken == 1) snprintf(taken, sizeof taken, "%s", notice);
    else snprintf(taken, sizeof taken, "%s (and %d more damaged parts)", notice, notices_untaken - 1);
    notices_untaken = 0;
    return taken;
}

uint32_t disc_header_area(const uint8_t* s) {
    if (memcmp(s, DISC_HEADER_MAGIC, sizeof DISC_HEADER_MAGIC - 1) != 0) return 0;
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    // The sum is taken in 64 bits: no header can make it wrap.
    const uint64_t sp_end = uint64_t(be32(s + 0x40)) + be32(s + 0x44);
    return uint32_t(sp_end < DISC_HEADER_AREA_MAX ? sp_end : DISC_HEADER_AREA_MAX);
}
const cd_toc& disc_toc() { return toc; }

void disc_close() {
    for (int i = 0; i < nsrc; ++i) source_close(srcs[i]);
    disc_chd_close();
    memset(ext, 0, sizeof ext);
    toc = {};
    nsrc = next = 0;
    memset(missing, 0, sizeof missing);
    incomplete_note[0] = 0;
    first_track_open_ended = false;
    notice[0] = open_damage[0] = 0;
    notices_untaken = 0;
    open_ = false;
}

bool disc_open(const char* path, char* err, int errlen) {
    disc_close();
    // The image itself first: a missing file or a folder is named as such, whatever its
    // name ends in.
    if (FILE* f = open_regular(path)) {
        fclose(f);
    } else {
        err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return false;
    }
    const char* e = ext_of(path);
    bool ok;
    if (ieq(e, "cue")) ok = open_cue(path, err, errlen);
    else if (ieq(e, "ccd")) ok = open_ccd(path, err, errlen);
    else if (ieq(e, "chd")) ok = open_chd(path, err, errlen);
    else if (ieq(e, "iso") || ieq(e, "bin") || ieq(e, "img")) ok = open_iso(path, err, errlen);
    else {
        err_set(err, errlen, "unsupported disc image type .%s (use cue, iso, chd or ccd)", e);
        ok = false;
    }
    if (!ok) {
        disc_close();
        return false;
    }
    if (toc.ntracks > 0 && toc.tracks[0].start != 0) {
        uint32_t s = uint32_t(toc.tracks[0].start);
        for (int i = 0; i < next; ++i) ext[i].first = int32_t(uint32_t(ext[i].first) - s);
        for (int i = 0; i < toc.ntracks; ++i) toc.tracks[i].start = int32_t(uint32_t(toc.tracks[i].start) - s);
        toc.leadout = int32_t(uint32_t(toc.leadout) - s);
    }
    if (toc.ntracks == 0 || toc.tracks[0].mode == 0) {
        disc_close();
        err_set(err, errlen, "the first track is not a data track");
        return false;
    }
    if (!complete_enough(err, errlen)) {
        disc_close();
        return false;
    }
    open_ = true;
    return true;
}

bool disc_read_data(uint32_t lba, uint8_t* out) {
    const disc_extent* x = find_extent(lba);
    // Audio, and data placed in an audio file (which holds no sectors), read as nothing.
    if (!x || x->mode == 0 || is_decoded(srcs[x->source].kind)) {
        memset(out, 0, 2048);
        return false;
    }
    uint32_t skip = x->sector_size == 2048 ? 0 : x->mode == 1 ? 16 : x->sector_size == 2336 ? 8 : 24;
    return read_raw(*x, lba, out, skip, 2048);
}

bool disc_read_audio(uint32_t lba, int16_t* out) {
    const disc_extent* x = find_extent(lba);
    if (!x) {
        memset(out, 0, 2352);
        return false;
    }
    disc_source& s = srcs[x->source];
    if (!is_decoded(s.kind)) {
        uint8_t raw[2352];
        bool ok = read_raw(*x, lba, raw, 0, 2352);
        bool swap = s.kind == SRC_CHD;   // a CHD keeps CD audio most significant byte first
        for (int i = 0; i < 2 * CD_FRAMES_PER_SECTOR; ++i)
            out[i] = swap ? int16_t(raw[2 * i] << 8 | raw[2 * i + 1]) : int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
        return ok;
    }
    read_decoded(s, x->offset + int64_t(lba - uint32_t(x->first)) * CD_FRAMES_PER_SECTOR, out);
    return true;
}

bool disc_cue_file_line(const char* line, const char** name, size_t* len, const char** rest) {
    const char* p = line_start(line);
    return starts(p, "FILE") && file_name_span(p + 4, name, len, rest);
}

int disc_image_files(const char* path, char (*out)[1024], int max) {
    int n = 0;
    auto add = [&](const std::string& p) {
        // A path that does not fit is left out rather than cut into some other name.
        if (n < max && p.size() < 1024) memcpy(out[n++], p.c_str(), p.size() + 1);
    };
    if (max <= 0) return 0;
    add(path);
    const char* e = ext_of(path);
    if (ieq(e, "cue")) {
        FILE* f = open_regular(path);
        if (!f) return n;
        std::string dir = dir_of(path);
        char line[kCueLine];
        while (n < max && fgets(line, sizeof line, f)) {
            const char* p = line_start(line);
            std::string name, full;
            if (!starts(p, "FILE") || !cue_file_name(p + 4, name)) continue;
            if (cue_full_path(dir, name, full)) add(full);
        }
        fclose(f);
    } else if (ieq(e, "ccd")) {
        for (const char* x : {".img", ".sub"}) {
            std::string p = with_ext(path, x);
            if (FILE* f = open_regular(p.c_str())) {
                fclose(f);
                add(p);
            }
        }
    }
    return n;
}

// ---- ISO 9660 root ----

namespace {

bool iso_root(uint32_t& lba, uint32_t& size) {
    uint8_t s[2048];
    if (!disc_read_data(16, s) || memcmp(s + 1, "CD001", 5) != 0) return false;
    lba = le32(s + 158);
    size = le32(s + 166);
    return true;
}

// Walks one directory extent: lists into list (up to max) or, when name is given, looks
// for it. Returns the number listed, or 1/0 for found/not found.
int iso_dir(uint32_t lba, uint32_t size, iso_entry* list, int max, const char* name, iso_entry* found) {
    int stored = 0;
    uint8_t s[2048];
    for (uint64_t off = 0; off < size; off += 2048) {
        if (!disc_read_data(lba + uint32_t(off / 2048), s)) break;
        for (uint32_t pos = 0;;) {
            uint32_t len = s[pos];
            if (len <= 33 || pos + len > 2048) break;
            uint32_t id_len = s[pos + 32];
            if (id_len + 32 >= len) break;
            const uint8_t* id = s + pos + 33;
            if (!(id_len == 1 && id[0] <= 1)) {
                iso_entry e{};
                uint32_t n = 0;
                while (n < id_len && n < 31 && id[n] != ';') e.name[n] = char(id[n]), ++n;
                e.lba = le32(s + pos + 2);
                e.size = le32(s + pos + 10);
                if (name && ieq(e.name, name)) {
                    *found = e;
                    return 1;
                }
                if (!name && stored < max) list[stored++] = e;
            }
            pos += len;
            if (pos == 2048) break;
        }
    }
    return name ? 0 : stored;
}

}  // namespace

int iso_list(iso_entry* out, int max) {
    uint32_t lba, size;
    return iso_root(lba, size) ? iso_dir(lba, size, out, max, nullptr, nullptr) : 0;
}

bool iso_find(const char* name, iso_entry* out) {
    uint32_t lba, size;
    return iso_root(lba, size) && iso_dir(lba, size, nullptr, 0, name, out) == 1;
}

// ---- release fingerprint ----

namespace {

uint32_t rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

void sha1_block(sha1_ctx* c, const uint8_t* b) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = uint32_t(b[4 * i]) << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = c->state[0], bb = c->state[1], cc = c->state[2], d = c->state[3], e = c->state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) f = (bb & cc) | (~bb & d), k = 0x5A827999;
        else if (i < 40) f = bb ^ cc ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (bb & cc) | (bb & d) | (cc & d), k = 0x8F1BBCDC;
        else f = bb ^ cc ^ d, k = 0xCA62C1D6;
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = cc;
        cc = rol(bb, 30);
        bb = a;
        a = t;
    }
    c->state[0] += a;
    c->state[1] += bb;
    c->state[2] += cc;
    c->state[3] += d;
    c->state[4] += e;
}

}  // namespace

void sha1_init(sha1_ctx* c) {
    *c = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, 0, {}};
}

void sha1_update(sha1_ctx* c, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len) {
        size_t used = c->count % 64, take = 64 - used < len ? 64 - used : len;
        memcpy(c->block + used, p, take);
        c->count += take;
        p += take;
        len -= take;
        if (c->count % 64 == 0) sha1_block(c, c->block);
    }
}

void sha1_final(sha1_ctx* c, char out[41]) {
    uint64_t bits = c->count * 8;
    static const uint8_t pad = 0x80, zero = 0;
    sha1_update(c, &pad, 1);
    while (c->count % 64 != 56) sha1_update(c, &zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    sha1_update(c, len, 8);
    for (int i = 0; i < 5; ++i) snprintf(out + 8 * i, 9, "%08x", c->state[i]);
}

void disc_id(char out[41]) {
    uint8_t s[2048];
    uint32_t n = disc_read_data(16, s) ? le32(s + 80) : 0;
    // The volume size is only a field of the disc: never hash past the disc's end.
    uint32_t leadout = toc.leadout > 0 ? uint32_t(toc.leadout) : 0;
    if (n > leadout) n = leadout;
    sha1_ctx c;
    sha1_init(&c);
    for (uint32_t lba = 0; lba < n; ++lba) {
        disc_read_data(lba, s);
        sha1_update(&c, s, sizeof s);
    }
    sha1_final(&c, out);
}

