// CHD images of CDs: each sizing field is judged before the library reads the file; damaged hunks are told from cut ones.
#include "disc_chd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libchdr/chd.h>

#include "files.h"
#include "disc_util.h"

namespace {

constexpr uint32_t kFrame = 2448;   // 2352 bytes of sector + 96 of subcode
// The most CD frames an image holds: a hundred minutes of sectors, each of up to 99 tracks
// padded to a multiple of four frames.
constexpr uint64_t kMaxFrames = 100 * 60 * 75 + 99 * 3;
constexpr uint64_t kMaxLogical = kMaxFrames * kFrame;
constexpr uint64_t kMaxHunks = kMaxFrames + 1;   // a hunk holds at least one frame
// A map entry gives a hunk's stored length in 24 bits (and the older library refuses
// larger hunks): no hunk of a readable file is larger.
constexpr uint32_t kMaxHunkBytes = (1u << 24) - 1;
// Where anything of a CD image can lie: its frames, and room for header, map and metadata.
constexpr uint64_t kMaxFileBytes = kMaxLogical + (uint64_t(1) << 26);
// The library reads a hunk that repeats another by calling itself: a chain of repeats
// longer than this (or one that runs in a loop) is taken as damage rather than risk the
// stack.
constexpr int kMaxRepeatChain = 256;

constexpr uint32_t kHeaderBytes[6] = {0, 76, 80, 120, 108, 124};   // by version
constexpr size_t kOldMapEntry = 16;                                // versions 3 and 4
// Hunk kinds of a version 3 or 4 map, and of a version 5 compressed map as the library
// unpacks it.
enum : uint8_t { OLD_COMPRESSED = 1, OLD_UNCOMPRESSED = 2, OLD_MINI = 3, OLD_SELF = 4 };
enum : uint8_t { V5_CODEC_LAST = 3, V5_NONE = 4, V5_SELF = 5 };

chd_file* chd;
FILE* stream;             // the library reads it but does not close it
uint8_t* hunk_buf;
uint32_t hunk_bytes, hunk_frames, hunk_count;
int64_t cur_hunk = -1;    // the hunk in hunk_buf (-1: none)
int64_t held_hunks;       // hunks from the first that the file holds
int64_t file_bytes;
uint32_t version;
// Per hunk: its map entry cannot be read safely or its data did not decode; told to the
// player already.
uint64_t bad[kMaxHunks / 64 + 1], told[kMaxHunks / 64 + 1];

bool bit(const uint64_t* set, uint32_t i) { return (set[i / 64] >> (i % 64)) & 1; }
void set_bit(uint64_t* set, uint32_t i) { set[i / 64] |= uint64_t(1) << (i % 64); }


uint64_t be_bytes(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}


bool read_at(FILE* f, uint64_t at, void* out, size_t n) {
    return at <= uint64_t(INT64_MAX) && fseeko(f, int64_t(at), SEEK_SET) == 0 && fread(out, 1, n, f) == n;
}

// ---- before the library ----

// What the header says, in the fields that size something.
struct chd_fields {
    uint32_t version, header_bytes, hunk_bytes, unit_bytes, hunks;
    uint64_t logical, map, meta;
    bool compressed;   // version 5: its hunks go through codecs, and its map is compressed
    uint32_t codecs[4];
};

// The offset of the next metadata entry after the one at `at`, or -1 when that entry's
// header does not lie in the file.
int64_t meta_next(FILE* f, uint64_t at) {
    uint8_t e[16];
    if (at > uint64_t(file_bytes) || uint64_t(file_bytes) - at < sizeof e || !read_at(f, at, e, sizeof e)) return -1;
    const uint64_t next = be_bytes(e + 8, 8);
    return next > uint64_t(INT64_MAX) ? -1 : int64_t(next);
}

// The library follows the chain of metadata entries without checking its seeks and reads:
// a link beyond the end of the file, or one back into the chain, keeps it walking for
// ever. False with a message unless every entry lies in the file and the chain ends
// (two walkers, one twice as fast, meet only in a loop).
bool metadata_sound(FILE* f, uint64_t first, char* err, int errlen) {
    int64_t slow = first > uint64_t(INT64_MAX) ? -1 : int64_t(first), fast = slow;
    while (fast > 0) {
        fast = meta_next(f, uint64_t(fast));
        if (fast > 0) fast = meta_next(f, uint64_t(fast));
        slow = meta_next(f, uint64_t(slow));
        if (fast > 0 && fast == slow) {
            disc_err_set(err, errlen, "not a valid CHD: its metadata entries run in a loop");
            return false;
        }
    }
    if (fast < 0) {
        disc_err_set(err, errlen, "not a valid CHD: its metadata runs beyond the end of the file");
        return false;
    }
    return true;
}

// The header's fields; false when the library is left to judge the file (not a CHD, a
// version it does not know, a header it cannot read whole).
bool read_fields(FILE* f, chd_fields& c) {
    uint8_t h[124];
    if (!read_at(f, 0, h, sizeof h) || memcmp(h, "MComprHD", 8) != 0) return false;
    c = {};
    c.version = uint32_t(be_bytes(h + 12, 4));
    if (c.version == 0 || c.version > 5) return false;
    c.header_bytes = uint32_t(be_bytes(h + 8, 4));
    if (c.header_bytes != kHeaderBytes[c.version]) return false;
    if (c.version == 5) {
        for (int i = 0; i < 4; ++i) c.codecs[i] = uint32_t(be_bytes(h + 16 + 4 * i, 4));
        c.compressed = c.codecs[0] != 0;
        c.logical = be_bytes(h + 32, 8);
        c.map = be_bytes(h + 40, 8);
        c.meta = be_bytes(h + 48, 8);
        c.hunk_bytes = uint32_t(be_bytes(h + 56, 4));
        c.unit_bytes = uint32_t(be_bytes(h + 60, 4));
    } else if (c.version >= 3) {
        c.hunks = uint32_t(be_bytes(h + 24, 4));
        c.logical = be_bytes(h + 28, 8);
        c.meta = be_bytes(h + 36, 8);
        c.hunk_bytes = uint32_t(be_bytes(h + (c.version == 3 ? 76 : 44), 4));
        c.unit_bytes = kFrame;   // the library takes it from the CD metadata
        c.map = c.header_bytes;
    }
    return true;
}

// The sizes a CD image can have: hunks of whole CD frames that the map can describe, and
// no more frames than a CD holds. False with a message otherwise.
bool fields_fit_a_cd(const chd_fields& c, char* err, int errlen) {
    // The first versions have no metadata, so no CD tracks.
    if (c.version < 3 || c.hunk_bytes < kFrame) {
        disc_err_set(err, errlen, "not a CD CHD");
        return false;
    }
    if (c.unit_bytes != kFrame) {
        disc_err_set(err, errlen, "not a CD CHD: its units are %u bytes, not CD frames of %u", unsigned(c.unit_bytes),
                unsigned(kFrame));
        return false;
    }
    if (c.hunk_bytes % kFrame != 0) {
        disc_err_set(err, errlen, "not a valid CHD: its hunks of %u bytes are not whole CD frames of %u", unsigned(c.hunk_bytes),
                unsigned(kFrame));
        return false;
    }
    if (c.hunk_bytes > kMaxHunkBytes) {
        disc_err_set(err, errlen, "not a valid CHD: its hunks of %u bytes are larger than its map can describe (%u)",
                unsigned(c.hunk_bytes), unsigned(kMaxHunkBytes));
        return false;
    }
    if (c.logical > kMaxLogical) {
        disc_err_set(err, errlen, "not a valid CHD: its header gives %llu bytes of CD frames, more than a CD holds (%llu)",
                static_cast<unsigned long long>(c.logical), static_cast<unsigned long long>(kMaxLogical));
        return false;
    }
    const uint64_t most_hunks = (kMaxLogical + c.hunk_bytes - 1) / c.hunk_bytes;
    if (c.version < 5 && c.hunks > most_hunks) {
        disc_err_set(err, errlen, "not a valid CHD: its header gives %u hunks of %u bytes, more than a CD fills (%llu)",
                unsigned(c.hunks), unsigned(c.hunk_bytes), static_cast<unsigned long long>(most_hunks));
        return false;
    }
    const struct {
        uint64_t offset;
        const char* what;
    } places[] = {{c.map, "hunk map"}, {c.meta, "metadata"}};
    for (const auto& p : places)
        if (p.offset > kMaxFileBytes) {
            disc_err_set(err, errlen, "not a valid CHD: its header places its %s at byte %llu, beyond any CD image", p.what,
                    static_cast<unsigned long long>(p.offset));
            return false;
        }
    return true;
}

[[gnu::format(printf, 3, 4)]] bool incomplete(char* err, int errlen, const char* what, ...) {
    char place[120];
    va_list ap;
    va_start(ap, what);
    vsnprintf(place, sizeof place, what, ap);
    va_end(ap);
    disc_err_set(err, errlen, "the image is incomplete: it ends at byte %lld, before the end of %s",
            static_cast<long long>(file_bytes), place);
    return false;
}

// Whether the file holds its hunk map, which ends at `end`; false with a message if not.
bool map_held(uint64_t end, char* err, int errlen) {
    const auto at = static_cast<unsigned long long>(end);
    return end <= uint64_t(file_bytes) || incomplete(err, errlen, "its hunk map at byte %llu", at);
}

// A version 5 map: where its header says, and whole. A compressed file writes it last, so
// a file cut short has none; a map longer than any map of its hunks can be has a damaged
// length instead. False with a message when the map does not lie in the file.
bool v5_map_present(FILE* f, const chd_fields& c, char* err, int errlen) {
    const uint64_t hunks = (c.logical + c.hunk_bytes - 1) / c.hunk_bytes;
    if (!c.compressed) {   // a hunk number for each hunk
        const uint64_t end = c.map + hunks * 4;
        return map_held(end, err, errlen);
    }
    uint8_t m[16];
    if (!map_held(c.map + sizeof m, err, errlen) || !read_at(f, c.map, m, sizeof m)) return false;
    // The map's own header: its length, then the widths of the fields each hunk has (a
    // stored length of 24 bits at most, hunk and parent numbers of 32).
    const uint32_t length = uint32_t(be_bytes(m, 4)), length_bits = m[12], self_bits = m[13], parent_bits = m[14];
    if (length_bits > 24 || self_bits > 32 || parent_bits > 32) {
        disc_err_set(err, errlen, "the image is damaged: its hunk map gives fields of %u, %u and %u bits, wider than any hunk needs",
                unsigned(length_bits), unsigned(self_bits), unsigned(parent_bits));
        return false;
    }
    // The code of each hunk's kind (a code table of 16 bytes at most, codes of 8 bits at
    // most), then its widest fields.
    const uint64_t widest = std::max({uint64_t(length_bits) + 16, uint64_t(self_bits), uint64_t(parent_bits)});
    const uint64_t most = 16 + (hunks * (8 + widest) + 7) / 8;
    if (length > most) {
        disc_err_set(err, errlen, "the image is damaged: its hunk map claims %u bytes, more than a map of %llu hunks takes (%llu)",
                unsigned(length), static_cast<unsigned long long>(hunks), static_cast<unsigned long long>(most));
        return false;
    }
    const uint64_t end = c.map + sizeof m + length;
    return map_held(end, err, errlen);
}

// Hunks that repeat another (repeats[n]: the hunk n repeats, or -1): each must lead, within
// a short chain, to a hunk whose data the library reads, else it is marked bad.
void judge_repeats(const std::vector<int64_t>& repeats) {
    for (size_t n = 0; n < repeats.size(); ++n) {
        if (repeats[n] < 0) continue;
        int64_t at = int64_t(n);
        for (int steps = 0; repeats[size_t(at)] >= 0 && steps < kMaxRepeatChain; ++steps) at = repeats[size_t(at)];
        if (repeats[size_t(at)] >= 0 || bit(bad, uint32_t(at))) set_bit(bad, uint32_t(n));
    }
}

// The hunk a map entry repeats, or -1 (and the entry marked bad) when there is no such hunk.
int64_t repeated(uint32_t n, uint64_t of, uint32_t hunks) {
    if (of < hunks) return int64_t(of);
    set_bit(bad, n);
    return -1;
}

// A version 3 or 4 map, read before the library reads it: each hunk's data must fit the
// buffer the library reads it into and lie in the file (the library refuses the file
// otherwise); a hunk that repeats another or comes from a parent file is marked bad unless
// it can be read safely. False with a message when the map or a hunk is cut from the file,
// or a hunk is stored longer than a hunk.
bool old_map_sound(FILE* f, const chd_fields& c, char* err, int errlen) {
    const uint64_t end = c.map + uint64_t(c.hunks) * kOldMapEntry + kOldMapEntry;   // an end marker follows
    std::vector<uint8_t> map;
    if (!map_held(end, err, errlen)) return false;
    map.resize(size_t(c.hunks) * kOldMapEntry);
    if (!read_at(f, c.map, map.data(), map.size())) return incomplete(err, errlen, "its hunk map");
    std::vector<int64_t> repeats(c.hunks, -1);
    for (uint32_t h = 0; h < c.hunks; ++h) {
        const uint8_t* e = &map[size_t(h) * kOldMapEntry];
        const uint64_t offset = be_bytes(e, 8);
        const uint32_t length = uint32_t(be_bytes(e + 12, 2) | uint64_t(e[14]) << 16);
        const uint8_t kind = e[15] & 0x0F;
        if (kind == OLD_COMPRESSED && length > c.hunk_bytes) {
            disc_err_set(err, errlen, "the image is damaged: its hunk map stores hunk %u in %u bytes, more than a hunk of %u",
                    unsigned(h), unsigned(length), unsigned(c.hunk_bytes));
            return false;
        }
        if (kind == OLD_COMPRESSED || kind == OLD_UNCOMPRESSED) {
            const uint32_t stored = kind == OLD_COMPRESSED ? length : std::max(length, c.hunk_bytes);
            const uint64_t stored_end = std::min(offset, kMaxFileBytes) + stored;
            if (stored_end > uint64_t(file_bytes))
                return incomplete(err, errlen, "its hunk %u at byte %llu", unsigned(h),
                                  static_cast<unsigned long long>(stored_end));
        } else if (kind == OLD_SELF) {
            repeats[h] = repeated(h, offset, c.hunks);
        } else if (kind != OLD_MINI) {
            set_bit(bad, h);   // from a parent file, or of a kind the library does not read
        }
    }
    judge_repeats(repeats);
    held_hunks = c.hunks;
    return true;
}

// Everything the library would read on opening the file, judged first. False with a
// message when the file does not fit.
bool file_sound(FILE* f, char* err, int errlen) {
    chd_fields c;
    if (!read_fields(f, c)) return true;   // the library tells what it is not
    version = c.version;
    if (!fields_fit_a_cd(c, err, errlen)) return false;
    if (c.version == 5 ? !v5_map_present(f, c, err, errlen) : !old_map_sound(f, c, err, errlen)) return false;
    return metadata_sound(f, c.meta, err, errlen);
}

// ---- after the library has read the map ----

// CD codecs whose hunks begin with a bit per frame and the length of their sector part;
// the library takes that length as it stands, reading beyond the hunk for a damaged one.
bool length_led_codec(uint32_t codec) {
    return codec == CHD_CODEC_CD_LZMA || codec == CHD_CODEC_CD_ZLIB || codec == CHD_CODEC_CD_ZSTD;
}
uint32_t codec_header_bytes() { return (hunk_frames + 7) / 8 + (hunk_bytes < 65536 ? 2u : 3u); }

// A version 5 map as the library unpacked it: the hunks the file holds (from the first,
// up to the first whose data lies beyond its end), and the hunks whose data cannot be
// read safely.
void judge_v5_map(const chd_header& h) {
    held_hunks = hunk_count;
    std::vector<int64_t> repeats(hunk_count, -1);
    const uint64_t size = uint64_t(file_bytes);
    for (uint32_t n = 0; n < hunk_count && h.rawmap; ++n) {
        uint64_t stored_end = 0;
        if (h.compression[0] == 0) {   // a hunk number for each hunk, 0 for one of zeros
            const uint64_t at = be_bytes(&h.rawmap[size_t(n) * 4], 4);
            if (at != 0) stored_end = (at + 1) * hunk_bytes;
        } else {
            const uint8_t* e = &h.rawmap[size_t(n) * 12];
            const uint32_t length = uint32_t(be_bytes(e + 1, 3));
            const uint64_t offset = be_bytes(e + 4, 6);
            if (e[0] <= V5_CODEC_LAST) {
                const uint32_t codec = h.compression[e[0]];
                if (codec == 0 || length > hunk_bytes || (length_led_codec(codec) && length < codec_header_bytes()))
                    set_bit(bad, n);
                else stored_end = offset + length;
            } else if (e[0] == V5_NONE) {
                stored_end = offset + hunk_bytes;
            } else if (e[0] == V5_SELF) {
                repeats[n] = repeated(n, offset, hunk_count);
            } else {
                set_bit(bad, n);   // from a parent file, or of a kind the library does not read
            }
        }
        if (stored_end > size && held_hunks == hunk_count) held_hunks = n;
    }
    judge_repeats(repeats);
}

// The hunk whose data the library reads for hunk n of a compressed map (past its repeats,
// which lead to one: judged at open).
uint32_t data_hunk(uint32_t n) {
    const chd_header* h = chd_get_header(chd);
    while (h->rawmap[size_t(n) * 12] == V5_SELF) n = uint32_t(be_bytes(&h->rawmap[size_t(n) * 12 + 4], 6));
    return n;
}

// Whether a hunk's leading length of its sector part lies inside the hunk, for the codecs
// that give one (read from the file before the library trusts it).
bool codec_lengths_sound(uint32_t n) {
    const chd_header* h = chd_get_header(chd);
    if (version != 5 || h->compression[0] == 0) return true;
    const uint8_t* e = &h->rawmap[size_t(data_hunk(n)) * 12];
    if (e[0] > V5_CODEC_LAST || !length_led_codec(h->compression[e[0]])) return true;
    const int width = hunk_bytes < 65536 ? 2 : 3;
    const uint32_t length = uint32_t(be_bytes(e + 1, 3)), lead = codec_header_bytes();
    uint8_t b[3];
    if (!read_at(stream, be_bytes(e + 4, 6) + lead - uint32_t(width), b, size_t(width))) return false;
    return be_bytes(b, width) <= length - lead;   // length >= lead: judged with the map
}

}  // namespace

