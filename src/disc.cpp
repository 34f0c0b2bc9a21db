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

#include "disc_audio.h"
#include "disc_chd.h"
#include "disc_util.h"

namespace {

enum source_kind : int32_t { SRC_RAW, SRC_SILENCE, SRC_WAV, SRC_FLAC, SRC_MP3, SRC_OGG, SRC_CHD };

struct disc_source {
    int32_t kind;
    FILE* file;               // raw sources
    int64_t length;           // raw: bytes; decoded: frames at the CD's 44.1 kHz
    int64_t held;             // decoded: frames at the CD's rate that a cut file holds (-1: whole)
    disc_audio_file* audio;   // WAV, FLAC, MP3 and Ogg Vorbis sources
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
char incomplete_note[400];
int cut_audio = -1;       // the first audio file, by track, that holds less than its header says

// Whether track 1's length is what its file holds (an ISO or raw image, or a sheet's
// track that ends its file): nothing but the volume it holds tells how long it should be.
bool first_track_open_ended;
// What the reads found damaged: the first thing not yet taken by the player's screen, how
// many more came since, and what an image being opened showed of it.
char notice[400];
int notices_untaken;
char open_damage[400];

std::string dir_of(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The path with the text from its last '.' replaced by new_ext (".img", ".cue" ...).
std::string with_ext(const std::string& path, const char* new_ext) {
    size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + new_ext;
}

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

// Sectors the image should hold for the TOC track being laid out (track index `track`)
// that it does not.
void note_missing(int track, int64_t sectors) {
    if (sectors > 0 && track >= 0 && track < CD_MAX_TRACKS) missing[track] += sectors;
}

bool is_decoded(int32_t kind) { return kind >= SRC_WAV && kind <= SRC_OGG; }

void source_close(disc_source& s) {
    disc_audio_close(s.audio);
    if (s.file) fclose(s.file);
    s = {};
}

// Opens one file of the image. A sheet's audio entry (audio_entry) is judged by what the
// file holds; every other file is raw sectors unless its name or header says it is audio.
int open_source(const char* path, char* err, int errlen, bool audio_entry = false) {
    if (nsrc >= kMaxSources) {
        disc_err_set(err, errlen, "too many files in %s", path);
        return -1;
    }
    // A file that is not there (or no regular file) is named with the reason; one that is
    // there and does not decode, as such.
    if (FILE* f = file_open_read(path)) {
        fclose(f);
    } else {
        disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return -1;
    }
    disc_source& s = srcs[nsrc];
    s = {};
    switch (disc_audio_open(path, audio_entry, &s.audio, err, errlen)) {
    case DISC_AUDIO_REFUSED: return -1;
    case DISC_AUDIO_OPENED:
        s.kind = int32_t(SRC_WAV) + int32_t(disc_audio_format_of(s.audio));
        s.length = disc_audio_length(s.audio);
        s.held = disc_audio_held(s.audio);
        break;
    case DISC_AUDIO_NOT_AUDIO:
        if (!(s.file = file_open_read(path))) {
            disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
            return -1;
        }
        s.kind = SRC_RAW;
        s.length = disc_file_size(s.file);
        break;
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
                if (src.held >= 0) {
                    const int64_t promised_end = (src.length + CD_FRAMES_PER_SECTOR - 1) / CD_FRAMES_PER_SECTOR;
                    const int64_t held = src.held / CD_FRAMES_PER_SECTOR;
                    note_missing(toc.ntracks, std::min(u, promised_end) - std::max(t, held));
                    if (cut_audio < 0 && std::min(u, promised_end) > std::max(t, held)) cut_audio = tracks[g].source;
                }
            } else {
                const int64_t promised = last ? std::max<int64_t>(u - t, 1) : std::max<int64_t>(u - t, 0);
                note_missing(toc.ntracks, promised - std::clamp<int64_t>(disc_floor_div(src.length - bytes, size), 0, promised));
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
    FILE* f = file_open_read(path);
    if (!f) {
        disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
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
            const char *start, *rest;
            size_t len;
            if (!file_name_span(p + 4, &start, &len, &rest)) continue;
            name.assign(start, len);
            // The type after the name: data files are BINARY (or MOTOROLA); every other
            // type names an audio file. An entry without one is taken as it always was.
            char type[32] = "";
            read_word(rest, type);
            const bool audio_entry = type[0] && !disc_ieq(type, "BINARY") && !disc_ieq(type, "MOTOROLA");
            if (!cue_full_path(dir, name, full)) {
                fclose(f);
                disc_err_set(err, errlen, "can't open %s: %s", (is_absolute(name) ? name : dir + name).c_str(),
                        strerror(ENAMETOOLONG));
                return false;
            }
            if (nsrc >= kMaxSources) {
                fclose(f);
                disc_err_set(err, errlen, "too many files in %s", path);
                return false;
            }
            current = open_source(full.c_str(), err, errlen, audio_entry);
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
        disc_err_set(err, errlen, "no tracks in %s", path);
        return false;
    }
    cue_layout(tracks, ntracks);
    return true;
}

// ---- CloneCD ----

bool open_ccd(const char* path, char* err, int errlen) {
    FILE* f = file_open_read(path);
    if (!f) {
        disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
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
        disc_err_set(err, errlen, "CHD has no CD track metadata");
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
    const char* ext_name = disc_ext_of(path);
    if (disc_ieq(ext_name, "bin") || disc_ieq(ext_name, "img")) {
        std::string cue = with_ext(path, ".cue");
        if (FILE* f = file_open_read(cue.c_str())) {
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

// Tells what a read of the open disc found wrong, once: on the standard error stream now,
// and to the player's screen when it next asks (disc_take_notice).
void tell_found(const char* text) {
    fprintf(stderr, "orvane: %s\n", text);
    if (notices_untaken++ == 0) snprintf(notice, sizeof notice, "%s", text);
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
    tell_found(text);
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
        disc_err_set(err, errlen, "%s", open_damage);
        return false;
    }
    if (held < need) {
        disc_err_set(err, errlen, "the image is incomplete: its boot sectors are missing (it holds %u of the %u they take)",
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
        disc_le32(s + 80) <= kMaxCdSectors)
        note_missing(0, int64_t(disc_le32(s + 80)) - first_end);
    int64_t total = 0;
    int from = 0;
    for (int t = CD_MAX_TRACKS - 1; t >= 0; --t)
        if (missing[t] > 0) total += missing[t], from = t;
    const bool one = total == 1;
    if (missing[0] > 0) {
        disc_err_set(err, errlen, "the image is incomplete: %lld sector%s of its first track %s missing",
                static_cast<long long>(missing[0]), missing[0] == 1 ? "" : "s", missing[0] == 1 ? "is" : "are");
        return false;
    }
    if (first_track_open_ended && (first_end <= 0 || (boots && first_end <= 16))) {
        const long long n = first_end > 0 ? first_end : 0;
        disc_err_set(err, errlen, "the image is incomplete: it ends after %lld sector%s, before its volume descriptor at sector 16", n,
                n == 1 ? "" : "s");
        return false;
    }
    if (total > 0)
        snprintf(incomplete_note, sizeof incomplete_note, "the image is incomplete: %lld sector%s from track %d on %s missing",
                 static_cast<long long>(total), one ? "" : "s", from + 1, one ? "is" : "are");
    return true;
}

// Names the first audio file cut short in the note, and where it stops.
void note_cut_audio() {
    if (cut_audio < 0 || !incomplete_note[0]) return;
    const disc_source& s = srcs[cut_audio];
    char stop[32], length[32];
    const size_t used = strlen(incomplete_note);
    snprintf(incomplete_note + used, sizeof incomplete_note - used, " (%s stops at %s of %s)", disc_audio_name(s.audio),
             disc_audio_clock(s.held, stop), disc_audio_clock(s.length, length));
}

// An Ogg Vorbis file promises no length, so one cut short leaves no sectors missing: it
// is named, where nothing else is, as ending early.
void note_early_end() {
    if (incomplete_note[0]) return;
    for (int i = 0; i < nsrc; ++i) {
        const disc_source& s = srcs[i];
        if (!s.audio || !disc_audio_ends_early(s.audio)) continue;
        char stop[32];
        snprintf(incomplete_note, sizeof incomplete_note, "the image is incomplete: %s ends early, at %s (its end is missing)",
                 disc_audio_name(s.audio), disc_audio_clock(s.length, stop));
        return;
    }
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
    // The sum is taken in 64 bits: no header can make it wrap.
    const uint64_t sp_end = uint64_t(disc_be32(s + 0x40)) + disc_be32(s + 0x44);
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
    cut_audio = -1;
    open_ = false;
}

bool disc_open(const char* path, char* err, int errlen) {
    disc_close();
    // The image itself first: a missing file or a folder is named as such, whatever its
    // name ends in.
    if (FILE* f = file_open_read(path)) {
        fclose(f);
    } else {
        disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return false;
    }
    const char* e = disc_ext_of(path);
    bool ok;
    if (disc_ieq(e, "cue")) ok = open_cue(path, err, errlen);
    else if (disc_ieq(e, "ccd")) ok = open_ccd(path, err, errlen);
    else if (disc_ieq(e, "chd")) ok = open_chd(path, err, errlen);
    else if (disc_ieq(e, "iso") || disc_ieq(e, "bin") || disc_ieq(e, "img")) ok = open_iso(path, err, errlen);
    else {
        disc_err_set(err, errlen, "unsupported disc image type .%s (use cue, iso, chd or ccd)", e);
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
        disc_err_set(err, errlen, "the first track is not a data track");
        return false;
    }
    if (!complete_enough(err, errlen)) {
        disc_close();
        return false;
    }
    note_cut_audio();
    note_early_end();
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
    disc_audio_read(s.audio, x->offset + int64_t(lba - uint32_t(x->first)) * CD_FRAMES_PER_SECTOR, out);
    if (const char* fault = disc_audio_take_fault(); *fault && open_) tell_found(fault);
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
    const char* e = disc_ext_of(path);
    if (disc_ieq(e, "cue")) {
        FILE* f = file_open_read(path);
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
    } else if (disc_ieq(e, "ccd")) {
        for (const char* x : {".img", ".sub"}) {
            std::string p = with_ext(path, x);
            if (FILE* f = file_open_read(p.c_str())) {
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
    lba = disc_le32(s + 158);
    size = disc_le32(s + 166);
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
                e.lba = disc_le32(s + pos + 2);
                e.size = disc_le32(s + pos + 10);
                if (name && disc_ieq(e.name, name)) {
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
    uint32_t n = disc_read_data(16, s) ? disc_le32(s + 80) : 0;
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

