// mkdisc: writes small boot discs for tests.
//
// The data track begins with the boot header ("KOVADISCSYSTEM", IP and SP offsets and
// sizes at 0x30/0x34 and 0x40/0x44, IP at byte 0x200, SP after it), optionally holds an
// ISO 9660 volume with named files, and every byte not otherwise written carries the
// self-identifying pattern of disc_pattern.h. Audio tracks follow as CD-DA.
//
//   mkdisc --out BASE --format iso|cue2048|cue2352|ccd|chd [--ip FILE] [--sp FILE]
//          [--file NAME=PATH | NAME=@SIZE]... [--no-volume] [--volume-id ID]
//          [--sectors N] [--audio PATH.wav | gen:SECTORS]... [--audio-format wav|flac|mp3|ogg|bin]
//          [--pregap FRAMES] [--chd-codecs cdlz,cdzl,cdfl]
//
// Outputs: iso -> BASE.iso; cue2048/cue2352 -> BASE.cue, BASE.bin and BASE_NN.<ext> per
// audio track; ccd -> BASE.ccd and BASE.img (every track, 2352-byte sectors); chd ->
// BASE.chd, a version 5 CD image whose hunks each take the smallest of the named codecs
// (cdlz LZMA, cdzl Deflate, cdfl FLAC, at most four), or stay uncompressed when none shrinks them.
// Raw-sector EDC/ECC fields are left zero: nothing in the reader checks them.
#include "disc_pattern.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kHeaderLimit = 0x9000;   // the boot reads no further than this
constexpr uint32_t kVolumeStart = 16;       // primary volume descriptor LBA
constexpr uint32_t kFramesPerSector = 588;

using Bytes = std::vector<uint8_t>;

struct IsoFile {
    std::string name;
    Bytes data;
    bool pattern = false;   // generated: the content is the pattern of its own sectors
    uint32_t size = 0;
    uint32_t lba = 0;
};

struct AudioTrack {
    std::vector<int16_t> samples;   // interleaved stereo, 44.1 kHz
};

struct Options {
    std::string out, format = "cue2352", ip_path, sp_path, audio_format = "wav";
    std::string chd_codecs = "cdlz,cdzl,cdfl";
    std::string volume_id = "ORVANE_TEST";
    bool volume = true;
    uint32_t min_sectors = 0, pregap = 0;
    std::vector<IsoFile> files;
    std::vector<AudioTrack> audio;
};

[[noreturn]] void fail(const std::string& msg) {
    fprintf(stderr, "mkdisc: %s\n", msg.c_str());
    exit(1);
}

Bytes read_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) fail("can't open " + path);
    Bytes data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

void write_file(const std::string& path, const Bytes& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fail("can't write " + path);
    if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size()) fail("write failed: " + path);
    if (fclose(f) != 0) fail("write failed: " + path);
}

void put_be32(uint8_t* p, uint32_t v) { p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v; }
void put_le32(uint8_t* p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
void put_le16(uint8_t* p, uint16_t v) { p[0] = v; p[1] = v >> 8; }
void put_be16(uint8_t* p, uint16_t v) { p[0] = v >> 8; p[1] = v; }
void put_both32(uint8_t* p, uint32_t v) { put_le32(p, v); put_be32(p + 4, v); }
void put_both16(uint8_t* p, uint16_t v) { put_le16(p, v); put_be16(p + 2, v); }
void put_text(uint8_t* p, size_t width, const std::string& s) {
    memset(p, ' ', width);
    memcpy(p, s.data(), std::min(width, s.size()));
}

// A WAV file of 16-bit stereo 44.1 kHz samples (the only kind a CD track can be).
std::vector<int16_t> read_wav(const std::string& path) {
    Bytes d = read_file(path);
    auto le32 = [&](size_t o) { return uint32_t(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | uint32_t(d[o + 3]) << 24); };
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "WAVE", 4)) fail(path + ": not a WAV file");
    size_t pos = 12;
    bool fmt_ok = false;
    while (pos + 8 <= d.size()) {
        uint32_t len = le32(pos + 4);
        if (!memcmp(d.data() + pos, "fmt ", 4) && pos + 24 <= d.size()) {
            uint16_t channels = d[pos + 10] | d[pos + 11] << 8, bits = d[pos + 22] | d[pos + 23] << 8;
            fmt_ok = channels == 2 && bits == 16 && le32(pos + 12) == 44100;
        } else if (!memcmp(d.data() + pos, "data", 4)) {
            if (!fmt_ok) fail(path + ": must be 16-bit stereo at 44100 Hz");
            len = std::min<uint32_t>(len, uint32_t(d.size() - pos - 8));
            std::vector<int16_t> s(len / 2);
            for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(d[pos + 8 + 2 * i] | d[pos + 9 + 2 * i] << 8);
            return s;
        }
        pos += 8 + len + (len & 1);
    }
    fail(path + ": no data chunk");
}