bool disc_chd_open(const char* path, char* err, int errlen) {
    disc_chd_close();
    FILE* f = file_open_read(path);
    if (!f) {
        disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(errno));
        return false;
    }
    file_bytes = disc_file_size(f);
    if (!file_sound(f, err, errlen) || fseeko(f, 0, SEEK_SET) != 0) {
        fclose(f);
        disc_chd_close();
        return false;
    }
    const chd_error e = chd_open_file(f, CHD_OPEN_READ, nullptr, &chd);
    if (e != CHDERR_NONE) {
        chd = nullptr;
        fclose(f);
        disc_chd_close();
        disc_err_set(err, errlen, "not a valid CHD: %s", chd_error_string(e));
        return false;
    }
    stream = f;
    const chd_header& h = *chd_get_header(chd);
    hunk_bytes = h.hunkbytes;
    hunk_frames = hunk_bytes / kFrame;
    hunk_count = h.totalhunks;
    if (version == 5) judge_v5_map(h);
    held_hunks = std::min<int64_t>(held_hunks, hunk_count);
    hunk_buf = static_cast<uint8_t*>(malloc(hunk_bytes));
    if (!hunk_buf) {
        disc_chd_close();
        disc_err_set(err, errlen, "not a valid CHD: %s", chd_error_string(CHDERR_OUT_OF_MEMORY));
        return false;
    }
    return true;
}

