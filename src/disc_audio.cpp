// Audio files of disc images (WAV, FLAC, MP3, Ogg Vorbis), judged and read as CD sectors at 44.1 kHz.
#include "disc_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dr_libs/dr_flac.h>
// MP3 goes through the decoder front end of the miniaudio build we link (its ma_dr_mp3
// calls are compiled in but declared only inside its implementation section). The
// switches are the ones that build was made with, so the records have the same layout.
#include "miniaudio_config.h"
#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "disc.h"
#include "disc_util.h"
#include "resample.h"

namespace {

constexpr int kMaxChannels = 8;           // a decoder's frame in the scratch buffer
// Audio files play at any rate the decoder library converts.
constexpr int64_t kMinRate = ma_standard_sample_rate_min, kMaxRate = ma_standard_sample_rate_max;
constexpr int64_t kMaxFileFrames = int64_t(1) << 40;   // far beyond any CD, and no product overflows

// The conversion's kernel: flat to 18 kHz of the 22.05 kHz the CD carries (or the same
// share of a lower rate's half), at least 60 dB down from the lower half rate on, where
// a higher rate's frequencies would fold back and a lower rate's images begin. Its
// half-width in frames of the file grows with the rate: the transition band is a fixed
// number of hertz, and the kernel must span enough frames to make it that narrow.
constexpr double kPassShare = 18000.0 / 22050.0;
constexpr double kKaiserWidth = 2.75;   // half-width x transition (cycles per frame) of the kernel's window

// Half the lower of the file's and the CD's rate, in Hz.
constexpr double band_edge(int64_t rate) { return (rate < CD_AUDIO_HZ ? double(rate) : double(CD_AUDIO_HZ)) / 2.0; }

constexpr int32_t taps_for(int64_t rate) {
    const double frames = kKaiserWidth * double(rate) / (band_edge(rate) * (1.0 - kPassShare));
    const int32_t whole = int32_t(frames);
    return double(whole) < frames ? whole + 1 : whole;
}

constexpr int32_t kMaxTaps = taps_for(kMaxRate);
constexpr int32_t kMaxHistory = 2 * kMaxTaps;
// Frames of the file one converted sector is made from, at most.
constexpr int kMaxInputFrames = int(CD_FRAMES_PER_SECTOR * kMaxRate / CD_AUDIO_HZ + 2 * kMaxTaps + 2);

// How a WAV file stores its samples; each is turned into signed 16-bit.
enum wav_sample : uint8_t { WAV_U8, WAV_S16, WAV_S24, WAV_S32, WAV_F32 };

}  // namespace

struct disc_audio_file {
    int32_t kind;          // disc_audio_format
    FILE* file;            // WAV and FLAC files
    int64_t data_offset;   // WAV: first sample byte
    int64_t length;        // frames at the CD's 44.1 kHz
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
    int32_t left_ch, right_ch;   // the file's channels that play as left and right
    int64_t cut_frames;    // frames its header promises beyond those the file holds (a file cut short)
    bool ends_early;       // Ogg: the file ends before its stream's last page
    // Conversion of a file at another rate than the CD's: the kernel's half-width in
    // frames of the file (0 at the CD's rate) and its table (rs_kernel).
    int32_t taps;
    float* kernel;
    // The last frames before decode_pos, as left/right pairs (at most history_max, twice
    // the kernel's half-width): the next sector begins among them, so reading on needs no
    // seek back.
    int16_t history[2 * kMaxHistory];
    int32_t history_n, history_max;
    int64_t seeks;         // decoder seeks so far
    bool faulted;          // the decoder failed part-way and it was told
    char name[256];        // the file's name without its folder, for messages
};

