// Movie player over the FFmpeg libraries, loaded with dlopen at run time.
//
// A decode thread demuxes and decodes ahead: video into a queue of 8 frames, audio
// (resampled to 48 kHz stereo) into a 4-second ring addressed by absolute sample
// positions. The caller's thread owns the clock: movie_advance moves it and takes the
// audio due, movie_frame shows the newest frame whose time has come. The clock never
// waits for the decoder; late audio becomes silence and the picture follows the clock.
// Pictures come out as planes for the YUV shader; a pixel format it cannot take (planar
// RGB, semi-planar or packed YUV) goes through FFmpeg's scaler into planar 4:4:4 YUV.
#include "movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- The libraries and the functions we take from them ----

#define MOVIE_FUNCS(X)                                                   \
    X(0, av_frame_alloc) X(0, av_frame_free) X(0, av_frame_unref)        \
    X(0, av_frame_clone) X(0, av_pix_fmt_desc_get)                       \
    X(0, av_dict_set) X(0, av_dict_free)                                 \
    X(1, swr_alloc) X(1, swr_alloc_set_opts2) X(1, swr_init)             \
    X(1, swr_convert) X(1, swr_free)                                     \
    X(2, avcodec_find_decoder) X(2, avcodec_alloc_context3)              \
    X(2, avcodec_parameters_to_context) X(2, avcodec_open2)              \
    X(2, avcodec_send_packet) X(2, avcodec_receive_frame)                \
    X(2, avcodec_flush_buffers) X(2, avcodec_free_context)               \
    X(2, av_packet_alloc) X(2, av_packet_free) X(2, av_packet_unref)     \
    X(3, avformat_open_input) X(3, avformat_find_stream_info)            \
    X(3, av_read_frame) X(3, avformat_seek_file) X(3, avformat_close_input)

struct Funcs {
#define DECLARE(lib, name) decltype(&::name) name;
    MOVIE_FUNCS(DECLARE)
#undef DECLARE
};

constexpr const char* kLibs[4] = {"libavutil.so.59", "libswresample.so.5", "libavcodec.so.61",
                                  "libavformat.so.61"};

// The scaler is needed only for movies in pixel formats the shader cannot take: without
// it every other movie still plays.
#define SCALER_FUNCS(X) \
    X(sws_getCachedContext) X(sws_scale) X(sws_freeContext) X(sws_setColorspaceDetails) X(sws_getCoefficients)
constexpr const char* kScalerLib = "libswscale.so.8";

struct ScalerFuncs {
#define DECLARE_SCALER(name) decltype(&::name) name;
    SCALER_FUNCS(DECLARE_SCALER)
#undef DECLARE_SCALER
};

int loaded = 0;   // 0 not tried, 1 ready, -1 failed for good
char err[256] = "";
Funcs f;
ScalerFuncs sws;
bool have_scaler = false;
bool scaler_off = false;   // tests: behave as without the scaler library

void set_error(const char* fmt, const char* a, const char* b = nullptr) {
    snprintf(err, sizeof err, fmt, a, b);
}

// The program's own folder with a trailing '/', or empty.
void exe_folder(char* out, size_t size) {
    out[0] = 0;
    char link[1024];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0) return;
    link[n] = 0;
    char* slash = strrchr(link, '/');
    if (!slash) return;
    slash[1] = 0;
    snprintf(out, size, "%s", link);
}

void* open_library(const char* name) {
    char folder[1024];
    exe_folder(folder, sizeof folder);
    if (folder[0]) {
        for (const char* sub : {"../lib/", "../Frameworks/", "ffmpeg/lib/", ""}) {
            char path[1200];
            if (snprintf(path, sizeof path, "%s%s%s", folder, sub, name) >= int(sizeof path)) continue;
            if (void* h = dlopen(path, RTLD_NOW | RTLD_GLOBAL)) return h;
        }
    }
    return dlopen(name, RTLD_NOW | RTLD_GLOBAL);
}