Bytes wav_bytes(const std::vector<int16_t>& s) {
    Bytes d(44 + s.size() * 2);
    uint32_t data = uint32_t(s.size() * 2);
    memcpy(&d[0], "RIFF", 4); put_le32(&d[4], data + 36); memcpy(&d[8], "WAVEfmt ", 8);
    put_le32(&d[16], 16); put_le16(&d[20], 1); put_le16(&d[22], 2); put_le32(&d[24], 44100);
    put_le32(&d[28], 44100 * 4); put_le16(&d[32], 4); put_le16(&d[34], 16);
    memcpy(&d[36], "data", 4); put_le32(&d[40], data);
    for (size_t i = 0; i < s.size(); ++i) put_le16(&d[44 + 2 * i], uint16_t(s[i]));
    return d;
}

std::vector<int16_t> generated_audio(uint32_t sectors) {
    std::vector<int16_t> s(size_t(sectors) * kFramesPerSector * 2);
    for (uint32_t n = 0; n < sectors * kFramesPerSector; ++n) {
        s[2 * n] = disc_pattern::audio_left(n);
        s[2 * n + 1] = disc_pattern::audio_right(n);
    }
    return s;
}

// Runs an encoder with a fixed argument list (no shell involved).
void run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed");
}

uint32_t parse_number(const std::string& s) {
    char* end = nullptr;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end) fail("not a number: " + s);
    return uint32_t(v);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--out") o.out = value();
        else if (a == "--format") o.format = value();
        else if (a == "--ip") o.ip_path = value();
        else if (a == "--sp") o.sp_path = value();
        else if (a == "--no-volume") o.volume = false;
        else if (a == "--volume-id") o.volume_id = value();
        else if (a == "--sectors") o.min_sectors = parse_number(value());
        else if (a == "--pregap") o.pregap = parse_number(value());
        else if (a == "--audio-format") o.audio_format = value();
        else if (a == "--chd-codecs") o.chd_codecs = value();
        else if (a == "--file") {
            std::string v = value();
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) fail("--file wants NAME=PATH or NAME=@SIZE");
            IsoFile f;
            f.name = v.substr(0, eq);
            std::string src = v.substr(eq + 1);
            if (!src.empty() && src[0] == '@') {
                f.pattern = true;
                f.size = parse_number(src.substr(1));
            } else {
                f.data = read_file(src);
                f.size = uint32_t(f.data.size());
            }
            o.files.push_back(std::move(f));
        } else if (a == "--audio") {
            std::string v = value();
            AudioTrack t;
            t.samples = v.rfind("gen:", 0) == 0 ? generated_audio(parse_number(v.substr(4))) : read_wav(v);
            o.audio.push_back(std::move(t));
        } else fail("unknown option " + a);
    }
    if (o.out.empty()) fail("--out is required");
    static const char* formats[] = {"iso", "cue2048", "cue2352", "ccd", "chd"};
    if (std::find_if(std::begin(formats), std::end(formats), [&](const char* f) { return o.format == f; }) == std::end(formats))
        fail("unknown format " + o.format);
    if (o.format == "iso" && !o.audio.empty()) fail("an ISO holds no audio tracks");
    static const char* afmts[] = {"wav", "flac", "mp3", "ogg", "bin"};
    if (std::find_if(std::begin(afmts), std::end(afmts), [&](const char* f) { return o.audio_format == f; }) == std::end(afmts))
        fail("unknown audio format " + o.audio_format);
    return o;
}

