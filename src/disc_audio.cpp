// Audio files of disc images: WAV, FLAC, MP3 and Ogg Vorbis files opened and read as CD sectors at 44.1 kHz.
#include "disc_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <dr_libs/dr_flac.h>
// MP3 goes through the decoder front end of the miniaudio build we link (its ma_dr_mp3
// calls are compiled in but declared only inside its implementation section). The
// switches are the ones that build was made with, so the records have the same layout.
#include "miniaudio_config.h"
#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "disc.h"

// How a WAV file stores its samples; each is turned into signed 16-bit.
enum wav_sample : uint8_t { WAV_U8, WAV_S16, WAV_S24, WAV_S32, WAV_F32 };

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
    // The last frames before decode_pos, as left/right pairs: the next sector begins with
    // them when the file's rate is not the CD's, so reading on needs no seek back.
    int16_t held[2][2];
    int32_t held_n;
    int64_t cut_frames;    // WAV: frames its header promises beyond the end of the file
};

namespace {

constexpr int kMaxChannels = 8;           // a decoder's frame in the scratch buffer
// Audio files play at any rate the decoder library converts; each sector is made from
// at most this many frames of the file (and one more on each side for the interpolation).
constexpr int64_t kMinRate = ma_standard_sample_rate_min, kMaxRate = ma_standard_sample_rate_max;
constexpr int kMaxInputFrames = int(CD_FRAMES_PER_SECTOR * kMaxRate / CD_AUDIO_HZ + 3);
constexpr int64_t kMaxFileFrames = int64_t(1) << 40;   // far beyond any CD, and no product overflows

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

// Opens a regular file for reading. A FIFO or device named by an image would block or
// never end, so anything else is refused.
FILE* open_regular(const char* path) { return file_open_read(path, "rb"); }

int64_t file_size(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : 0;
}

bool ieq(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// a / b rounded towards minus infinity (b > 0), so that positions before a file's start
// keep their order.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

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
bool wav_parse(FILE* f, disc_audio_file& s, const char* path, char* err, int errlen) {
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

void source_close(disc_audio_file& s) {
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
enum open_result { OPENED, CANT_OPEN, DAMAGED, REFUSED, NOT_AUDIO };

open_result open_flac(const char* path, disc_audio_file& s) {
    if (!(s.file = open_regular(path))) return CANT_OPEN;
    s.flac = drflac_open(flac_read, flac_seek, s.file, nullptr);
    if (!s.flac) return DAMAGED;
    s.kind = DISC_AUDIO_FLAC;
    s.frames = int64_t(s.flac->totalPCMFrameCount & INT64_MAX);
    s.channels = s.flac->channels;
    s.rate = s.flac->sampleRate;
    return OPENED;
}

open_result open_mp3(const char* path, disc_audio_file& s) {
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
    s.kind = DISC_AUDIO_MP3;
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

open_result open_ogg(const char* path, disc_audio_file& s) {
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
    s.kind = DISC_AUDIO_OGG;
    s.frames = stb_vorbis_stream_length_in_samples(s.ogg);
    s.channels = info.channels;
    s.rate = info.sample_rate;
    return OPENED;
}

// A WAV file; any other file is no audio file.
open_result open_wav(const char* path, disc_audio_file& s, char* err, int errlen) {
    if (!(s.file = open_regular(path))) return CANT_OPEN;
    uint8_t h[12];
    if (fread(h, 1, 12, s.file) == 12 && !memcmp(h, "RIFF", 4) && !memcmp(h + 8, "WAVE", 4)) {
        s.kind = DISC_AUDIO_WAV;
        return wav_parse(s.file, s, path, err, errlen) ? OPENED : REFUSED;
    }
    return NOT_AUDIO;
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

// ---- reads ----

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
void wav_frames(disc_audio_file& s, int64_t first, int n, int16_t* lr) {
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
void decoded_frames(disc_audio_file& s, int64_t first, int n, int16_t* lr) {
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
        bool sought = s.kind == DISC_AUDIO_FLAC  ? drflac_seek_to_pcm_frame(s.flac, uint64_t(at))
                      : s.kind == DISC_AUDIO_MP3 ? ma_decoder_seek_to_pcm_frame(s.mp3, uint64_t(at + s.lead_in)) == MA_SUCCESS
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
void read_decoded(disc_audio_file& s, int64_t x, int16_t* out) {
    const int64_t rate = s.rate;
    const int64_t i0 = floor_div(x * rate, CD_AUDIO_HZ);
    const int n = int(floor_div((x + CD_FRAMES_PER_SECTOR - 1) * rate, CD_AUDIO_HZ) - i0 + 2);
    int16_t in[kMaxInputFrames * 2] = {};
    if (s.kind == DISC_AUDIO_WAV) wav_frames(s, i0, n, in);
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

}  // namespace

disc_audio_open_result disc_audio_open(const char* path, disc_audio_file** out, char* err, int errlen) {
    *out = nullptr;
    disc_audio_file* a = new (std::nothrow) disc_audio_file{};
    if (!a) {
        err_set(err, errlen, "can't open %s: %s", path, file_strerror(ENOMEM));
        return DISC_AUDIO_REFUSED;
    }
    disc_audio_file& s = *a;
    const char* ext_name = ext_of(path);
    open_result r = ieq(ext_name, "flac") ? open_flac(path, s)
                    : ieq(ext_name, "mp3") ? open_mp3(path, s)
                    : ieq(ext_name, "ogg") ? open_ogg(path, s)
                                           : open_wav(path, s, err, errlen);
    if (r == OPENED) {
        if (playable(s, path, err, errlen)) s.length = cd_frames(s.frames, s.rate);
        else r = REFUSED;
    }
    if (r != OPENED) {
        const int why = errno;
        disc_audio_close(a);
        if (r == NOT_AUDIO) return DISC_AUDIO_NOT_AUDIO;
        if (r == CANT_OPEN && why) err_set(err, errlen, "can't open %s: %s", path, file_strerror(why));
        else if (r == CANT_OPEN) err_set(err, errlen, "can't open %s", path);
        else if (r == DAMAGED) err_set(err, errlen, "damaged audio file %s", path);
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

void disc_audio_read(disc_audio_file* a, int64_t frame, int16_t* out) { read_decoded(*a, frame, out); }