bool load_libraries() {
    if (loaded) return loaded > 0;
    loaded = -1;
    void* handles[4];
    for (int i = 0; i < 4; ++i) {
        handles[i] = open_library(kLibs[i]);
        if (!handles[i]) {
            set_error("%s not found", kLibs[i]);
            return false;
        }
    }
#define RESOLVE(lib, name)                                                          \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(handles[lib], #name));        \
    if (!f.name) {                                                                  \
        set_error("%s: no %s", kLibs[lib], #name);                                  \
        return false;                                                               \
    }
    MOVIE_FUNCS(RESOLVE)
#undef RESOLVE
    loaded = 1;
    if (void* scaler = open_library(kScalerLib)) {
        have_scaler = true;
#define RESOLVE_SCALER(name) \
    have_scaler = have_scaler && (sws.name = reinterpret_cast<decltype(sws.name)>(dlsym(scaler, #name)));
        SCALER_FUNCS(RESOLVE_SCALER)
#undef RESOLVE_SCALER
    }
    return true;
}

// ---- Player state ----

constexpr int kQueue = 8;
constexpr int64_t kRing = 192000;        // 4 s of 48 kHz stereo frames
constexpr int64_t kReadAhead = 96000;    // the decoder stops 2 s ahead of the reader
constexpr int64_t kGapTolerance = 960;   // 20 ms: smaller timing gaps are written back to back
constexpr int kTmpFrames = 48000;
constexpr double kRate = 48000.0;

AVFormatContext* fmt = nullptr;
AVCodecContext* vdec = nullptr;
AVCodecContext* adec = nullptr;
int vs = -1, as = -1;
double vtb = 0, atb = 0;
SwrContext* swr = nullptr;

// Plain POSIX objects: the decode thread may still run at exit (nothing closes the
// player then), so nothing here may have a destructor.
pthread_mutex_t mx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cv = PTHREAD_COND_INITIALIZER;

struct Lock {
    Lock() { pthread_mutex_lock(&mx); }
    ~Lock() { pthread_mutex_unlock(&mx); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};
void wake() { pthread_cond_broadcast(&cv); }
void wait() { pthread_cond_wait(&cv, &mx); }
bool quit = false, seek_req = false, eof = false;
double seek_t = 0;
AVFrame* vq[kQueue];
double vq_t[kQueue];
int vq_head = 0, vq_n = 0;
int16_t ab[kRing * 2];
int64_t ab_rd = 0, ab_wr = 0;
float gain = 1.0f;

double clock_t_ = 0;
int64_t clock_s = 0;
AVFrame* cur = nullptr;
int serial = 0;
movie_pic mf;

pthread_t th;
bool th_on = false;
float tmp[kTmpFrames * 2];

// A picture turned into 8-bit planar 4:4:4 YUV by the scaler; its buffer is kept and
// grown only when the picture size grows.
struct Converted {
    SwsContext* ctx = nullptr;
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    uint8_t* plane[3] = {};
    int stride = 0;
    bool full = false, bt709 = false;
};
Converted conv;             // the player's (caller's thread)
bool unshowable = false;    // the open movie's pictures can be neither drawn nor converted

int64_t ring_index(int64_t pos) { return ((pos % kRing) + kRing) % kRing; }

double to_seconds(AVRational r) { return r.den ? double(r.num) / double(r.den) : 0.0; }

int64_t frame_time_stamp(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

// Under the lock: keeps at most a ring's worth of audio by dropping the oldest.
void ring_bound() {
    if (ab_wr - ab_rd > kRing) ab_rd = ab_wr - kRing;
}

void clear_queue() {   // under the lock
    for (int i = 0; i < vq_n; ++i) f.av_frame_free(&vq[(vq_head + i) % kQueue]);
    vq_n = vq_head = 0;
}

// Opens the decoder of a stream; video decoders get automatic frame and slice threading.
AVCodecContext* open_decoder(AVStream* st, bool video, bool set_thread_type) {
    const AVCodec* codec = f.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = f.avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    if (f.avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
        f.avcodec_free_context(&ctx);
        return nullptr;
    }
    if (video) {
        ctx->thread_count = 0;
        if (set_thread_type) ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (f.avcodec_open2(ctx, codec, nullptr) < 0) {
        f.avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

int first_video_stream(AVFormatContext* ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

// Opens a movie file as a local file of the containers an intro can be, nothing else:
// a file in the working directory cannot make the demuxer reach other paths or addresses.
bool open_input(AVFormatContext** ctx, const char* path) {
    AVDictionary* opts = nullptr;
    f.av_dict_set(&opts, "protocol_whitelist", "file", 0);
    f.av_dict_set(&opts, "format_whitelist", "matroska,webm,mov,mp4", 0);
    int r = f.avformat_open_input(ctx, path, nullptr, &opts);
    f.av_dict_free(&opts);
    if (r < 0) *ctx = nullptr;
    return r >= 0;
}

void seek_input(AVFormatContext* ctx, double t) {
    int64_t ts = int64_t(std::max(t, 0.0) * 1000000.0);
    f.avformat_seek_file(ctx, -1, INT64_MIN, ts, ts, 0);
}

void store_audio(AVFrame* frame, int produced) {
    Lock lock;
    if (frame->pts != AV_NOPTS_VALUE) {
        int64_t e = std::llround(double(frame->pts) * atb * kRate);
        if (std::llabs(e - ab_wr) > kGapTolerance) {
            if (ab_wr < e) {
                if (e - ab_wr >= kRing) {
                    // A jump past a whole ring (a damaged time stamp): the ring is all silence.
                    memset(ab, 0, sizeof ab);
                    ab_wr = e;
                    ring_bound();
                }
                for (; ab_wr < e; ++ab_wr) {
                    int64_t i = ring_index(ab_wr);
                    ab[2 * i] = ab[2 * i + 1] = 0;
                    ring_bound();
                }
            } else {
                ab_wr = std::max(e, ab_rd);
            }
        }
    }
    for (int n = 0; n < produced; ++n, ++ab_wr) {
        int64_t i = ring_index(ab_wr);
        for (int c = 0; c < 2; ++c) {
            float v = tmp[2 * n + c] * gain * 32767.0f;
            ab[2 * i + c] = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
        }
        ring_bound();
    }
}

void decode_audio(AVFrame* frame) {
    if (!swr) {
        AVChannelLayout stereo{};
        stereo.order = AV_CHANNEL_ORDER_NATIVE;
        stereo.nb_channels = 2;
        stereo.u.mask = AV_CH_LAYOUT_STEREO;
        if (f.swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &frame->ch_layout,
                                  AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            f.swr_init(swr) < 0) {
            f.swr_free(&swr);
            return;
        }
    }
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(tmp)};
    int produced = f.swr_convert(swr, out, kTmpFrames, const_cast<const uint8_t**>(frame->extended_data),
                                 frame->nb_samples);
    if (produced > 0) store_audio(frame, produced);
}

void queue_video(AVFrame* frame) {
    int64_t ts = frame_time_stamp(frame);
    double t = ts != AV_NOPTS_VALUE ? double(ts) * vtb : 0.0;
    Lock lock;
    while (vq_n >= kQueue && !quit && !seek_req) wait();
    if (quit || seek_req) return;
    int slot = (vq_head + vq_n) % kQueue;
    vq[slot] = f.av_frame_clone(frame);
    vq_t[slot] = t;
    if (vq[slot]) ++vq_n;
}

void drain(AVCodecContext* dec, AVFrame* frame) {
    while (f.avcodec_receive_frame(dec, frame) >= 0) {
        if (dec == adec) decode_audio(frame);
        else queue_video(frame);
        f.av_frame_unref(frame);
    }
}

// Waits until there is work; returns false when the thread is to end. A pending seek
// is carried out under the lock (queue and ring reset) and reported through seek_to.
bool wait_for_work(bool* seek, double* seek_to) {
    Lock lock;
    while (!quit && !seek_req && (eof || vq_n >= kQueue || ab_wr - ab_rd > kReadAhead)) wait();
    if (quit) return false;
    *seek = seek_req;
    if (seek_req) {
        seek_req = false;
        eof = false;
        clear_queue();
        ab_wr = ab_rd = std::llround(seek_t * kRate);
        *seek_to = seek_t;
    }
    return true;
}

void* thread_fn(void*) {
    AVPacket* pkt = f.av_packet_alloc();
    AVFrame* frame = f.av_frame_alloc();
    bool seek = false;
    double seek_to = 0;
    while (pkt && frame && wait_for_work(&seek, &seek_to)) {
        if (seek) {
            seek_input(fmt, seek_to);
            f.avcodec_flush_buffers(vdec);
            if (adec) f.avcodec_flush_buffers(adec);
            f.swr_free(&swr);
            continue;
        }
        if (f.av_read_frame(fmt, pkt) < 0) {
            for (AVCodecContext* dec : {vdec, adec}) {
                if (!dec) continue;
                f.avcodec_send_packet(dec, nullptr);
                drain(dec, frame);
            }
            Lock lock;
            eof = true;
            continue;
        }
        AVCodecContext* dec = pkt->stream_index == vs ? vdec : pkt->stream_index == as ? adec : nullptr;
        if (dec && f.avcodec_send_packet(dec, pkt) >= 0) drain(dec, frame);
        f.av_packet_unref(pkt);
    }
    f.av_packet_free(&pkt);
    f.av_frame_free(&frame);
    return nullptr;
}

// Three separate planes of YUV only: semi-planar formats (NV12 and the like) are refused,
// since their chroma shares one plane and there is no third plane to read.
bool usable_format(const AVPixFmtDescriptor* d) {
    return d && d->nb_components >= 3 && (d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
           d->comp[0].plane == 0 && d->comp[1].plane == 1 && d->comp[2].plane == 2 &&
           !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL)) &&
           !(d->comp[0].depth > 8 && (d->flags & AV_PIX_FMT_FLAG_BE));
}

bool full_range(const AVFrame* frame) {
    return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
}

bool uses_bt709(const AVFrame* frame) {
    return frame->colorspace == AVCOL_SPC_BT709 ||
           (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height >= 720);
}

int ceil_shift(int v, int shift) { return (v + (1 << shift) - 1) >> shift; }

const char* format_name(int format) {
    const AVPixFmtDescriptor* d = f.av_pix_fmt_desc_get(AVPixelFormat(format));
    return d ? d->name : "unknown";
}

// Converts a picture the shader cannot take. RGB comes out as full-range BT.601 YUV; YUV
// keeps its matrix and range and is only laid out in three planes.
bool convert_picture(Converted* c, const AVFrame* src) {
    if (!have_scaler || scaler_off || src->width <= 0 || src->height <= 0) return false;
    const AVPixFmtDescriptor* d = f.av_pix_fmt_desc_get(AVPixelFormat(src->format));
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
    c->ctx = sws.sws_getCachedContext(c->ctx, src->width, src->height, AVPixelFormat(src->format), src->width,
                                      src->height, AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!c->ctx) return false;
    const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    c->bt709 = !rgb && uses_bt709(src);
    const bool src_full = rgb || full_range(src);
    const int* matrix = sws.sws_getCoefficients(c->bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    const bool want_full = rgb || src_full;
    c->full = sws.sws_setColorspaceDetails(c->ctx, matrix, src_full, matrix, want_full, 0, 1 << 16, 1 << 16) >= 0
                  ? want_full
                  : false;   // the scaler's default: limited range
    const int stride = (src->width + 63) & ~63;
    const size_t need = size_t(stride) * size_t(src->height) * 3;
    if (need > c->capacity) {
        free(c->buffer);
        c->buffer = static_cast<uint8_t*>(aligned_alloc(64, need));
        c->capacity = c->buffer ? need : 0;
        if (!c->buffer) return false;
    }
    c->stride = stride;
    for (int i = 0; i < 3; ++i) c->plane[i] = c->buffer + size_t(i) * size_t(stride) * size_t(src->height);
    const int strides[3] = {stride, stride, stride};
    return sws.sws_scale(c->ctx, src->data, src->linesize, 0, src->height, c->plane, strides) == src->height;
}

void release(Converted* c) {
    if (c->ctx) sws.sws_freeContext(c->ctx);
    free(c->buffer);
    *c = Converted{};
}

}  // namespace

bool movie_available() { return load_libraries(); }

const char* movie_error() { return err; }

bool movie_is_open() { return fmt != nullptr; }

bool movie_unshowable() { return fmt != nullptr && unshowable; }

void movie_test_without_scaler(bool on) { scaler_off = on; }

void movie_close() {
    if (th_on) {
        {
            Lock lock;
            quit = true;
        }
        wake();
        pthread_join(th, nullptr);
        th_on = false;
    }
    if (cur) f.av_frame_free(&cur);
    if (fmt) {
        clear_queue();
        f.avcodec_free_context(&vdec);
        if (adec) f.avcodec_free_context(&adec);
        f.swr_free(&swr);
        f.avformat_close_input(&fmt);
    }
    fmt = nullptr;
    vdec = adec = nullptr;
    mf.w = 0;
}

bool movie_open(const char* path) {
    movie_close();
    if (!load_libraries()) return false;
    if (!open_input(&fmt, path)) {
        set_error("can't open %s", path);
        return false;
    }
    f.avformat_find_stream_info(fmt, nullptr);
    vs = first_video_stream(fmt);
    as = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            as = int(i);
            break;
        }
    }
    vdec = vs >= 0 ? open_decoder(fmt->streams[vs], true, true) : nullptr;
    if (!vdec) {
        set_error("no video stream FFmpeg can decode in %s", path);
        f.avformat_close_input(&fmt);
        fmt = nullptr;
        return false;
    }
    // A picture format the shader cannot take needs the scaler; without it the movie
    // cannot be shown, and the caller keeps what it would have replaced.
    const int format = vdec->pix_fmt;
    if (format != AV_PIX_FMT_NONE && !usable_format(f.av_pix_fmt_desc_get(AVPixelFormat(format))) &&
        (!have_scaler || scaler_off)) {
        set_error("%s: pictures in %s need libswscale.so.8", path, format_name(format));
        f.avcodec_free_context(&vdec);
        f.avformat_close_input(&fmt);
        fmt = nullptr;
        return false;
    }
    unshowable = false;
    adec = as >= 0 ? open_decoder(fmt->streams[as], false, false) : nullptr;
    if (!adec) as = -1;
    vtb = to_seconds(fmt->streams[vs]->time_base);
    atb = as >= 0 ? to_seconds(fmt->streams[as]->time_base) : 0.0;

    quit = false;
    seek_req = true;
    eof = false;
    seek_t = 0;
    clock_t_ = 0;
    clock_s = 0;
    if (pthread_create(&th, nullptr, thread_fn, nullptr) != 0) {
        set_error("can't start the movie thread for %s", path);
        movie_close();
        return false;
    }
    th_on = true;
    return true;
}

void movie_seek(double t) {
    if (!fmt) return;
    {
        Lock lock;
        seek_t = t;
        clock_t_ = t;
        seek_req = true;
        clock_s = std::llround(t * kRate);
        clear_queue();
        ab_wr = ab_rd = clock_s;
    }
    wake();
    if (cur) f.av_frame_free(&cur);
}

double movie_time() { return clock_t_; }

void movie_gain(double g) {
    Lock lock;
    gain = float(g);
}

int movie_advance(int16_t* out, int capacity, double dt) {
    if (!fmt) return 0;
    clock_t_ += dt;
    int64_t n = std::max<int64_t>(0, std::llround(clock_t_ * kRate) - clock_s);
    if (n > capacity) {
        clock_s += n - capacity;
        n = capacity;
    }
    {
        Lock lock;
        if (seek_req) {
            memset(out, 0, size_t(n) * 4);
        } else {
            if (ab_rd < clock_s) ab_rd = std::min(clock_s, ab_wr);
            for (int64_t k = 0; k < n; ++k) {
                int64_t p = clock_s + k;
                if (p >= ab_rd && p < ab_wr) {
                    int64_t i = ring_index(p);
                    out[2 * k] = ab[2 * i];
                    out[2 * k + 1] = ab[2 * i + 1];
                } else {
                    out[2 * k] = out[2 * k + 1] = 0;
                }
            }
            ab_rd = std::max(ab_rd, std::min(clock_s + n, ab_wr));
        }
    }
    wake();
    clock_s += n;
    return int(n);
}

const movie_pic* movie_frame() {
    if (!fmt) return nullptr;
    {
        Lock lock;
        while (!seek_req && vq_n > 0 && vq_t[vq_head] <= clock_t_ + 0.001) {
            if (cur) f.av_frame_free(&cur);
            cur = vq[vq_head];
            vq_head = (vq_head + 1) % kQueue;
            --vq_n;
            ++serial;
        }
    }
    wake();
    if (!cur || unshowable) return nullptr;
    if (mf.w && mf.serial == serial) return &mf;
    const AVPixFmtDescriptor* d = f.av_pix_fmt_desc_get(AVPixelFormat(cur->format));
    mf.w = cur->width;
    mf.h = cur->height;
    if (usable_format(d)) {
        mf.chroma_w = ceil_shift(cur->width, d->log2_chroma_w);
        mf.chroma_h = ceil_shift(cur->height, d->log2_chroma_h);
        mf.depth = d->comp[0].depth;
        for (int i = 0; i < 3; ++i) {
            mf.plane[i] = cur->data[i];
            mf.stride[i] = cur->linesize[i];
        }
        mf.full = full_range(cur);
        mf.bt709 = uses_bt709(cur);
    } else if (convert_picture(&conv, cur)) {
        mf.chroma_w = cur->width;
        mf.chroma_h = cur->height;
        mf.depth = 8;
        for (int i = 0; i < 3; ++i) {
            mf.plane[i] = conv.plane[i];
            mf.stride[i] = conv.stride;
        }
        mf.full = conv.full;
        mf.bt709 = conv.bt709;
    } else {
        snprintf(err, sizeof err, "can't show pictures in %s", format_name(cur->format));
        unshowable = true;
        mf.w = 0;
        return nullptr;
    }
    mf.serial = serial;
    return &mf;
}

namespace {

uint32_t yuv_to_argb(int y, int u, int v, bool full, bool bt709) {
    float Y = float(y) / 255.0f, Cb = float(u) / 255.0f - 0.5f, Cr = float(v) / 255.0f - 0.5f;
    if (!full) {
        Y = (Y - 0.0627451f) * 1.1643835f;
        Cb *= 1.1383928f;
        Cr *= 1.1383928f;
    }
    float r, g, b;
    if (bt709) {
        r = Y + 1.5748f * Cr;
        g = Y - 0.1873f * Cb - 0.4681f * Cr;
        b = Y + 1.8556f * Cb;
    } else {
        r = Y + 1.402f * Cr;
        g = Y - 0.3441f * Cb - 0.7141f * Cr;
        b = Y + 1.772f * Cb;
    }
    auto channel = [](float c) { return uint32_t(std::clamp(int(c * 255.0f + 0.5f), 0, 255)); };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Three planes of YUV to read a still from: the decoded frame's own, or the scaler's.
struct Planes {
    const uint8_t* data[3];
    int linesize[3];
    int log2_chroma_w, log2_chroma_h, depth;
    bool full, bt709;
};

int sample_at(const Planes& p, int plane, int x, int y) {
    const uint8_t* row = p.data[plane] + ptrdiff_t(y) * p.linesize[plane];
    if (p.depth <= 8) return row[x];
    int v = row[2 * x] | row[2 * x + 1] << 8;
    return v >> (p.depth - 8);
}

bool planes_of(const AVFrame* frame, Converted* scaled, Planes* p) {
    const AVPixFmtDescriptor* d = f.av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (usable_format(d)) {
        *p = {{frame->data[0], frame->data[1], frame->data[2]},
              {frame->linesize[0], frame->linesize[1], frame->linesize[2]},
              d->log2_chroma_w, d->log2_chroma_h, d->comp[0].depth, full_range(frame), uses_bt709(frame)};
        return true;
    }
    if (!convert_picture(scaled, frame)) return false;
    *p = {{scaled->plane[0], scaled->plane[1], scaled->plane[2]}, {scaled->stride, scaled->stride, scaled->stride},
          0, 0, 8, scaled->full, scaled->bt709};
    return true;
}

// Takes the first decoded frame at or after t (a frame without time stamps at once).
bool grab_frame(AVFormatContext* ctx, AVCodecContext* dec, int stream, double t, AVPacket* pkt, AVFrame* frame) {
    double tb = to_seconds(ctx->streams[stream]->time_base);
    auto due = [&] {
        while (f.avcodec_receive_frame(dec, frame) >= 0) {
            int64_t ts = frame_time_stamp(frame);
            if (ts == AV_NOPTS_VALUE || double(ts) * tb + 0.008 >= t) return true;
            f.av_frame_unref(frame);
        }
        return false;
    };
    while (f.av_read_frame(ctx, pkt) >= 0) {
        bool ours = pkt->stream_index == stream && f.avcodec_send_packet(dec, pkt) >= 0;
        f.av_packet_unref(pkt);
        if (ours && due()) return true;
    }
    f.avcodec_send_packet(dec, nullptr);
    return due();
}

}  // namespace

bool movie_grab(const char* path, uint32_t* out, int width, int height, double t) {
    if (!load_libraries() || width <= 0 || height <= 0) return false;
    AVFormatContext* ctx = nullptr;
    if (!open_input(&ctx, path)) return false;
    bool ok = false;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = f.av_packet_alloc();
    AVFrame* frame = f.av_frame_alloc();
    int stream = -1;
    if (pkt && frame && f.avformat_find_stream_info(ctx, nullptr) >= 0 && (stream = first_video_stream(ctx)) >= 0 &&
        (dec = open_decoder(ctx->streams[stream], true, false))) {
        seek_input(ctx, t);
        Converted scaled;   // this thread's own: the player's belongs to the main thread
        Planes p;
        if (grab_frame(ctx, dec, stream, t, pkt, frame) && planes_of(frame, &scaled, &p)) {
            const int w = frame->width, h = frame->height;
            for (int y = 0; y < height; ++y) {
                int sy = int((double(y) + 0.5) * h / height);
                for (int x = 0; x < width; ++x) {
                    int sx = int((double(x) + 0.5) * w / width);
                    int Y = sample_at(p, 0, sx, sy);
                    int U = sample_at(p, 1, sx >> p.log2_chroma_w, sy >> p.log2_chroma_h);
                    int V = sample_at(p, 2, sx >> p.log2_chroma_w, sy >> p.log2_chroma_h);
                    out[size_t(y) * width + x] = yuv_to_argb(Y, U, V, p.full, p.bt709);
                }
            }
            ok = true;
        }
        release(&scaled);
    }
    if (dec) f.avcodec_free_context(&dec);
    f.av_frame_free(&frame);
    f.av_packet_free(&pkt);
    f.avformat_close_input(&ctx);
    return ok;
}

bool movie_test_idle() {
    if (!fmt) return true;
    Lock lock;
    return !seek_req && (eof || vq_n >= kQueue || ab_wr - ab_rd > kReadAhead);
}