// Builds the data track's user data, 2048 bytes per sector.
Bytes build_data_track(Options& o) {
    Bytes ip = o.ip_path.empty() ? Bytes{0x60, 0xFE} : read_file(o.ip_path);   // default IP: BRA.S to itself
    Bytes sp = o.sp_path.empty() ? Bytes(0x20, 0) : read_file(o.sp_path);
    const uint32_t ip_off = 0x200, ip_size = uint32_t(ip.size());
    const uint32_t sp_off = (ip_off + ip_size + 1) & ~1u, sp_size = uint32_t(sp.size());
    const uint32_t header_end = sp_off + sp_size;
    const uint32_t limit = o.volume ? kVolumeStart * kSector : kHeaderLimit;
    if (header_end > limit)
        fail("IP and SP end at 0x" + std::to_string(header_end) + ", past the " +
             (o.volume ? "volume descriptor" : "boot header area"));

    // Lay out the volume: descriptors at 16-17, path tables at 18-19, root at 20, files after.
    uint32_t next = o.volume ? 21 : (header_end + kSector - 1) / kSector;
    std::sort(o.files.begin(), o.files.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (auto& f : o.files) {
        f.lba = next;
        next += std::max<uint32_t>(1, (f.size + kSector - 1) / kSector);
    }
    const uint32_t total = std::max(next, o.min_sectors);

    Bytes d(size_t(total) * kSector);
    for (uint32_t lba = 0; lba < total; ++lba) disc_pattern::fill(&d[size_t(lba) * kSector], lba);

    // Boot header.
    memset(&d[0], 0, ip_off);
    memcpy(&d[0], "KOVADISCSYSTEM", 14);
    put_be32(&d[0x30], ip_off); put_be32(&d[0x34], ip_size);
    put_be32(&d[0x40], sp_off); put_be32(&d[0x44], sp_size);
    memcpy(&d[ip_off], ip.data(), ip.size());
    if (sp_off > ip_off + ip_size) d[ip_off + ip_size] = 0;
    memcpy(&d[sp_off], sp.data(), sp.size());

    for (auto& f : o.files) if (!f.pattern) memcpy(&d[size_t(f.lba) * kSector], f.data.data(), f.data.size());
    if (!o.volume) return d;
    if (o.files.size() > 40) fail("too many files for one root directory sector");

    auto dir_record = [](uint8_t* p, const std::string& name, uint32_t lba, uint32_t size, bool dir) {
        size_t len = 33 + name.size() + ((name.size() & 1) ? 0 : 1);
        memset(p, 0, len);
        p[0] = uint8_t(len);
        put_both32(p + 2, lba);
        put_both32(p + 10, size);
        const uint8_t date[7] = {126, 12, 17, 12, 0, 0, 0};
        memcpy(p + 18, date, 7);
        p[25] = dir ? 2 : 0;
        put_both16(p + 28, 1);
        p[32] = uint8_t(name.size());
        memcpy(p + 33, name.data(), name.size());
        return len;
    };

    uint8_t* pvd = &d[size_t(kVolumeStart) * kSector];
    memset(pvd, 0, 4 * kSector);
    pvd[0] = 1; memcpy(pvd + 1, "CD001", 5); pvd[6] = 1;
    put_text(pvd + 8, 32, "");
    put_text(pvd + 40, 32, o.volume_id);
    put_both32(pvd + 80, total);
    put_both16(pvd + 120, 1); put_both16(pvd + 124, 1); put_both16(pvd + 128, kSector);
    put_both32(pvd + 132, 10);
    put_le32(pvd + 140, 18); put_be32(pvd + 148, 19);
    dir_record(pvd + 156, std::string(1, '\0'), 20, kSector, true);
    for (int field : {190, 318, 446, 574}) put_text(pvd + field, 128, "");
    for (int field : {702, 739, 776}) put_text(pvd + field, 37, "");
    for (int field : {813, 830, 847, 864}) { memset(pvd + field, '0', 16); pvd[field + 16] = 0; }
    pvd[881] = 1;

    uint8_t* term = pvd + kSector;
    term[0] = 255; memcpy(term + 1, "CD001", 5); term[6] = 1;

    for (int table = 0; table < 2; ++table) {   // L then M path table: just the root
        uint8_t* p = pvd + (2 + table) * kSector;
        p[0] = 1;
        if (table == 0) { put_le32(p + 2, 20); put_le16(p + 6, 1); }
        else { put_be32(p + 2, 20); put_be16(p + 6, 1); }
    }

    uint8_t* root = pvd + 4 * kSector;
    size_t pos = dir_record(root, std::string(1, '\0'), 20, kSector, true);
    pos += dir_record(root + pos, std::string(1, '\1'), 20, kSector, true);
    for (auto& f : o.files) pos += dir_record(root + pos, f.name + ";1", f.lba, f.size, false);
    return d;
}

void bcd_msf(uint8_t* p, uint32_t lba) {
    uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    p[0] = bcd(a / 4500); p[1] = bcd(a / 75 % 60); p[2] = bcd(a % 75);
}

// Mode 1 raw sectors: sync, header with the absolute address, user data; EDC/ECC zero.
Bytes raw_sectors(const Bytes& data) {
    uint32_t n = uint32_t(data.size() / kSector);
    Bytes r(size_t(n) * kRawSector, 0);
    for (uint32_t lba = 0; lba < n; ++lba) {
        uint8_t* s = &r[size_t(lba) * kRawSector];
        memset(s + 1, 0xFF, 10);
        bcd_msf(s + 12, lba);
        s[15] = 1;
        memcpy(s + 16, &data[size_t(lba) * kSector], kSector);
    }
    return r;
}

// Audio padded to whole sectors, as raw little-endian PCM.
Bytes audio_sectors(const AudioTrack& t) {
    size_t frames = t.samples.size() / 2;
    size_t sectors = std::max<size_t>(1, (frames + kFramesPerSector - 1) / kFramesPerSector);
    Bytes r(sectors * kRawSector, 0);
    for (size_t i = 0; i < t.samples.size(); ++i) put_le16(&r[2 * i], uint16_t(t.samples[i]));
    return r;
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string msf(uint32_t frames) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return buf;
}

void write_cue(const Options& o, const Bytes& data) {
    bool raw = o.format == "cue2352";
    write_file(o.out + ".bin", raw ? raw_sectors(data) : data);
    std::string cue = "FILE \"" + base_name(o.out) + ".bin\" BINARY\n";
    cue += std::string("  TRACK 01 ") + (raw ? "MODE1/2352" : "MODE1/2048") + "\n    INDEX 01 00:00:00\n";
    for (size_t i = 0; i < o.audio.size(); ++i) {
        char num[8];
        snprintf(num, sizeof num, "%02zu", i + 2);
        std::string ext = o.audio_format, file = o.out + "_" + num + "." + ext;
        if (ext == "bin") {
            write_file(file, audio_sectors(o.audio[i]));
        } else {
            std::string wav = ext == "wav" ? file : file + ".tmp.wav";
            write_file(wav, wav_bytes(o.audio[i].samples));
            if (ext == "flac") run({"flac", "-s", "-f", "-o", file, wav});
            else if (ext == "mp3") run({"lame", "--quiet", "-b", "192", wav, file});
            else if (ext == "ogg") run({"oggenc", "-Q", "-o", file, wav});
            if (wav != file) remove(wav.c_str());
        }
        static const char* kinds[][2] = {{"wav", "WAVE"}, {"flac", "FLAC"}, {"mp3", "MP3"}, {"ogg", "OGG"}, {"bin", "BINARY"}};
        const char* kind = "WAVE";
        for (auto& k : kinds) if (ext == k[0]) kind = k[1];
        cue += "FILE \"" + base_name(file) + "\" " + kind + "\n  TRACK " + num + " AUDIO\n";
        if (o.pregap) cue += "    PREGAP " + msf(o.pregap) + "\n";
        cue += "    INDEX 01 00:00:00\n";
    }
    write_file(o.out + ".cue", Bytes(cue.begin(), cue.end()));
}

void write_ccd(const Options& o, const Bytes& data) {
    Bytes img = raw_sectors(data);
    std::vector<uint32_t> starts{0};
    for (auto& t : o.audio) {
        starts.push_back(uint32_t(img.size() / kRawSector));
        Bytes a = audio_sectors(t);
        img.insert(img.end(), a.begin(), a.end());
    }
    const uint32_t leadout = uint32_t(img.size() / kRawSector);
    write_file(o.out + ".img", img);

    std::string ccd = "[CloneCD]\nVersion=3\n[Disc]\n";
    ccd += "TocEntries=" + std::to_string(starts.size() + 3) + "\nSessions=1\nDataTracksScrambled=0\nCDTextLength=0\n";
    ccd += "[Session 1]\nPreGapMode=1\nPreGapSubC=0\n";
    auto entry = [&](size_t n, const std::string& point, int control, uint32_t plba) {
        uint32_t a = plba + 150;
        ccd += "[Entry " + std::to_string(n) + "]\nSession=1\nPoint=" + point + "\nADR=0x01\nControl=0x0" +
               std::to_string(control) + "\nTrackNo=0\nAMin=0\nASec=0\nAFrame=0\nALBA=-150\nZero=0\nPMin=" +
               std::to_string(a / 4500) + "\nPSec=" + std::to_string(a / 75 % 60) + "\nPFrame=" +
               std::to_string(a % 75) + "\nPLBA=" + std::to_string(plba) + "\n";
    };
    const int last_control = o.audio.empty() ? 4 : 0;
    entry(0, "0xa0", 4, 4350);                                   // first track 1, disc type 0
    entry(1, "0xa1", last_control, uint32_t(starts.size()) * 4500 - 150);   // last track number in PMin
    entry(2, "0xa2", last_control, leadout);
    for (size_t t = 0; t < starts.size(); ++t) {
        char point[8];
        snprintf(point, sizeof point, "0x%02zx", t + 1);
        entry(t + 3, point, t == 0 ? 4 : 0, starts[t]);
    }
    for (size_t t = 0; t < starts.size(); ++t) {
        ccd += "[TRACK " + std::to_string(t + 1) + "]\nMODE=" + (t == 0 ? "1" : "0") + "\n";
        if (t > 0) ccd += "INDEX 0=" + std::to_string(starts[t]) + "\n";
        ccd += "INDEX 1=" + std::to_string(starts[t]) + "\n";
    }
    write_file(o.out + ".ccd", Bytes(ccd.begin(), ccd.end()));
}

// ---- CHD (version 5, CD) ----
// Every CD frame is 2352 bytes of sector and 96 of subcode (zero here); eight frames make a
// hunk. Each track is padded to a whole number of four frames. Audio is stored with the
// most significant byte of each sample first.

constexpr uint32_t kChdFrame = 2448;
constexpr uint32_t kChdSubcode = 96;
constexpr uint32_t kHunkFrames = 8;
constexpr uint32_t kHunkBytes = kHunkFrames * kChdFrame;
constexpr uint32_t kHunkSectorBytes = kHunkFrames * kRawSector;
constexpr uint8_t kMapUncompressed = 4;   // map entry type of a hunk stored as it is

void put_be(Bytes& d, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

// CRC-16/CCITT (polynomial 0x1021, starting at 0xFFFF), as the map and its hunks are checked.
uint16_t chd_crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Raw Deflate (no zlib header), as the readers inflate it. Empty on failure.
Bytes deflate_raw(const uint8_t* in, size_t n) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    Bytes out(deflateBound(&z, uLong(n)));
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : Bytes{};
}

// A bare LZMA stream of the sectors: no header and no end marker. The reader takes the
// properties from its own encoder at level 9 fitted to the size of a hunk's sectors:
// lc 3, lp 0, pb 2 and a dictionary at least that size.
Bytes lzma_raw(const uint8_t* in, size_t n) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9)) return {};
    opt.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, kHunkSectorBytes);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = 0;   // the size is known: no end marker
    opt.ext_size_low = uint32_t(n);
    opt.ext_size_high = 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) return {};
    Bytes out(n + n / 2 + 4096);
    s.next_in = in;
    s.avail_in = n;
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    out.resize(s.total_out);
    lzma_end(&s);
    return rc == LZMA_STREAM_END ? out : Bytes{};
}

