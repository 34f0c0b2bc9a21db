// mkdisc: writes small boot discs for tests.
//
// The data track begins with the boot header ("KOVADISCSYSTEM", IP and SP offsets and
// sizes at 0x30/0x34 and 0x40/0x44, IP at byte 0x200, SP after it), optionally holds an
// ISO 9660 volume with named files, and every byte not otherwise written carries the
// self-identifying pattern of disc_pattern.h. Audio tracks follow as CD-DA.
//
//   mkdisc --out BASE --format iso|cue2048|cue2352|ccd [--ip FILE] [--sp FILE]
//          [--file NAME=PATH | NAME=@SIZE]... [--no-volume] [--volume-id ID]
//          [--sectors N] [--audio PATH.wav | gen:SECTORS]... [--audio-format wav|flac|mp3|ogg|bin]
//          [--pregap FRAMES]
//
// Outputs: iso -> BASE.iso; cue2048/cue2352 -> BASE.cue, BASE.bin and BASE_NN.<ext> per
// audio track; ccd -> BASE.ccd and BASE.img (every track, 2352-byte sectors).
// Raw-sector EDC/ECC fields are left zero: nothing in the reader checks them.
#include "disc_pattern.h"

#include <sys/wait.h>
#include <unistd.h>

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
    static const char* formats[] = {"iso", "cue2048", "cue2352", "ccd"};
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

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    Bytes data = build_data_track(o);
    if (o.format == "iso") write_file(o.out + ".iso", data);
    else if (o.format == "ccd") write_ccd(o, data);
    else write_cue(o, data);
    return 0;
}