void disc_chd_close() {
    if (chd) chd_close(chd);
    if (stream) fclose(stream);
    free(hunk_buf);
    chd = nullptr;
    stream = nullptr;
    hunk_buf = nullptr;
    hunk_bytes = hunk_frames = hunk_count = version = 0;
    cur_hunk = -1;
    held_hunks = file_bytes = 0;
    memset(bad, 0, sizeof bad);
    memset(told, 0, sizeof told);
}

bool disc_chd_track_text(int i, char (&text)[256]) {
    for (uint32_t t : {CDROM_TRACK_METADATA2_TAG, CDROM_TRACK_METADATA_TAG}) {
        memset(text, 0, sizeof text);
        uint32_t len = 0;
        if (chd_get_metadata(chd, t, uint32_t(i), text, sizeof text - 1, &len, nullptr, nullptr) == CHDERR_NONE) {
            text[len < sizeof text - 1 ? len : sizeof text - 1] = 0;
            return true;
        }
    }
    return false;
}

uint32_t disc_chd_hunk_frames() { return hunk_frames; }
int64_t disc_chd_held_frames() { return held_hunks * hunk_frames; }

disc_chd_result disc_chd_frame(uint32_t frame, const uint8_t** data) {
    const uint32_t n = frame / hunk_frames;
    if (int64_t(n) >= held_hunks) return CHD_FRAME_MISSING;
    if (int64_t(n) != cur_hunk) {
        cur_hunk = -1;
        if (bit(bad, n) || !codec_lengths_sound(n) || chd_read(chd, n, hunk_buf) != CHDERR_NONE) {
            set_bit(bad, n);
            if (bit(told, n)) return CHD_FRAME_DAMAGED;
            set_bit(told, n);
            return CHD_FRAME_DAMAGED_NEW;
        }
        cur_hunk = n;
    }
    *data = hunk_buf + size_t(frame % hunk_frames) * kFrame;
    return CHD_FRAME_READ;
}