// FLAC frames (no stream header: the reader makes its own) of the sectors read as stereo
// 16-bit samples, most significant byte first, in blocks of 588 frames of samples.
FLAC__StreamEncoderWriteStatus flac_collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                            uint32_t samples, uint32_t, void* data) {
    if (samples > 0) static_cast<Bytes*>(data)->insert(static_cast<Bytes*>(data)->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;   // the stream header and metadata (no samples) are left out
}

Bytes flac_frames(const uint8_t* in, size_t n) {
    std::vector<FLAC__int32> samples(n / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(in[2 * i] << 8 | in[2 * i + 1]);
    uint32_t block = uint32_t(n / 4);
    while (block > kRawSector) block /= 2;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    if (!e) return {};
    Bytes out;
    bool ok = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
              FLAC__stream_encoder_set_sample_rate(e, 44100) && FLAC__stream_encoder_set_compression_level(e, 8) &&
              FLAC__stream_encoder_set_blocksize(e, block) &&
              FLAC__stream_encoder_init_stream(e, flac_collect, nullptr, nullptr, nullptr, &out) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_encoder_process_interleaved(e, samples.data(), uint32_t(samples.size() / 2));
    ok = FLAC__stream_encoder_finish(e) && ok;
    FLAC__stream_encoder_delete(e);
    return ok ? out : Bytes{};
}

// One hunk in a CD codec: its sectors in the codec, then its subcode deflated. The LZMA
// and Deflate forms begin with a bit per frame whose sync and ECC the reader rebuilds
// (none: the sectors are stored whole) and the length of the sectors' part.
Bytes cd_hunk(const std::string& codec, const uint8_t* hunk) {
    Bytes sectors(kHunkSectorBytes), sub(kHunkFrames * kChdSubcode);
    for (uint32_t f = 0; f < kHunkFrames; ++f) {
        memcpy(&sectors[f * kRawSector], hunk + f * kChdFrame, kRawSector);
        memcpy(&sub[f * kChdSubcode], hunk + f * kChdFrame + kRawSector, kChdSubcode);
    }
    const Bytes sub_z = deflate_raw(sub.data(), sub.size());
    if (sub_z.empty()) return {};
    Bytes out;
    if (codec == "cdfl") {
        out = flac_frames(sectors.data(), sectors.size());
        if (out.empty()) return {};
    } else {
        const Bytes base = codec == "cdlz" ? lzma_raw(sectors.data(), sectors.size())
                                           : deflate_raw(sectors.data(), sectors.size());
        constexpr uint32_t length_bytes = kHunkBytes < 65536 ? 2 : 3, ecc_bytes = (kHunkFrames + 7) / 8;
        if (base.empty() || base.size() >> (8 * length_bytes)) return {};
        out.assign(ecc_bytes + length_bytes, 0);
        put_be(out, ecc_bytes, base.size(), length_bytes);
        out.insert(out.end(), base.begin(), base.end());
    }
    out.insert(out.end(), sub_z.begin(), sub_z.end());
    return out;
}

// Writes bits most significant first, as the map is read.
struct BitWriter {
    Bytes bytes;
    uint32_t used = 0;   // bits of the last byte written
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used % 8 == 0) bytes.push_back(0);
            if (value >> i & 1) bytes.back() |= uint8_t(0x80 >> used % 8);
            ++used;
        }
    }
};