namespace {

// A fault found while playing, told once (disc_audio_take_fault).
char fault_note[400];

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
bool wav_encoding(const wav_format& f, disc_audio_file& s, const char* path, char* err, int errlen) {
    const unsigned bytes = (f.bits + 7u) / 8u;
    if (f.tag == 1 && bytes >= 1 && bytes <= 4) {
        static constexpr uint8_t kByBytes[] = {WAV_U8, WAV_S16, WAV_S24, WAV_S32};
        s.wav_sample = kByBytes[bytes - 1];
    } else if (f.tag == 3 && f.bits == 32) {
        s.wav_sample = WAV_F32;
    } else if (f.tag == 1 || f.tag == 3) {
        disc_err_set(err, errlen, "unsupported audio in %s: %u-bit %s samples (8- to 32-bit integer and 32-bit float play)",
                path, unsigned(f.bits), f.tag == 1 ? "integer" : "float");
        return false;
    } else {
        disc_err_set(err, errlen, "unsupported audio in %s: WAV sample format 0x%04x (integer and float samples play)", path,
                unsigned(f.tag));
        return false;
    }
    s.wav_bytes = uint8_t(bytes);
    return true;
}

// Walks the chunks of a WAVE file (of an RF64 file when rf64 is set: its "ds64" chunk
// holds the 64-bit size of its data). False with a message when it has no "data" chunk
// or samples that cannot be converted.
bool wav_parse(FILE* f, bool rf64, disc_audio_file& s, const char* path, char* err, int errlen) {
    wav_format fmt;
    uint8_t h[8];
    int64_t ds64_data = -1;
    while (fread(h, 1, 8, f) == 8) {
        uint32_t size = disc_le32(h + 4);
        int64_t skip = int64_t(size) + (size & 1);
        if (!memcmp(h, "fmt ", 4) && size >= 16) {
            uint8_t b[40] = {};
            const size_t want = size >= 40 ? 40 : 16;
            if (fread(b, 1, want, f) != want) break;
            fmt.tag = le16(b);
            fmt.channels = le16(b + 2);
            fmt.rate = disc_le32(b + 4);
            fmt.bits = le16(b + 14);
            // The extensible form names the real format in the first two bytes of its GUID.
            if (fmt.tag == 0xFFFE && want == 40) fmt.tag = le16(b + 24);
            skip -= int64_t(want);
        } else if (rf64 && !memcmp(h, "ds64", 4) && size >= 16) {
            uint8_t b[16];
            if (fread(b, 1, 16, f) != 16) break;
            const uint64_t data = disc_le32(b + 8) | uint64_t(disc_le32(b + 12)) << 32;
            if (data <= uint64_t(INT64_MAX)) ds64_data = int64_t(data);
            skip -= 16;
        } else if (!memcmp(h, "data", 4)) {
            if (!wav_encoding(fmt, s, path, err, errlen)) return false;
            // A header without a channel count is taken as stereo.
            s.channels = fmt.channels ? fmt.channels : 2;
            s.rate = fmt.rate;
            s.data_offset = ftello(f);
            const int64_t block = int64_t(s.channels) * s.wav_bytes;
            const int64_t held_bytes = std::max<int64_t>(disc_file_size(f) - s.data_offset, 0);
            // An RF64 file gives the size in its "ds64" chunk. A size of 0 or 0xFFFFFFFF
            // is what a program writing to a pipe leaves: the data runs to the end of the file.
            int64_t bytes = size;
            if (rf64 && size == 0xFFFFFFFFu && ds64_data >= 0) bytes = ds64_data;
            else if (size == 0 || size == 0xFFFFFFFFu) bytes = held_bytes;
            s.frames = bytes / block;
            if (held_bytes < bytes) s.cut_frames = s.frames - held_bytes / block;
            return true;
        }
        if (fseeko(f, skip, SEEK_CUR) != 0) break;
    }
    disc_err_set(err, errlen, "bad wav file %s", path);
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
        *v = disc_le32(p + at);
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
    int64_t promised = -1; // decoder frames the tag frame's count promises (-1: no count)
};

constexpr int kMp3DecoderDelay = 529;   // frames every layer III decoder adds in front
constexpr int64_t kMp3FrameMax = 1152;  // PCM frames of one MPEG-1 layer III frame

mp3_trim mp3_gapless(const char* path) {
    mp3_trim trim;
    FILE* f = file_open_read(path);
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
    // The count of the frames of sound after the tag frame, which the decoder gives out too.
    if ((flags & 1) && at + 12 <= got)
        trim.promised = (int64_t(disc_be32(b + at + 8)) + 1) * frame_samples;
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

void source_close(disc_audio_file& s) {
    if (s.flac) drflac_close(s.flac);
    if (s.mp3) {
        ma_decoder_uninit(s.mp3);
        free(s.mp3);
    }
    if (s.ogg) stb_vorbis_close(s.ogg);
    if (s.file) fclose(s.file);
    delete[] s.kernel;
    s = {};
}

// Why a source did not open. A file that opens but that its decoder refuses is damaged;
// one whose samples cannot be converted has its message written already.
enum open_result { OPENED, CANT_OPEN, DAMAGED, REFUSED, NOT_AUDIO };

// Whether the FLAC decoder can give frame k of its file.
bool flac_frame_readable(disc_audio_file& s, int64_t k) {
    int16_t frame[8];
    return drflac_seek_to_pcm_frame(s.flac, uint64_t(k)) && drflac_read_pcm_frames_s16(s.flac, 1, frame) == 1;
}

open_result open_flac(const char* path, disc_audio_file& s) {
    if (!(s.file = file_open_read(path))) return CANT_OPEN;
    s.flac = drflac_open(flac_read, flac_seek, s.file, nullptr);
    if (!s.flac) return DAMAGED;
    s.kind = DISC_AUDIO_FLAC;
    s.frames = int64_t(s.flac->totalPCMFrameCount & INT64_MAX);
    s.channels = s.flac->channels;
    s.rate = s.flac->sampleRate;
    // A file cut short still promises the frames of the whole one. Its frames are stored in
    // order, so it holds them up to the first it cannot give: a binary search finds it.
    if (s.frames > 0 && s.channels <= 8 && !flac_frame_readable(s, s.frames - 1)) {
        int64_t lo = -1, hi = s.frames - 1;   // frame lo reads (-1: none known), frame hi does not
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            (flac_frame_readable(s, mid) ? lo : hi) = mid;
        }
        s.cut_frames = s.frames - hi;
    }
    s.decode_pos = -1;   // the decoder may stand anywhere now: seek first
    return OPENED;
}

open_result open_mp3(const char* path, disc_audio_file& s) {
    FILE* probe = file_open_read(path);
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
    s.kind = DISC_AUDIO_MP3;
    s.frames = int64_t(frames & INT64_MAX);
    s.channels = int32_t(s.mp3->outputChannels);
    s.rate = s.mp3->outputSampleRate;
    // A tag whose counts do not fit the stream is not believed. The decoder counts the
    // frames the file holds: one cut short holds fewer than its tag frame promises.
    const mp3_trim trim = mp3_gapless(path);
    // Encoders differ by a frame in what they count: only a shortfall of more than two
    // frames is taken for a cut.
    const int64_t held = s.frames;
    const int64_t promised = trim.promised - held > 2 * kMp3FrameMax ? std::min(trim.promised, kMaxFileFrames) : held;
    if (trim.lead_in + trim.tail < promised) {
        s.lead_in = trim.lead_in;
        s.frames = promised - (trim.lead_in + trim.tail);
        s.decode_pos = -1;   // the decoder stands before the track: seek first
        if (held < promised) s.cut_frames = s.frames - std::clamp<int64_t>(held - s.lead_in, 0, s.frames);
    }
    return OPENED;
}

// Whether an Ogg file ends where its stream does: its last page whole, at the file's end,
// and marked as the stream's last. A download cut short ends inside a page or after one
// that is not the last. Pages are at most 65,307 bytes, so the last one starts within
// that many bytes of the end.
bool ogg_ends_whole(FILE* f) {
    constexpr int64_t kMaxPage = 27 + 255 + 255 * 255;
    const int64_t size = disc_file_size(f), from = std::max<int64_t>(0, size - kMaxPage);
    std::vector<uint8_t> tail(size_t(size - from));
    if (tail.empty() || fseeko(f, from, SEEK_SET) != 0 || fread(tail.data(), 1, tail.size(), f) != tail.size())
        return false;
    const size_t n = tail.size();
    for (size_t at = n >= 27 ? n - 27 + 1 : 0; at-- > 0;) {
        const uint8_t* p = tail.data() + at;
        if (memcmp(p, "OggS", 4) != 0 || p[4] != 0) continue;
        const size_t segments = p[26];
        if (at + 27 + segments > n) continue;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += p[27 + i];
        if (at + 27 + segments + body == n) return (p[5] & 0x04) != 0;   // the last page: end of stream?
    }
    return false;
}

open_result open_ogg(const char* path, disc_audio_file& s) {
    FILE* f = file_open_read(path);
    if (!f) return CANT_OPEN;
    if (!(ogg_comments_fit(f) && fseek(f, 0, SEEK_SET) == 0)) {
        fclose(f);
        return DAMAGED;
    }
    s.ends_early = !ogg_ends_whole(f);
    if (fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return DAMAGED;
    }
    // With close-on-free set the decoder owns the stream, also when it refuses the file:
    // it is closed already then.
    s.ogg = stb_vorbis_open_file(f, 1, nullptr, nullptr);
    if (!s.ogg) return DAMAGED;
    const stb_vorbis_info info = stb_vorbis_get_info(s.ogg);
    s.kind = DISC_AUDIO_OGG;
    s.frames = stb_vorbis_stream_length_in_samples(s.ogg);
    s.channels = info.channels;
    s.rate = info.sample_rate;
    return OPENED;
}

// A WAV file (RIFF, or RF64 when rf64 is allowed); any other file is no audio file.
open_result open_wav(const char* path, bool rf64, disc_audio_file& s, char* err, int errlen) {
    if (!(s.file = file_open_read(path))) return CANT_OPEN;
    uint8_t h[12];
    if (fread(h, 1, 12, s.file) != 12 || memcmp(h + 8, "WAVE", 4) != 0) return NOT_AUDIO;
    const bool riff = !memcmp(h, "RIFF", 4), is_rf64 = rf64 && (!memcmp(h, "RF64", 4) || !memcmp(h, "BW64", 4));
    if (!riff && !is_rf64) return NOT_AUDIO;
    s.kind = DISC_AUDIO_WAV;
    return wav_parse(s.file, is_rf64, s, path, err, errlen) ? OPENED : REFUSED;
}

// ---- what a file holds ----

enum content_kind { CONTENT_UNKNOWN, CONTENT_WAV, CONTENT_RF64, CONTENT_FLAC, CONTENT_MP3, CONTENT_VORBIS, CONTENT_OTHER };

struct content {
    content_kind kind = CONTENT_UNKNOWN;
    const char* what = "";   // CONTENT_OTHER: the kind of file, as a player knows it
};

// Signatures at the start of audio files that are none of the formats played.
struct other_format {
    size_t at;
    const char* magic;
    size_t len;
    const char* what;
};
constexpr other_format kOtherFormats[] = {
    {4, "ftyp", 4, "an MP4 (M4A) file"},
    {0, "\x1A\x45\xDF\xA3", 4, "a Matroska or WebM file"},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8, "an ASF (WMA) file"},
    {0, ".snd", 4, "an AU file"},
    {0, "wvpk", 4, "a WavPack file"},
    {0, "caff", 4, "a CAF file"},
    {0, "#!AMR", 5, "an AMR file"},
};

