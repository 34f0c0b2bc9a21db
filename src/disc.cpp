// Disc images. Every image kind is turned into one table of extents (runs of LBAs on one
// source at an offset) and a TOC; the reads only ever look at the extents.
#include "disc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dr_libs/dr_flac.h>
#include <libchdr/chd.h>
// MP3 goes through the decoder front end of the miniaudio build we link (its ma_dr_mp3
// calls are compiled in but declared only inside its implementation section). The
// switches are the ones that build was made with, so the records have the same layout.
#include "miniaudio_config.h"
#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace {

enum source_kind : int32_t { SRC_RAW, SRC_SILENCE, SRC_WAV, SRC_FLAC, SRC_MP3, SRC_OGG, SRC_CHD };

struct disc_source {
    int32_t kind;
    FILE* file;            // raw, WAV and FLAC sources
    int64_t data_offset;   // WAV: first sample byte
    int64_t length;        // raw: bytes; decoded: PCM frames
    int64_t decode_pos;    // PCM frame the decoder stands at (-1: unknown, seek first)
    int64_t lead_in;       // MP3: decoder frames before the track's first sample (tag frame, delays)
    drflac* flac;
    ma_decoder* mp3;
    stb_vorbis* ogg;
    int32_t channels;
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
constexpr int kSamplesPerSector = 588;    // stereo 16-bit frames in a 2352-byte sector
constexpr int kChdFrame = 2448;           // 2352 bytes of sector + 96 of subcode
constexpr int kMaxChannels = 8;
constexpr size_t kCueLine = 1200;
constexpr size_t kNameMax = 1023;         // a FILE name as written
constexpr size_t kPathMax = 2099;         // a FILE name joined to the sheet's folder

disc_source srcs[kMaxSources];
int nsrc;
disc_extent ext[kMaxExtents];
int next;
cd_toc toc;
bool open_;

chd_file* chd;
FILE* chd_stream;         // libchdr reads it but does not close it
uint8_t* chd_hunk;
uint32_t chd_hunk_frames;
int64_t chd_cur_hunk = -1;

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

bool is_regular(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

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

bool is_decoded(int32_t kind) { return kind >= SRC_WAV && kind <= SRC_OGG; }

// ---- sources ----

size_t flac_read(void* user, void* out, size_t n) { return fread(out, 1, n, static_cast<FILE*>(user)); }

drflac_bool32 flac_seek(void* user, int offset, drflac_seek_origin origin) {
    int whence = origin == drflac_seek_origin_start ? SEEK_SET : SEEK_CUR;
    return fseeko(static_cast<FILE*>(user), offset, whence) == 0;
}

// Walks the RIFF chunks of a WAVE file; false when it has no "data" chunk.
bool wav_parse(FILE* f, disc_source& s) {
    int channels = 0;   // 0: no usable "fmt " chunk seen
    uint8_t h[8];
    while (fread(h, 1, 8, f) == 8) {
        uint32_t size = le32(h + 4);
        int64_t skip = int64_t(size) + (size & 1);
        if (!memcmp(h, "fmt ", 4) && size >= 16) {
            uint8_t fmt[16];
            if (fread(fmt, 1, 16, f) != 16) break;
            channels = fmt[2] > kMaxChannels ? kMaxChannels : fmt[2];
            skip -= 16;
        } else if (!memcmp(h, "data", 4)) {
            s.data_offset = ftello(f);
            s.channels = channels ? channels : 2;
            s.length = int64_t(size) / (2 * s.channels);
            return true;
        }
        if (fseeko(f, skip, SEEK_CUR) != 0) break;
    }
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
    bool ok = false;
    if (ieq(ext_name, "flac")) {
        if ((s.file = open_regular(path))) {
            s.flac = drflac_open(flac_read, flac_seek, s.file, nullptr);
            if (s.flac) {
                s.kind = SRC_FLAC;
                s.length = int64_t(s.flac->totalPCMFrameCount & INT64_MAX);
                s.channels = s.flac->channels;
                ok = true;
            } else {
                fclose(s.file);
                s.file = nullptr;
            }
        }
    } else if (ieq(ext_name, "mp3")) {
        if (is_regular(path)) {
            // Signed 16-bit output at the file's own channel count and rate.
            ma_decoder_config cfg = ma_decoder_config_init(ma_format_s16, 0, 0);
            cfg.encodingFormat = ma_encoding_format_mp3;
            s.mp3 = static_cast<ma_decoder*>(calloc(1, sizeof(ma_decoder)));
            ma_uint64 frames = 0;
            if (s.mp3 && ma_decoder_init_file(path, &cfg, s.mp3) == MA_SUCCESS) {
                ma_decoder_get_length_in_pcm_frames(s.mp3, &frames);
                s.kind = SRC_MP3;
                s.length = int64_t(frames & INT64_MAX);
                s.channels = int32_t(s.mp3->outputChannels);
                // A tag whose counts do not fit the stream is not believed.
                const mp3_trim trim = mp3_gapless(path);
                if (trim.lead_in + trim.tail < s.length) {
                    s.lead_in = trim.lead_in;
                    s.length -= trim.lead_in + trim.tail;
                    s.decode_pos = -1;   // the decoder stands before the track: seek first
                }
                ok = true;
            } else {
                free(s.mp3);
                s.mp3 = nullptr;
            }
        }
    } else if (ieq(ext_name, "ogg")) {
        FILE* f = open_regular(path);
        if (f && !(ogg_comments_fit(f) && fseek(f, 0, SEEK_SET) == 0)) {
            fclose(f);
            f = nullptr;
        }
        if (f) {
            // With close-on-free set the decoder owns the stream, also when it refuses
            // the file: it is closed already then.
            s.ogg = stb_vorbis_open_file(f, 1, nullptr, nullptr);
            if (s.ogg) {
                s.kind = SRC_OGG;
                s.length = stb_vorbis_stream_length_in_samples(s.ogg);
                s.channels = stb_vorbis_get_info(s.ogg).channels;
                ok = true;
            }
        }
    } else if ((s.file = open_regular(path))) {
        uint8_t h[12];
        if (fread(h, 1, 12, s.file) == 12 && !memcmp(h, "RIFF", 4) && !memcmp(h + 8, "WAVE", 4)) {
            s.kind = SRC_WAV;
            if (!wav_parse(s.file, s)) {
                fclose(s.file);
                s = {};
                err_set(err, errlen, "bad wav file %s", path);
                return -1;
            }
        } else {
            s.kind = SRC_RAW;
            s.length = file_size(s.file);
        }
        ok = true;
    }
    if (!ok) {
        s = {};
        err_set(err, errlen, "can't open %s: not a valid %s file", path, ext_name);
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
            else if (decoded) u = (src.length + kSamplesPerSector - 1) / kSamplesPerSector;
            else {
                int64_t rest = src.length - bytes;   // floor division: a start past the end gives a negative run
                u = t + (rest >= 0 ? rest / size : -((-rest + size - 1) / size));
            }
            add_ext(d + gap + t, u - t, tr.source, decoded ? t * kSamplesPerSector : bytes, tr.sector_size, tr.mode);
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
    char line[256];
    while (fgets(line, sizeof line, f)) {
        int v;
        if (sscanf(line, "[TRACK %d]", &v) == 1) {
            if (ntracks < CD_MAX_TRACKS) {
                tracks[ntracks++] = {1, 0};
                in_track = true;
            }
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

// The track metadata text of index i ("CHT2", else the older "CHTR"), terminated.
bool chd_track_text(int i, char (&text)[256]) {
    for (uint32_t tag : {CDROM_TRACK_METADATA2_TAG, CDROM_TRACK_METADATA_TAG}) {
        memset(text, 0, sizeof text);
        uint32_t len = 0;
        if (chd_get_metadata(chd, tag, uint32_t(i), text, sizeof text - 1, &len, nullptr, nullptr) == CHDERR_NONE) {
            text[len < sizeof text - 1 ? len : sizeof text - 1] = 0;
            return true;
        }
    }
    return false;
}

bool open_chd(const char* path, char* err, int errlen) {
    FILE* f = open_regular(path);
    if (!f) {
        err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return false;
    }
    chd_error e = chd_open_file(f, CHD_OPEN_READ, nullptr, &chd);
    if (e != CHDERR_NONE) {
        chd = nullptr;
        fclose(f);
        err_set(err, errlen, "not a valid CHD: %s", chd_error_string(e));
        return false;
    }
    chd_stream = f;
    uint32_t hunk_bytes = chd_get_header(chd)->hunkbytes;
    if (hunk_bytes < kChdFrame) {
        err_set(err, errlen, "not a CD CHD");
        return false;
    }
    chd_hunk_frames = hunk_bytes / kChdFrame;
    chd_hunk = static_cast<uint8_t*>(malloc(hunk_bytes));
    if (!chd_hunk) {
        err_set(err, errlen, "not a valid CHD: %s", chd_error_string(CHDERR_OUT_OF_MEMORY));
        return false;
    }
    chd_cur_hunk = -1;
    int src = nsrc < kMaxSources ? nsrc++ : -1;
    if (src >= 0) {
        srcs[src] = {};
        srcs[src].kind = SRC_CHD;
    }
    int64_t lba = 0, frame = 0;
    int i = 0;
    char text[256];
    for (; i < CD_MAX_TRACKS && chd_track_text(i, text); ++i) {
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

bool read_raw(const disc_extent& x, uint32_t lba, uint8_t* out, uint32_t skip, uint32_t length) {
    disc_source& s = srcs[x.source];
    uint32_t rel = lba - uint32_t(x.first);
    if (s.kind == SRC_SILENCE) {
        memset(out, 0, length);
        return true;
    }
    if (s.kind == SRC_CHD) {
        uint32_t frame = uint32_t(uint64_t(x.offset) + rel);
        int64_t hunk = frame / chd_hunk_frames;
        if (hunk != chd_cur_hunk) {
            if (chd_read(chd, uint32_t(hunk), chd_hunk) != CHDERR_NONE) {
                memset(out, 0, length);
                chd_cur_hunk = -1;
                return false;
            }
            chd_cur_hunk = hunk;
        }
        memcpy(out, chd_hunk + size_t(frame % chd_hunk_frames) * kChdFrame + skip, length);
        return true;
    }
    size_t got = 0;
    int64_t pos = x.offset + skip + int64_t(rel) * x.sector_size;
    // A failed seek must not read from wherever the stream stood.
    if (s.file && pos >= 0 && fseeko(s.file, pos, SEEK_SET) == 0) got = fread(out, 1, length, s.file);
    memset(out + got, 0, length - got);
    return true;
}

// One sector of a decoded source as interleaved 16-bit frames of c channels.
void read_decoded(disc_source& s, int64_t x, int c, int16_t* pcm) {
    if (s.kind == SRC_WAV) {
        if (fseeko(s.file, s.data_offset + x * c * 2, SEEK_SET) == 0) {
            uint8_t raw[kSamplesPerSector * kMaxChannels * 2];
            size_t got = fread(raw, 1, size_t(kSamplesPerSector) * c * 2, s.file) / 2;
            for (size_t i = 0; i < got; ++i) pcm[i] = int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
        }
        return;
    }
    if (x != s.decode_pos) {
        bool sought = s.kind == SRC_FLAC  ? drflac_seek_to_pcm_frame(s.flac, uint64_t(x))
                      : s.kind == SRC_MP3 ? ma_decoder_seek_to_pcm_frame(s.mp3, uint64_t(x + s.lead_in)) == MA_SUCCESS
                                          : stb_vorbis_seek(s.ogg, uint32_t(x)) != 0;
        if (!sought) {   // decoding from where it stands would give the wrong sound
            s.decode_pos = -1;
            return;
        }
    }
    // The decoders write frames of their own channel count: never more than the buffer holds.
    int real = s.channels > 0 ? s.channels : 1;
    uint64_t frames = real > kMaxChannels ? kSamplesPerSector * kMaxChannels / real : kSamplesPerSector;
    int64_t got;
    if (s.kind == SRC_FLAC) got = int64_t(drflac_read_pcm_frames_s16(s.flac, frames, pcm));
    else if (s.kind == SRC_MP3) {
        // The encoder's padding after the sound is not read out.
        const int64_t room = s.length - x;
        if (room < int64_t(frames)) frames = room > 0 ? uint64_t(room) : 0;
        ma_uint64 n = 0;
        if (frames) ma_decoder_read_pcm_frames(s.mp3, pcm, frames, &n);
        got = int64_t(n);
    }
    else got = stb_vorbis_get_samples_short_interleaved(s.ogg, c, pcm, c * kSamplesPerSector);
    s.decode_pos = x + (got > 0 ? got : 0);
}

}  // namespace

// ---- public ----

bool disc_is_open() { return open_; }
const cd_toc& disc_toc() { return toc; }

void disc_close() {
    for (int i = 0; i < nsrc; ++i) {
        disc_source& s = srcs[i];
        if (s.flac) drflac_close(s.flac);
        if (s.mp3) {
            ma_decoder_uninit(s.mp3);
            free(s.mp3);
        }
        if (s.ogg) stb_vorbis_close(s.ogg);
        if (s.file) fclose(s.file);
        s = {};
    }
    if (chd) chd_close(chd);
    if (chd_stream) fclose(chd_stream);
    free(chd_hunk);
    chd = nullptr;
    chd_stream = nullptr;
    chd_hunk = nullptr;
    chd_hunk_frames = 0;
    chd_cur_hunk = -1;
    memset(ext, 0, sizeof ext);
    toc = {};
    nsrc = next = 0;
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
        for (int i = 0; i < 1176; ++i)
            out[i] = swap ? int16_t(raw[2 * i] << 8 | raw[2 * i + 1]) : int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
        return ok;
    }
    int c = s.channels <= 0 ? 2 : s.channels > kMaxChannels ? kMaxChannels : s.channels;
    int16_t pcm[kSamplesPerSector * kMaxChannels] = {};
    int64_t first_frame = x->offset + int64_t(lba - uint32_t(x->first)) * kSamplesPerSector;
    read_decoded(s, first_frame, c, pcm);
    for (int i = 0; i < kSamplesPerSector; ++i) {
        out[2 * i] = pcm[i * c];
        out[2 * i + 1] = pcm[i * c + (c > 1 ? 1 : 0)];
    }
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