struct MapEntry {
    uint8_t type;   // index of the header's codec, or kMapUncompressed
    uint32_t length;
    uint16_t crc;
};

// The compressed map: the hunk types under a Huffman code of 16 symbols (every one 4 bits
// long, given as the code lengths), then each hunk's length and CRC; the header of 16
// bytes before it holds the first hunk's offset and the CRC of the map as the reader
// unpacks it (12 bytes a hunk: type, length, offset, CRC).
Bytes chd_map(const std::vector<MapEntry>& entries, uint64_t first_offset) {
    uint32_t longest = 0;
    for (const MapEntry& e : entries) if (e.type != kMapUncompressed) longest = std::max(longest, e.length);
    int length_bits = 0;
    while (length_bits < 24 && longest >> length_bits) ++length_bits;
    BitWriter w;
    for (int i = 0; i < 16; ++i) w.put(4, 4);
    for (const MapEntry& e : entries) w.put(e.type, 4);
    Bytes raw(entries.size() * 12, 0);
    uint64_t offset = first_offset;
    for (size_t i = 0; i < entries.size(); ++i) {
        const MapEntry& e = entries[i];
        if (e.type != kMapUncompressed) w.put(e.length, length_bits);
        w.put(e.crc, 16);
        const uint32_t length = e.type == kMapUncompressed ? kHunkBytes : e.length;
        raw[i * 12] = e.type;
        put_be(raw, i * 12 + 1, length, 3);
        put_be(raw, i * 12 + 4, offset, 6);
        put_be(raw, i * 12 + 10, e.crc, 2);
        offset += length;
    }
    Bytes map(16, 0);
    put_be(map, 0, w.bytes.size(), 4);
    put_be(map, 4, first_offset, 6);
    put_be(map, 10, chd_crc16(raw.data(), raw.size()), 2);
    map[12] = uint8_t(length_bits);
    map.insert(map.end(), w.bytes.begin(), w.bytes.end());
    return map;
}

