// Disc-image fixtures built by the tests themselves: pattern data sectors wrapped into
// raw 2352-byte sectors, pattern audio as WAV (and FLAC/MP3/Ogg through the command-line
// encoders), and small uncompressed CHD images (version 5, or the older 3 and 4) with CD
// track metadata.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disc_pattern.h"
#include "test_util.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

// n data sectors of 2048 bytes, each carrying the pattern of LBA first + i.
inline Bytes data_sectors(uint32_t first, uint32_t n) {
    Bytes d(size_t(n) * 2048);
    for (uint32_t i = 0; i < n; ++i) disc_pattern::fill(&d[size_t(i) * 2048], first + i);
    return d;
}

inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Wraps 2048-byte sectors into raw sectors: sync, MSF header and mode byte, then the
// user data (mode 2: after an 8-byte subheader). sector_size 2336 drops sync and header.
inline Bytes wrap(const Bytes& data, uint32_t first_lba, int mode, int sector_size = 2352) {
    size_t n = data.size() / 2048;
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        Bytes s(2352, 0);
        static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        memcpy(s.data(), sync, 12);
        uint32_t a = first_lba + uint32_t(i) + 150;
        s[12] = bcd(a / 4500), s[13] = bcd(a / 75 % 60), s[14] = bcd(a % 75), s[15] = uint8_t(mode);
        size_t at = mode == 2 ? 24 : 16;
        memcpy(&s[at], &data[i * 2048], 2048);
        if (sector_size == 2336) out.insert(out.end(), s.begin() + 16, s.end());
        else out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Pattern audio: frame n of a track has left = n, right = ~n (disc_pattern), counted from
// first_frame. Returns interleaved samples of 1 or 2 channels.
inline std::vector<int16_t> pattern_audio(uint32_t frames, int channels, uint32_t first_frame = 0) {
    std::vector<int16_t> s;
    for (uint32_t n = first_frame; n < first_frame + frames; ++n) {
        s.push_back(disc_pattern::audio_left(n));
        if (channels > 1) s.push_back(disc_pattern::audio_right(n));
    }
    return s;
}

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }

// A RIFF/WAVE file at 44.1 kHz; header_channels is what the "fmt " chunk claims.
inline Bytes wav(const std::vector<int16_t>& samples, int channels, int header_channels = -1, bool extra_chunk = true) {
    if (header_channels < 0) header_channels = channels;
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    if (extra_chunk) {   // an odd-sized chunk before "fmt ": the walk pads it to even
        b.insert(b.end(), {'L', 'I', 'S', 'T'});
        put32(b, 3);
        b.insert(b.end(), {'a', 'b', 'c', 0});
    }
    b.insert(b.end(), {'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1), put16(b, uint16_t(header_channels)), put32(b, 44100);
    put32(b, uint32_t(44100 * 2 * channels)), put16(b, uint16_t(2 * channels)), put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, uint32_t(samples.size() * 2));
    for (int16_t s : samples) put16(b, uint16_t(s));
    uint32_t riff = uint32_t(b.size() - 8);
    memcpy(&b[4], &riff, 4);
    return b;
}

// A RIFF/WAVE file of any format: the "fmt " chunk as given (the extensible form when
// extensible is set, naming tag in its GUID) and the sample bytes as they are.
inline Bytes wav_as(uint16_t tag, int channels, uint32_t rate, int bits, const Bytes& data, bool extensible = false) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    const uint16_t block = uint16_t(channels * ((bits + 7) / 8));
    put32(b, extensible ? 40 : 16);
    put16(b, extensible ? 0xFFFE : tag), put16(b, uint16_t(channels)), put32(b, rate);
    put32(b, rate * block), put16(b, block), put16(b, uint16_t(bits));
    if (extensible) {
        put16(b, 22), put16(b, uint16_t(bits)), put32(b, 3);
        put16(b, tag);
        b.insert(b.end(), {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    uint32_t riff = uint32_t(b.size() - 8);
    memcpy(&b[4], &riff, 4);
    return b;
}

// Encodes a WAV file with the flac, lame or oggenc command; returns the new path.
inline std::string encode(const std::string& wav_path, const std::string& kind) {
    std::string out = wav_path.substr(0, wav_path.rfind('.')) + "." + kind;
    int rc = kind == "flac" ? testutil::run({"flac", "-s", "-f", "-o", out, wav_path})
             : kind == "mp3" ? testutil::run({"lame", "--quiet", "-b", "192", wav_path, out})
                             : testutil::run({"oggenc", "-Q", "-o", out, wav_path});
    return rc == 0 ? out : std::string();
}

// ---- CHD, uncompressed ----

struct ChdTrack {
    std::string type = "MODE1_RAW";   // AUDIO, MODE1, MODE1_RAW, MODE2_FORM1, MODE2_RAW ...
    Bytes frames;                     // 2352 or 2048 bytes per frame as the type stores it
    int stored_size = 2352;
    int pregap = 0;
    std::string pgtype = "MODE1";
    int postgap = 0;
    bool old_tag = false;             // "CHTR" instead of "CHT2"
    std::string raw_meta = {};        // when set: the metadata bytes, as they are (no NUL added)
};

inline void be(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

// Writes an uncompressed CHD: header, map, metadata chain, then the hunks. Every CD frame
// is 2448 bytes (sector, then 96 bytes of subcode); tracks are padded to 4 frames. Version
// 5 maps each hunk to its place by number; versions 3 and 4 give each hunk a 16-byte entry
// (offset, CRC, length, kind 2: stored as it is) and end the map with a marker.
inline void write_chd(const std::string& path, const std::vector<ChdTrack>& tracks, uint32_t hunk_bytes = 8 * 2448,
                      int version = 5) {
    Bytes cd;
    std::vector<std::string> metas;
    std::vector<uint32_t> tags;
    for (size_t t = 0; t < tracks.size(); ++t) {
        const ChdTrack& tr = tracks[t];
        size_t n = tr.frames.size() / size_t(tr.stored_size);
        for (size_t i = 0; i < n; ++i) {
            Bytes f(2448, 0);
            memcpy(f.data(), &tr.frames[i * size_t(tr.stored_size)], size_t(tr.stored_size));
            cd.insert(cd.end(), f.begin(), f.end());
        }
        cd.resize(cd.size() + ((4 - n % 4) % 4) * 2448, 0);
        char text[256];
        snprintf(text, sizeof text, "TRACK:%zu TYPE:%s SUBTYPE:NONE FRAMES:%zu PREGAP:%d PGTYPE:%s PGSUB:RW POSTGAP:%d", t + 1,
                 tr.type.c_str(), n, tr.pregap, tr.pgtype.c_str(), tr.postgap);
        metas.push_back(tr.raw_meta.empty() ? std::string(text, strlen(text) + 1) : tr.raw_meta);
        tags.push_back(tr.old_tag ? 0x43485452u : 0x43485432u);
    }
    uint64_t logical = cd.size();
    uint32_t hunks = uint32_t((logical + hunk_bytes - 1) / hunk_bytes);
    cd.resize(size_t(hunks) * hunk_bytes, 0);
    const size_t header = version == 5 ? 124 : version == 4 ? 108 : 120, entry = version == 5 ? 4 : 16;
    const size_t meta_field = version == 5 ? 48 : 36;
    Bytes file(header, 0);
    memcpy(file.data(), "MComprHD", 8);
    be(file, 8, header, 4);
    be(file, 12, uint64_t(version), 4);
    if (version == 5) {
        be(file, 32, logical, 8);
        be(file, 40, 124, 8);
        be(file, 56, hunk_bytes, 4);
        be(file, 60, hunk_bytes >= 2448 ? 2448 : hunk_bytes, 4);
    } else {
        be(file, 24, hunks, 4);
        be(file, 28, logical, 8);
        be(file, version == 4 ? 44 : 76, hunk_bytes, 4);
    }
    size_t map_at = file.size();
    file.resize(map_at + size_t(hunks) * entry, 0);
    if (version < 5) {
        static const char cookie[16] = "EndOfListCookie";
        file.insert(file.end(), cookie, cookie + 16);
    }
    size_t meta_at = file.size();
    be(file, meta_field, metas.empty() ? 0 : meta_at, 8);
    for (size_t i = 0; i < metas.size(); ++i) {
        size_t at = file.size();
        file.resize(at + 16 + metas[i].size(), 0);
        be(file, at, tags[i], 4);
        file[at + 4] = 1;
        be(file, at + 5, metas[i].size(), 3);
        be(file, at + 8, i + 1 < metas.size() ? at + 16 + metas[i].size() : 0, 8);
        memcpy(&file[at + 16], metas[i].data(), metas[i].size());
    }
    uint32_t base = uint32_t((file.size() + hunk_bytes - 1) / hunk_bytes);
    file.resize(size_t(base) * hunk_bytes, 0);
    for (uint32_t h = 0; h < hunks; ++h) {
        if (version == 5) {
            be(file, map_at + 4 * h, base + h, 4);
            continue;
        }
        be(file, map_at + 16 * h, uint64_t(base + h) * hunk_bytes, 8);
        be(file, map_at + 16 * h + 12, hunk_bytes & 0xFFFF, 2);
        file[map_at + 16 * h + 14] = uint8_t(hunk_bytes >> 16);
        file[map_at + 16 * h + 15] = 2;
    }
    file.insert(file.end(), cd.begin(), cd.end());
    testutil::write_file(path, file);
}

// Audio samples as a CHD stores them: most significant byte first.
inline Bytes chd_audio(const std::vector<int16_t>& stereo) {
    Bytes b;
    for (int16_t s : stereo) b.push_back(uint8_t(uint16_t(s) >> 8)), b.push_back(uint8_t(s));
    return b;
}

// A minimal ISO 9660 volume of `total` 2048-byte sectors: volume descriptor at 16 with the
// volume size, a root directory at LBA 20 of root_sectors sectors holding `records`
// (already laid out per sector), every other sector the pattern.
inline Bytes iso_volume(uint32_t total, uint32_t volume_size, const std::vector<Bytes>& root_sectors) {
    Bytes d = data_sectors(0, total);
    uint8_t* pvd = &d[16 * 2048];
    memset(pvd, 0, 2048);
    pvd[0] = 1;
    memcpy(pvd + 1, "CD001", 5);
    for (int i = 0; i < 4; ++i) pvd[80 + i] = uint8_t(volume_size >> (8 * i));
    uint32_t root_size = uint32_t(root_sectors.size() * 2048);
    pvd[156] = 34;
    for (int i = 0; i < 4; ++i) pvd[158 + i] = uint8_t(20 >> (8 * i)), pvd[166 + i] = uint8_t(root_size >> (8 * i));
    for (size_t s = 0; s < root_sectors.size(); ++s) {
        memset(&d[(20 + s) * 2048], 0, 2048);
        memcpy(&d[(20 + s) * 2048], root_sectors[s].data(), root_sectors[s].size());
    }
    return d;
}

// One directory record for identifier id.
inline Bytes dir_record(const std::string& id, uint32_t lba, uint32_t size) {
    size_t len = 33 + id.size() + (id.size() % 2 == 0);
    Bytes r(len, 0);
    r[0] = uint8_t(len);
    for (int i = 0; i < 4; ++i) r[2 + i] = uint8_t(lba >> (8 * i)), r[10 + i] = uint8_t(size >> (8 * i));
    r[32] = uint8_t(id.size());
    memcpy(&r[33], id.data(), id.size());
    return r;
}

}  // namespace fixture