// What the first packet of an Ogg stream says it carries.
content ogg_content(const uint8_t* b, size_t n) {
    const size_t at = n > 26 ? 27 + size_t(b[26]) : n;
    auto packet = [&](const char* magic, size_t len) { return at + len <= n && !memcmp(b + at, magic, len); };
    // A first page too short to say: the decoder judges it.
    if (at + 8 > n || packet("\x01vorbis", 7)) return {CONTENT_VORBIS};
    if (packet("OpusHead", 8)) return {CONTENT_OTHER, "an Ogg Opus file"};
    if (packet("\x7F" "FLAC", 5)) return {CONTENT_OTHER, "FLAC in an Ogg stream"};
    if (packet("Speex   ", 8)) return {CONTENT_OTHER, "an Ogg Speex file"};
    return {CONTENT_OTHER, "an Ogg stream of another kind"};
}

// An MPEG audio frame header: sync, a version, a layer, a bit rate and a sample rate
// that exist. Layer III is MP3; layers I and II and ADTS (AAC) are other formats.
content mpeg_content(const uint8_t* b, size_t n) {
    if (n < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return {};
    const int layer = (b[1] >> 1) & 3;
    if (layer == 0) return (b[1] & 0xF6) == 0xF0 ? content{CONTENT_OTHER, "an AAC (ADTS) file"} : content{};
    if (((b[1] >> 3) & 3) == 1 || (b[2] >> 4) == 15 || ((b[2] >> 2) & 3) == 3) return {};
    if (layer == 1) return {CONTENT_MP3};
    return {CONTENT_OTHER, layer == 2 ? "an MPEG layer II (MP2) file" : "an MPEG layer I file"};
}

// The length in bytes of the MPEG layer III frame whose header is at b, or 0 when b holds
// no such header (or one of the free bit rate, whose length the header does not give).
int mp3_frame_bytes(const uint8_t* b) {
    static constexpr int kKbps[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || ((b[1] >> 1) & 3) != 1) return 0;
    const int version = (b[1] >> 3) & 3, rate_index = (b[2] >> 2) & 3;
    if (version == 1 || rate_index == 3) return 0;
    const int kbps = kKbps[version == 3][b[2] >> 4];
    if (kbps == 0) return 0;
    return (version == 3 ? 144000 : 72000) * kbps / kRates[version][rate_index] + ((b[2] >> 1) & 1);
}

// Whether three layer III frames follow one another somewhere in b: an MP3 stream that
// begins after some bytes of something else (zeros, an unknown tag).
bool mp3_frames_in(const uint8_t* b, size_t n) {
    for (size_t at = 0; at + 4 <= n; ++at) {
        size_t next = at;
        int frames = 0;
        for (int len; frames < 3 && next + 4 <= n && (len = mp3_frame_bytes(b + next)) > 0; ++frames) next += size_t(len);
        if (frames == 3) return true;
    }
    return false;
}

constexpr size_t kMp3SearchBytes = 64 << 10;   // where an MP3 stream after other bytes is looked for

// Judges a file by its first bytes (after an ID3v2 tag, which MP3 and FLAC files may
// carry in front).
content judge_content(FILE* f) {
    uint8_t b[512] = {};
    size_t n = fread(b, 1, sizeof b, f);
    bool tagged = false;
    if (n >= 10 && !memcmp(b, "ID3", 3)) {
        int64_t skip = 10 + (int64_t(b[6] & 0x7F) << 21 | int64_t(b[7] & 0x7F) << 14 | int64_t(b[8] & 0x7F) << 7 | (b[9] & 0x7F));
        if (b[5] & 0x10) skip += 10;   // its footer
        tagged = true;
        memset(b, 0, sizeof b);
        n = fseeko(f, skip, SEEK_SET) == 0 ? fread(b, 1, sizeof b, f) : 0;
    }
    if (n >= 12 && !memcmp(b + 8, "WAVE", 4) && !memcmp(b, "RIFF", 4)) return {CONTENT_WAV};
    if (n >= 12 && !memcmp(b + 8, "WAVE", 4) && (!memcmp(b, "RF64", 4) || !memcmp(b, "BW64", 4))) return {CONTENT_RF64};
    if (n >= 4 && !memcmp(b, "fLaC", 4)) return {CONTENT_FLAC};
    if (n >= 4 && !memcmp(b, "OggS", 4)) return ogg_content(b, n);
    if (content c = mpeg_content(b, n); c.kind != CONTENT_UNKNOWN) return c;
    if (n >= 12 && !memcmp(b, "FORM", 4))
        return {CONTENT_OTHER, !memcmp(b + 8, "AIFC", 4)   ? "an AIFF-C file"
                               : !memcmp(b + 8, "AIFF", 4) ? "an AIFF file"
                                                           : "an IFF file"};
    for (const other_format& o : kOtherFormats)
        if (n >= o.at + o.len && !memcmp(b + o.at, o.magic, o.len)) return {CONTENT_OTHER, o.what};
    // A tag with something unknown after it: the MP3 decoder finds the sound, or refuses it.
    if (tagged) return {CONTENT_MP3};
    std::vector<uint8_t> head(kMp3SearchBytes);
    head.resize(fseeko(f, 0, SEEK_SET) == 0 ? fread(head.data(), 1, head.size(), f) : 0);
    return mp3_frames_in(head.data(), head.size()) ? content{CONTENT_MP3} : content{};
}

// Headerless files of CD samples, which a sheet may name with an audio entry: they stay
// raw sectors, as they always played.
bool raw_audio_name(const char* path) {
    const char* e = disc_ext_of(path);
    return disc_ieq(e, "bin") || disc_ieq(e, "raw") || disc_ieq(e, "pcm");
}

// Opens a file named by an audio entry of a sheet by what it holds.
open_result open_judged(const char* path, disc_audio_file& s, char* err, int errlen) {
    FILE* f = file_open_read(path);
    if (!f) return CANT_OPEN;
    const content c = judge_content(f);
    fclose(f);
    switch (c.kind) {
    case CONTENT_WAV:
    case CONTENT_RF64: return open_wav(path, true, s, err, errlen);
    case CONTENT_FLAC: return open_flac(path, s);
    case CONTENT_MP3: return open_mp3(path, s);
    case CONTENT_VORBIS: return open_ogg(path, s);
    case CONTENT_OTHER:
        disc_err_set(err, errlen, "%s is not a WAV, FLAC, MP3 or Ogg Vorbis file (it is %s)", path, c.what);
        return REFUSED;
    case CONTENT_UNKNOWN: break;
    }
    if (raw_audio_name(path)) return NOT_AUDIO;
    disc_err_set(err, errlen, "%s is not a WAV, FLAC, MP3 or Ogg Vorbis file", path);
    return REFUSED;
}

// Frames at the CD's rate that `frames` frames at `rate` last, rounded up.
int64_t cd_frames(int64_t frames, int64_t rate) {
    if (frames > kMaxFileFrames) frames = kMaxFileFrames;
    return frames > 0 ? (frames * CD_AUDIO_HZ + rate - 1) / rate : 0;
}

// Sound the reads can convert to the CD's 44.1 kHz 16-bit stereo: rates the decoder
// library converts and channel counts it knows. False with a message otherwise.
bool playable(const disc_audio_file& s, const char* path, char* err, int errlen) {
    if (s.rate < kMinRate || s.rate > kMaxRate) {
        disc_err_set(err, errlen, "unsupported audio in %s: %lld Hz (%d to %d Hz play)", path, static_cast<long long>(s.rate),
                int(kMinRate), int(kMaxRate));
        return false;
    }
    if (s.channels < 1 || s.channels > MA_MAX_CHANNELS) {
        disc_err_set(err, errlen, "unsupported audio in %s: %d channels (1 to %d play)", path, int(s.channels), MA_MAX_CHANNELS);
        return false;
    }
    return true;
}

// ---- reads ----

// A position of frames at the CD's rate as minutes, seconds and hundredths: "1:02.50".
const char* clock_text(int64_t cd_frames, char (&out)[32]) {
    const int64_t hundredths = cd_frames / (CD_AUDIO_HZ / 100);
    snprintf(out, sizeof out, "%lld:%02d.%02d", static_cast<long long>(hundredths / 6000), int(hundredths / 100 % 60),
             int(hundredths % 100));
    return out;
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
        const uint32_t bits = disc_le32(p);   // an IEEE single, least significant byte first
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
void wav_frames(disc_audio_file& s, int64_t first, int n, int16_t* lr) {
    const int64_t block = int64_t(s.channels) * s.wav_bytes;
    const int64_t left = int64_t(s.left_ch) * s.wav_bytes, right = int64_t(s.right_ch) * s.wav_bytes;
    int done = first < 0 ? int(first < -n ? n : -first) : 0;
    uint8_t buf[16384];
    const int per_read = int(sizeof buf / size_t(block));
    while (done < n && first + done < s.frames) {
        int64_t want = std::min<int64_t>({n - done, per_read, s.frames - (first + done)});
        if (fseeko(s.file, s.data_offset + (first + done) * block, SEEK_SET) != 0) return;
        const int got = int(fread(buf, 1, size_t(want * block), s.file) / size_t(block));
        for (int i = 0; i < got; ++i) {
            lr[2 * (done + i)] = wav_sample_s16(buf + i * block + left, s.wav_sample);
            lr[2 * (done + i) + 1] = wav_sample_s16(buf + i * block + right, s.wav_sample);
        }
        if (got < want) return;
        done += got;
    }
}

// Decodes up to n frames from where the decoder stands into lr as left/right pairs;
// returns how many came.
int decode_frames(disc_audio_file& s, int n, int16_t* lr) {
    // The decoders write frames of their own channel count: never more than the buffer holds.
    int16_t pcm[CD_FRAMES_PER_SECTOR * kMaxChannels];
    const int c = s.channels > kMaxChannels ? kMaxChannels : s.channels;
    int done = 0;
    while (done < n) {
        int64_t want = std::min(n - done, CD_FRAMES_PER_SECTOR);
        int64_t got;
        if (s.kind == DISC_AUDIO_FLAC) got = int64_t(drflac_read_pcm_frames_s16(s.flac, uint64_t(want), pcm));
        else if (s.kind == DISC_AUDIO_MP3) {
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
            lr[2 * (done + i)] = pcm[i * c + s.left_ch];
            lr[2 * (done + i) + 1] = pcm[i * c + s.right_ch];
        }
        done += int(got);
        s.decode_pos += got;
    }
    return done;
}

// Keeps the last frames of lr[0, n) (the frames just before the decoder's position) for
// the next read, which begins among them when the file is converted.
void keep_history(disc_audio_file& s, const int16_t* lr, int n) {
    const int keep = std::min(n, s.history_max);
    if (keep == 0) return;
    // What is kept already and still lies in the window moves to the front first.
    const int old = std::min(s.history_n, s.history_max - keep);
    memmove(s.history, s.history + 2 * (s.history_n - old), size_t(old) * 2 * sizeof(int16_t));
    memcpy(s.history + 2 * old, lr + 2 * (n - keep), size_t(keep) * 2 * sizeof(int16_t));
    s.history_n = old + keep;
}

// Frames [first, first + n) of a FLAC, MP3 or Ogg Vorbis file as left/right pairs. The
// decoder reads on from where it stands when it can and seeks otherwise; frames it does
// not deliver stay zero.
void decoded_frames(disc_audio_file& s, int64_t first, int n, int16_t* lr) {
    int done = first < 0 ? int(first < -n ? n : -first) : 0;
    // The frames just before the decoder's position were kept from the last reads.
    if (s.decode_pos >= 0 && first + done < s.decode_pos && first + done >= s.decode_pos - s.history_n) {
        const int16_t* from = s.history + 2 * (s.history_n - (s.decode_pos - (first + done)));
        const int k = int(std::min<int64_t>(n - done, s.decode_pos - (first + done)));
        memcpy(lr + 2 * done, from, size_t(k) * 2 * sizeof(int16_t));
        done += k;
    }
    if (done == n) return;
    const int64_t at = first + done;
    // Past the end of a file cut short there is nothing to decode: no seek is tried (a
    // failed FLAC seek can decode the file from its start), and the frames stay zero.
    const int64_t held_end = s.frames - s.cut_frames;
    if (s.cut_frames > 0 && at >= held_end) return;
    if (at != s.decode_pos) {
        bool sought = s.kind == DISC_AUDIO_FLAC  ? drflac_seek_to_pcm_frame(s.flac, uint64_t(at))
                      : s.kind == DISC_AUDIO_MP3 ? ma_decoder_seek_to_pcm_frame(s.mp3, uint64_t(at + s.lead_in)) == MA_SUCCESS
                                                 : at <= INT32_MAX && stb_vorbis_seek(s.ogg, uint32_t(at)) != 0;
        s.history_n = 0;
        if (!sought) {   // decoding from where it stands would give the wrong sound
            s.decode_pos = -1;
            return;
        }
        s.decode_pos = at;
        ++s.seeks;
    }
    const int got = decode_frames(s, n - done, lr + 2 * done);
    keep_history(s, lr + 2 * done, got);
    // Short of frames the file holds: the decoder gave up on damaged data.
    if (got < n - done && at + got < held_end && !s.faulted) {
        s.faulted = true;
        char at_time[32], length[32];
        snprintf(fault_note, sizeof fault_note, "the audio file %s is damaged: it does not decode from %s on (of %s)", s.name,
                 clock_text(cd_frames(at + got, s.rate), at_time), clock_text(s.length, length));
    }
}

// The frames of the file from `first` on into lr (zeroed by the caller).
void file_frames(disc_audio_file& s, int64_t first, int n, int16_t* lr) {
    if (s.kind == DISC_AUDIO_WAV) wav_frames(s, first, n, lr);
    else decoded_frames(s, first, n, lr);
}

int16_t to_s16(float v) {
    const float r = std::nearbyint(v);
    return int16_t(r < -32768.0f ? -32768.0f : r > 32767.0f ? 32767.0f : r);
}

// One sector of a file at another rate than the CD's, from output frame x on. Output
// frame m lies at m * rate / 44100 in the file; the windowed-sinc kernel, cut off below
// the lower of the two rates' halves, weighs the file's frames around it. A sector thus
// depends only on its place in the file: read in order or after a seek, on any host, it
// comes out the same.
void convert_sector(disc_audio_file& s, int64_t x, int16_t* out) {
    const int64_t rate = s.rate, taps = s.taps;
    int64_t whole = disc_floor_div(x * rate, CD_AUDIO_HZ), frac = x * rate - whole * CD_AUDIO_HZ;
    const int64_t step_whole = rate / CD_AUDIO_HZ, step_frac = rate % CD_AUDIO_HZ;
    const int64_t first = whole - taps + 1;
    const int64_t last = disc_floor_div((x + CD_FRAMES_PER_SECTOR - 1) * rate, CD_AUDIO_HZ) + taps;
    const int n = int(last - first + 1);
    int16_t in[kMaxInputFrames * 2];
    memset(in, 0, size_t(n) * 2 * sizeof(int16_t));
    file_frames(s, first, n, in);
    float w[2 * kMaxTaps];
    for (int k = 0; k < CD_FRAMES_PER_SECTOR; ++k) {
        rs_weights(s.kernel, int32_t(taps), double(frac) / CD_AUDIO_HZ, w);
        const int16_t* f = in + 2 * (whole - taps + 1 - first);
        float l = 0.0f, r = 0.0f;
        for (int64_t j = 0; j < 2 * taps; ++j) {
            l += float(f[2 * j]) * w[j];
            r += float(f[2 * j + 1]) * w[j];
        }
        out[2 * k] = to_s16(l);
        out[2 * k + 1] = to_s16(r);
        whole += step_whole;
        frac += step_frac;
        if (frac >= CD_AUDIO_HZ) frac -= CD_AUDIO_HZ, ++whole;
    }
}

// One sector from output frame x on. A file at the CD's rate needs no conversion: its
// frames are the sector's, and a 16-bit stereo WAV's bytes are read straight into it.
void read_sector(disc_audio_file& s, int64_t x, int16_t* out) {
    if (s.rate != CD_AUDIO_HZ) {
        convert_sector(s, x, out);
        return;
    }
    if (s.kind == DISC_AUDIO_WAV && s.wav_sample == WAV_S16 && s.channels == 2 && x >= 0 &&
        std::endian::native == std::endian::little) {
        size_t got = 0;
        if (x < s.frames && fseeko(s.file, s.data_offset + x * 4, SEEK_SET) == 0)
            got = fread(out, 4, size_t(std::min<int64_t>(CD_FRAMES_PER_SECTOR, s.frames - x)), s.file);
        memset(out + 2 * got, 0, (CD_FRAMES_PER_SECTOR - got) * 4);
        return;
    }
    memset(out, 0, CD_FRAMES_PER_SECTOR * 4);
    file_frames(s, x, CD_FRAMES_PER_SECTOR, out);
}

}  // namespace

disc_audio_open_result disc_audio_open(const char* path, bool judge, disc_audio_file** out, char* err, int errlen) {
    *out = nullptr;
    disc_audio_file* a = new (std::nothrow) disc_audio_file{};
    if (!a) {
        disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(ENOMEM));
        return DISC_AUDIO_REFUSED;
    }
    disc_audio_file& s = *a;
    const char* ext_name = disc_ext_of(path);
    open_result r = judge                  ? open_judged(path, s, err, errlen)
                    : disc_ieq(ext_name, "flac") ? open_flac(path, s)
                    : disc_ieq(ext_name, "mp3") ? open_mp3(path, s)
                    : disc_ieq(ext_name, "ogg") ? open_ogg(path, s)
                                           : open_wav(path, false, s, err, errlen);
    if (r == OPENED && !playable(s, path, err, errlen)) r = REFUSED;
    // The Vorbis decoder garbles the 5.1 streams the reference encoder writes (its
    // front left comes out about 20 dB low, other speakers mixed in): refused rather than
    // played wrong.
    if (r == OPENED && s.kind == DISC_AUDIO_OGG && s.channels == 6) {
        disc_err_set(err, errlen,
                "unsupported audio in %s: 6-channel (5.1) Ogg Vorbis does not decode correctly (a FLAC or WAV of it plays)", path);
        r = REFUSED;
    }
    if (r == OPENED) {
        const char* slash = strrchr(path, '/');
        snprintf(s.name, sizeof s.name, "%s", slash ? slash + 1 : path);
        s.length = cd_frames(s.frames, s.rate);
        s.right_ch = s.channels > 1 ? 1 : 0;
        // Vorbis puts the centre between the front pair in files of three and of five to
        // eight channels.
        if (s.kind == DISC_AUDIO_OGG && (s.channels == 3 || (s.channels >= 5 && s.channels <= 8))) s.right_ch = 2;
        if (s.rate != CD_AUDIO_HZ) {
            s.taps = taps_for(s.rate);
            s.kernel = rs_kernel(s.taps, (band_edge(s.rate) * (1.0 + kPassShare) / 2.0) / double(s.rate));
            s.history_max = 2 * s.taps;
        }
    }
    if (r != OPENED) {
        const int why = errno;
        disc_audio_close(a);
        if (r == NOT_AUDIO) return DISC_AUDIO_NOT_AUDIO;
        if (r == CANT_OPEN && why) disc_err_set(err, errlen, "can't open %s: %s", path, file_strerror(why));
        else if (r == CANT_OPEN) disc_err_set(err, errlen, "can't open %s", path);
        else if (r == DAMAGED) disc_err_set(err, errlen, "damaged audio file %s", path);
        return DISC_AUDIO_REFUSED;
    }
    *out = a;
    return DISC_AUDIO_OPENED;
}

void disc_audio_close(disc_audio_file* a) {
    if (!a) return;
    source_close(*a);
    delete a;
}

disc_audio_format disc_audio_format_of(const disc_audio_file* a) { return disc_audio_format(a->kind); }
int64_t disc_audio_length(const disc_audio_file* a) { return a->length; }

int64_t disc_audio_held(const disc_audio_file* a) {
    return a->cut_frames > 0 ? cd_frames(a->frames - a->cut_frames, a->rate) : -1;
}

void disc_audio_read(disc_audio_file* a, int64_t frame, int16_t* out) { read_sector(*a, frame, out); }

bool disc_audio_ends_early(const disc_audio_file* a) { return a->ends_early; }

const char* disc_audio_name(const disc_audio_file* a) { return a->name; }

const char* disc_audio_take_fault() {
    if (!fault_note[0]) return "";   // asked on every sector read
    static char told[sizeof fault_note];
    memcpy(told, fault_note, sizeof told);
    fault_note[0] = 0;
    return told;
}

const char* disc_audio_clock(int64_t cd_frames, char (&out)[32]) { return clock_text(cd_frames, out); }
int64_t disc_audio_seeks(const disc_audio_file* a) { return a->seeks; }