std::vector<std::string> chd_codec_list(const std::string& list) {
    std::vector<std::string> codecs;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = std::min(list.find(',', start), list.size());
        std::string c = list.substr(start, comma - start);
        if (c != "cdlz" && c != "cdzl" && c != "cdfl") fail("unknown CHD codec " + c + " (use cdlz, cdzl or cdfl)");
        if (std::find(codecs.begin(), codecs.end(), c) == codecs.end()) codecs.push_back(c);
        start = comma + 1;
    }
    if (codecs.size() > 4) fail("a CHD names at most four codecs");
    return codecs;
}

void write_chd(const Options& o, const Bytes& data) {
    const std::vector<std::string> codecs = chd_codec_list(o.chd_codecs);
    // The frames of every track, and its metadata text (the reader wants the NUL too).
    Bytes frames;
    std::vector<std::string> metas;
    auto add_track = [&](const char* type, const Bytes& sectors, bool audio, uint32_t pregap) {
        const uint32_t n = uint32_t(sectors.size() / kRawSector);
        for (uint32_t s = 0; s < (n + 3) / 4 * 4; ++s) {
            const size_t at = frames.size();
            frames.resize(at + kChdFrame, 0);
            if (s >= n) continue;
            memcpy(&frames[at], &sectors[size_t(s) * kRawSector], kRawSector);
            if (audio)
                for (uint32_t i = 0; i < kRawSector; i += 2) std::swap(frames[at + i], frames[at + i + 1]);
        }
        char text[160];
        snprintf(text, sizeof text, "TRACK:%zu TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:0",
                 metas.size() + 1, type, n, pregap, type);
        metas.emplace_back(text, strlen(text) + 1);
    };
    add_track("MODE1_RAW", raw_sectors(data), false, 0);
    for (const AudioTrack& t : o.audio) add_track("AUDIO", audio_sectors(t), true, o.pregap);   // the gap is not stored

    const uint64_t logical = frames.size();
    const uint32_t hunks = uint32_t((logical + kHunkBytes - 1) / kHunkBytes);
    frames.resize(size_t(hunks) * kHunkBytes, 0);

    Bytes file(124, 0);
    memcpy(&file[0], "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    for (size_t i = 0; i < codecs.size(); ++i)
        put_be(file, 16 + 4 * i, uint32_t(codecs[i][0]) << 24 | codecs[i][1] << 16 | codecs[i][2] << 8 | codecs[i][3], 4);
    put_be(file, 32, logical, 8);
    put_be(file, 48, file.size(), 8);
    put_be(file, 56, kHunkBytes, 4);
    put_be(file, 60, kChdFrame, 4);
    for (size_t i = 0; i < metas.size(); ++i) {   // CD track metadata, each entry naming the next
        const size_t at = file.size();
        file.resize(at + 16 + metas[i].size(), 0);
        put_be(file, at, 0x43485432, 4);   // "CHT2"
        file[at + 4] = 1;                  // counted in the image's checksum
        put_be(file, at + 5, metas[i].size(), 3);
        put_be(file, at + 8, i + 1 < metas.size() ? at + 16 + metas[i].size() : 0, 8);
        memcpy(&file[at + 16], metas[i].data(), metas[i].size());
    }

    // The hunks in order, each in its smallest form; the map goes last.
    const uint64_t first_offset = file.size();
    std::vector<MapEntry> entries;
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* hunk = &frames[size_t(h) * kHunkBytes];
        MapEntry e{kMapUncompressed, kHunkBytes, chd_crc16(hunk, kHunkBytes)};
        Bytes best;
        for (size_t c = 0; c < codecs.size(); ++c) {
            Bytes packed = cd_hunk(codecs[c], hunk);
            if (!packed.empty() && packed.size() < kHunkBytes && (best.empty() || packed.size() < best.size())) {
                best = std::move(packed);
                e.type = uint8_t(c);
            }
        }
        if (best.empty()) file.insert(file.end(), hunk, hunk + kHunkBytes);
        else file.insert(file.end(), best.begin(), best.end());
        e.length = best.empty() ? kHunkBytes : uint32_t(best.size());
        entries.push_back(e);
    }
    put_be(file, 40, file.size(), 8);
    const Bytes map = chd_map(entries, first_offset);
    file.insert(file.end(), map.begin(), map.end());
    write_file(o.out + ".chd", file);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    Bytes data = build_data_track(o);
    if (o.format == "iso") write_file(o.out + ".iso", data);
    else if (o.format == "ccd") write_ccd(o, data);
    else if (o.format == "chd") write_chd(o, data);
    else write_cue(o, data);
    return 0;
}
