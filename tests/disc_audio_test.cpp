// Audio tracks of CUE images: files judged by what they hold, cut and damaged files told,
// multichannel files, streamed WAV sizes, and the conversion of other rates measured with
// tones (levels in, levels out).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "disc.h"
#include "disc_audio.h"
#include "disc_fixture.h"
#include "test_util.h"

namespace {

// What the disc has to tell the player since the last call ("" when nothing).
std::string taken_notice() {
    const char* t = disc_take_notice();
    return t ? t : "";
}

using fixture::Bytes;

constexpr double kPi = 3.14159265358979323846;

// Interleaved 16-bit samples as the bytes of a WAV's data chunk.
Bytes sample_bytes(const std::vector<int16_t>& samples) {
    Bytes b;
    for (int16_t v : samples) fixture::put16(b, uint16_t(v));
    return b;
}

// `frames` frames of `channels` channels; channel c carries a sine of freqs[c] Hz (none
// when 0) of the given amplitude.
std::vector<int16_t> tones(int64_t rate, int64_t frames, const std::vector<double>& freqs, double amplitude) {
    std::vector<int16_t> s;
    s.reserve(size_t(frames) * freqs.size());
    for (int64_t n = 0; n < frames; ++n)
        for (double f : freqs) s.push_back(int16_t(std::lround(amplitude * std::sin(2 * kPi * f * double(n) / double(rate)))));
    return s;
}

// Writes a sheet of a short data track and one audio file (entry type `type`) and opens
// it; returns the audio track's first LBA and its length in sectors, or {0, 0}.
std::pair<uint32_t, int32_t> open_track(const std::string& dir, const std::string& file, const std::string& type = "WAVE") {
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    testutil::write_text(dir + "/a.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE \"" + file + "\" " + type +
                                             "\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    char err[512] = "";
    const bool ok = disc_open((dir + "/a.cue").c_str(), err, sizeof err);
    EXPECT_TRUE(ok) << file << ": " << err;
    if (!ok || disc_toc().ntracks != 2) return {0, 0};
    return {uint32_t(disc_toc().tracks[1].start), disc_toc().leadout - disc_toc().tracks[1].start};
}

std::string open_message(const std::string& dir, const std::string& file, const std::string& type) {
    testutil::write_file(dir + "/d.bin", fixture::wrap(fixture::data_sectors(0, 2), 0, 1));
    testutil::write_text(dir + "/m.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nFILE \"" + file + "\" " + type +
                                             "\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    char err[512] = "";
    if (disc_open((dir + "/m.cue").c_str(), err, sizeof err)) return "opened";
    return err;
}

// The whole track as interleaved stereo samples, its sectors read in order.
std::vector<int16_t> read_track(uint32_t first, int32_t sectors) {
    std::vector<int16_t> pcm(size_t(sectors) * 1176);
    for (int32_t s = 0; s < sectors; ++s) EXPECT_TRUE(disc_read_audio(first + uint32_t(s), &pcm[size_t(s) * 1176]));
    return pcm;
}

// The amplitude of the sine of `freq` Hz in one channel of interleaved stereo samples at
// 44.1 kHz, frames [from, from + n), under a Blackman-Harris window (its side lobes lie
// 92 dB down, so that a strong tone elsewhere does not leak into the measure).
double tone_level(const std::vector<int16_t>& pcm, int channel, size_t from, size_t n, double freq) {
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = 2 * kPi * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        const double v = pcm[2 * (from + i) + size_t(channel)] * w, a = 2 * kPi * freq * double(i) / 44100.0;
        re += v * std::cos(a);
        im -= v * std::sin(a);
        wsum += w;
    }
    return 2 * std::sqrt(re * re + im * im) / wsum;
}

// The root mean square of one channel, frames [from, from + n).
double rms(const std::vector<int16_t>& pcm, int channel, size_t from, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(pcm[2 * (from + i) + size_t(channel)]) * pcm[2 * (from + i) + size_t(channel)];
    return std::sqrt(sum / double(n));
}

double db(double ratio) { return 20 * std::log10(ratio); }

// ---- files judged by what they hold ----

// Encodes a WAV file with ffmpeg into `out` with the given codec arguments.
bool ffmpeg_encode(const std::string& wav, const std::string& out, const std::vector<std::string>& codec) {
    std::vector<std::string> cmd = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", wav};
    cmd.insert(cmd.end(), codec.begin(), codec.end());
    cmd.push_back(out);
    return testutil::run(cmd) == 0;
}

// An RF64 file of the given samples: its sizes in the "ds64" chunk, 0xFFFFFFFF in the
// RIFF header's and the "data" chunk's size fields.
Bytes rf64(const std::vector<int16_t>& samples) {
    Bytes b = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
    const uint64_t data = samples.size() * 2, riff = 4 + 36 + 24 + 8 + data;
    fixture::put32(b, 28);
    fixture::put32(b, uint32_t(riff)), fixture::put32(b, uint32_t(riff >> 32));
    fixture::put32(b, uint32_t(data)), fixture::put32(b, uint32_t(data >> 32));
    fixture::put32(b, uint32_t(samples.size() / 2)), fixture::put32(b, 0);
    fixture::put32(b, 0);
    b.insert(b.end(), {'f', 'm', 't', ' '});
    fixture::put32(b, 16);
    fixture::put16(b, 1), fixture::put16(b, 2), fixture::put32(b, 44100), fixture::put32(b, 44100 * 4);
    fixture::put16(b, 4), fixture::put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
    const Bytes d = sample_bytes(samples);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

TEST(DiscAudio, FilesAreJudgedByWhatTheyHold) {
    const std::string dir = testutil::scratch_dir();
    const std::vector<int16_t> pattern = fixture::pattern_audio(4 * 588, 2);
    const std::vector<int16_t> tone = tones(44100, 3 * 44100 / 4, {1000, 1500}, 8000);
    testutil::write_file(dir + "/pattern.wav", fixture::wav(pattern, 2, -1, false));
    testutil::write_file(dir + "/tone.wav", fixture::wav(tone, 2, -1, false));
    const std::string mp3 = fixture::encode(dir + "/tone.wav", "mp3"), ogg = fixture::encode(dir + "/tone.wav", "ogg");
    const std::string flac = fixture::encode(dir + "/pattern.wav", "flac");
    ASSERT_FALSE(mp3.empty() || ogg.empty() || flac.empty());
    ASSERT_TRUE(ffmpeg_encode(dir + "/tone.wav", dir + "/song.opus", {"-c:a", "libopus"}));
    ASSERT_TRUE(ffmpeg_encode(dir + "/tone.wav", dir + "/song.m4a", {"-c:a", "aac"}));
    ASSERT_TRUE(ffmpeg_encode(dir + "/tone.wav", dir + "/song.aiff", {}));
    ASSERT_TRUE(ffmpeg_encode(dir + "/tone.wav", dir + "/song.mp2", {"-c:a", "mp2"}));
    // Files under other names: the same bytes.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {mp3, "mp3.wav"}, {ogg, "ogg.mp3"}, {flac, "flac.wav"}, {dir + "/pattern.wav", "wav.flac"},
             {dir + "/song.opus", "opus.ogg"}, {dir + "/song.mp2", "mp2.mp3"}})
        testutil::write_file(dir + "/" + to, testutil::read_file(from));
    testutil::write_file(dir + "/rf64.wav", rf64(pattern));
    Bytes noise(17 * 2352);
    uint32_t seed = 7;
    for (uint8_t& v : noise) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    testutil::write_file(dir + "/noise.wav", noise);
    testutil::write_file(dir + "/noise.bin", noise);

    const std::string no = " is not a WAV, FLAC, MP3 or Ogg Vorbis file";
    const struct {
        std::string file, type;
        std::string refused;      // the message, or "" when it plays
        std::string plays_as;     // a file whose samples it must give (its own when "")
    } cases[] = {
        {"song.opus", "WAVE", dir + "/song.opus" + no + " (it is an Ogg Opus file)", ""},
        {"opus.ogg", "OGG", dir + "/opus.ogg" + no + " (it is an Ogg Opus file)", ""},
        {"song.m4a", "WAVE", dir + "/song.m4a" + no + " (it is an MP4 (M4A) file)", ""},
        {"song.aiff", "AIFF", dir + "/song.aiff" + no + " (it is an AIFF file)", ""},
        {"song.mp2", "MP3", dir + "/song.mp2" + no + " (it is an MPEG layer II (MP2) file)", ""},
        {"mp2.mp3", "MP3", dir + "/mp2.mp3" + no + " (it is an MPEG layer II (MP2) file)", ""},
        {"noise.wav", "WAVE", dir + "/noise.wav" + no, ""},
        {"mp3.wav", "WAVE", "", mp3},
        {"ogg.mp3", "MP3", "", ogg},
        {"flac.wav", "WAVE", "", flac},
        {"wav.flac", "FLAC", "", dir + "/pattern.wav"},
        {"rf64.wav", "WAVE", "", dir + "/pattern.wav"},
        // Headerless CD samples stay raw sectors, under a data or an audio entry.
        {"noise.bin", "BINARY", "", ""},
        {"noise.bin", "WAVE", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " as " + c.type);
        if (!c.refused.empty()) {
            EXPECT_EQ(open_message(dir, c.file, c.type), c.refused);
            EXPECT_FALSE(disc_is_open());
            continue;
        }
        std::vector<int16_t> want;
        if (!c.plays_as.empty()) {
            auto [first, sectors] = open_track(dir, c.plays_as.substr(c.plays_as.rfind('/') + 1));
            ASSERT_GT(sectors, 0);
            want = read_track(first, sectors);
        } else {
            for (size_t i = 0; i + 1 < noise.size(); i += 2) want.push_back(int16_t(noise[i] | noise[i + 1] << 8));
        }
        auto [first, sectors] = open_track(dir, c.file, c.type);
        ASSERT_GT(sectors, 0);
        EXPECT_EQ(read_track(first, sectors), want);
        EXPECT_EQ(taken_notice(), "");
        EXPECT_STREQ(disc_incomplete(), "");
    }
    // An MP3 stream after some bytes of something else is found all the same.
    Bytes late(1000, 0);
    const Bytes mp3_bytes = testutil::read_file(mp3);
    late.insert(late.end(), mp3_bytes.begin(), mp3_bytes.end());
    testutil::write_file(dir + "/late.wav", late);
    {
        auto [first, sectors] = open_track(dir, "late.wav");
        ASSERT_GT(sectors, 20);
        EXPECT_GT(rms(read_track(first, sectors), 0, 5000, 10000), 1000);
    }
    // The pattern WAV's frames, left and right in their places, from the RF64 file.
    auto [first, sectors] = open_track(dir, "rf64.wav");
    ASSERT_EQ(sectors, 4);
    const std::vector<int16_t> got = read_track(first, sectors);
    EXPECT_EQ(got, pattern);
    disc_close();
}

// ---- WAV sizes written by programs that stream to a pipe ----

TEST(DiscAudio, StreamedWavSizeRunsToTheEndOfTheFile) {
    const std::string dir = testutil::scratch_dir();
    const std::vector<int16_t> pattern = fixture::pattern_audio(3 * 588 + 10, 2, 500);
    for (uint32_t size : {0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(size);
        Bytes b = fixture::wav(pattern, 2, -1, false);
        for (int i = 0; i < 4; ++i) b[40 + size_t(i)] = uint8_t(size >> (8 * i)), b[4 + size_t(i)] = uint8_t(size >> (8 * i));
        ASSERT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        testutil::write_file(dir + "/s.wav", b);
        auto [first, sectors] = open_track(dir, "s.wav");
        EXPECT_EQ(sectors, 4);
        EXPECT_STREQ(disc_incomplete(), "");
        std::vector<int16_t> want = pattern;
        want.resize(4 * 1176);
        EXPECT_EQ(read_track(first, sectors), want);
    }
    disc_close();
}

// ---- multichannel files ----

// A WAV of the extensible form with the channel mask of the first `channels` speakers.
Bytes wav_multichannel(const std::vector<int16_t>& samples, int channels) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    fixture::put32(b, 40);
    fixture::put16(b, 0xFFFE), fixture::put16(b, uint16_t(channels)), fixture::put32(b, 44100);
    fixture::put32(b, uint32_t(44100 * 2 * channels)), fixture::put16(b, uint16_t(2 * channels)), fixture::put16(b, 16);
    static const uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    fixture::put16(b, 22), fixture::put16(b, 16), fixture::put32(b, kMasks[channels]);
    fixture::put16(b, 1);
    b.insert(b.end(), {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    fixture::put32(b, uint32_t(samples.size() * 2));
    const Bytes d = sample_bytes(samples);
    b.insert(b.end(), d.begin(), d.end());
    const uint32_t riff = uint32_t(b.size() - 8);
    memcpy(&b[4], &riff, 4);
    return b;
}

// Front left carries 1 kHz, front right 2 kHz, every other speaker its own tone: the
// track plays front left on the left and front right on the right, each at its level.
TEST(DiscAudio, MultichannelFilesPlayTheirFrontPair) {
    const std::string dir = testutil::scratch_dir();
    const double amplitude = 8000;
    for (int channels : {3, 4, 5, 6, 8}) {
        std::vector<double> freqs = {1000, 2000};
        for (int c = 2; c < channels; ++c) freqs.push_back(3000 + 700 * c);
        testutil::write_file(dir + "/m.wav", wav_multichannel(tones(44100, 44100 / 2, freqs, amplitude), channels));
        for (const char* kind : {"wav", "flac", "ogg"}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + kind);
            const std::string file = strcmp(kind, "wav") ? fixture::encode(dir + "/m.wav", kind) : dir + "/m.wav";
            ASSERT_FALSE(file.empty());
            if (channels == 6 && !strcmp(kind, "ogg")) {   // the Vorbis decoder garbles 5.1 streams
                EXPECT_EQ(open_message(dir, "m.ogg", "OGG"), "unsupported audio in " + dir +
                                                                 "/m.ogg: 6-channel (5.1) Ogg Vorbis does not decode "
                                                                 "correctly (a FLAC or WAV of it plays)");
                continue;
            }
            auto [first, sectors] = open_track(dir, file.substr(file.rfind('/') + 1));
            ASSERT_GT(sectors, 30);
            const std::vector<int16_t> pcm = read_track(first, sectors);
            EXPECT_EQ(taken_notice(), "");
            const size_t from = 4000, n = 8192;
            EXPECT_NEAR(db(tone_level(pcm, 0, from, n, 1000) / amplitude), 0.0, 0.5);
            EXPECT_NEAR(db(tone_level(pcm, 1, from, n, 2000) / amplitude), 0.0, 0.5);
            EXPECT_LT(db(tone_level(pcm, 0, from, n, 2000) / amplitude), -40);
            EXPECT_LT(db(tone_level(pcm, 1, from, n, 1000) / amplitude), -40);
            for (size_t c = 2; c < freqs.size(); ++c)
                for (int side : {0, 1}) EXPECT_LT(db(tone_level(pcm, side, from, n, freqs[c]) / amplitude), -40) << freqs[c];
        }
    }
    disc_close();
}

// ---- cut and damaged compressed files ----

TEST(DiscAudio, CutCompressedFilesAreTold) {
    const std::string dir = testutil::scratch_dir();
    // Eight seconds of a tone. The FLAC file has no seek table and no padding, so that its
    // first 100 bytes hold the whole header and the start of the sound.
    testutil::write_file(dir + "/t.wav", fixture::wav(tones(44100, 8 * 44100, {440, 660}, 8000), 2, -1, false));
    const std::string flac = dir + "/t.flac", mp3 = fixture::encode(dir + "/t.wav", "mp3");
    ASSERT_EQ(testutil::run({"flac", "-s", "-f", "--no-seektable", "--no-padding", "-o", flac, dir + "/t.wav"}), 0);
    ASSERT_FALSE(mp3.empty());
    const Bytes whole_flac = testutil::read_file(flac), whole_mp3 = testutil::read_file(mp3);
    testutil::write_file(dir + "/c100.flac", Bytes(whole_flac.begin(), whole_flac.begin() + 100));
    testutil::write_file(dir + "/half.flac", Bytes(whole_flac.begin(), whole_flac.begin() + long(whole_flac.size() / 2)));
    testutil::write_file(dir + "/half.mp3", Bytes(whole_mp3.begin(), whole_mp3.begin() + long(whole_mp3.size() / 2)));
    const int32_t track = (8 * 44100 + 587) / 588;   // 600 sectors
    const struct {
        std::string file;
        int32_t held_min, held_max;   // whole sectors the cut file still gives
    } cases[] = {
        {"c100.flac", 0, 0},
        {"half.flac", 250, 300},
        {"half.mp3", 280, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto [first, sectors] = open_track(dir, c.file);
        EXPECT_EQ(sectors, track);
        // "the image is incomplete: N sectors from track 2 on are missing (F stops at T of 0:08.00)"
        const std::string note = disc_incomplete();
        long long missing = -1;
        char stops[32] = "";
        const std::string lead = "the image is incomplete: ";
        ASSERT_EQ(note.rfind(lead, 0), 0u) << note;
        ASSERT_EQ(sscanf(note.c_str() + lead.size(), "%lld sectors from track 2 on are missing", &missing), 1) << note;
        EXPECT_GE(track - missing, c.held_min) << note;
        EXPECT_LE(track - missing, c.held_max) << note;
        const std::string tail = " (" + c.file + " stops at ";
        const size_t at = note.find(tail);
        ASSERT_NE(at, std::string::npos) << note;
        ASSERT_EQ(sscanf(note.c_str() + at + tail.size(), "%31s", stops), 1);
        // Where it stops is where the sectors it still gives end, within a sector.
        int minutes = 0, seconds = 0, hundredths = 0;
        ASSERT_EQ(sscanf(stops, "%d:%d.%d", &minutes, &seconds, &hundredths), 3) << stops;
        const double stop_s = minutes * 60 + seconds + hundredths / 100.0, held_s = (track - missing) * 588 / 44100.0;
        EXPECT_NEAR(stop_s, held_s, 588 / 44100.0 + 0.01) << note;
        EXPECT_EQ(note.substr(note.size() - 12), " of 0:08.00)") << note;
        // What the file holds still plays; the sectors it lacks are silent.
        const std::vector<int16_t> pcm = read_track(first, sectors);
        const int32_t held = track - int32_t(missing);
        if (held > 20) {
            EXPECT_GT(rms(pcm, 0, size_t(held - 10) * 588, 5 * 588), 1000);
        }
        EXPECT_EQ(rms(pcm, 0, size_t(held + 1) * 588, size_t(track - held - 1) * 588), 0);
    }
    disc_close();
}

// An Ogg Vorbis file promises no length: one cut short plays what it holds and is named
// as ending early, wherever the cut falls (inside a page or between pages); a whole file
// says nothing.
TEST(DiscAudio, CutOggVorbisFilesAreTold) {
    const std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/t.wav", fixture::wav(tones(44100, 8 * 44100, {440, 660}, 8000), 2, -1, false));
    const std::string ogg = fixture::encode(dir + "/t.wav", "ogg");
    ASSERT_FALSE(ogg.empty());
    const Bytes whole = testutil::read_file(ogg);
    // The start of the page that holds the middle of the file: a cut just before it leaves
    // whole pages only, the last of them not the stream's last.
    size_t page = whole.size() / 2;
    while (page > 0 && memcmp(whole.data() + page, "OggS", 4) != 0) --page;
    ASSERT_GT(page, 0u);
    testutil::write_file(dir + "/mid.ogg", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
    testutil::write_file(dir + "/pages.ogg", Bytes(whole.begin(), whole.begin() + long(page)));
    testutil::write_file(dir + "/whole.ogg", whole);
    for (const char* file : {"mid.ogg", "pages.ogg", "whole.ogg"}) {
        SCOPED_TRACE(file);
        auto [first, sectors] = open_track(dir, file);
        ASSERT_GT(sectors, 0);
        const std::string note = disc_incomplete();
        if (!strcmp(file, "whole.ogg")) {
            EXPECT_EQ(note, "");
            continue;
        }
        const std::string lead = std::string("the image is incomplete: ") + file + " ends early, at 0:0";
        EXPECT_EQ(note.rfind(lead, 0), 0u) << note;
        EXPECT_NE(note.find("(its end is missing)"), std::string::npos) << note;
        EXPECT_GT(sectors, 100) << "what the file holds plays";   // of 600, at a varying bit rate
        EXPECT_LT(sectors, 500);
    }
    disc_close();
}

// A compressed file damaged in its middle plays up to the damage and says where it
// stops decoding, once; a whole file says nothing.
TEST(DiscAudio, DamageFoundWhilePlayingIsTold) {
    const std::string dir = testutil::scratch_dir();
    testutil::write_file(dir + "/t.wav", fixture::wav(tones(44100, 4 * 44100, {440, 660}, 8000), 2, -1, false));
    for (const char* kind : {"flac", "mp3", "ogg"}) {
        SCOPED_TRACE(kind);
        const std::string file = fixture::encode(dir + "/t.wav", kind);
        ASSERT_FALSE(file.empty());
        taken_notice();
        auto [first, sectors] = open_track(dir, file.substr(file.rfind('/') + 1));
        read_track(first, sectors);
        EXPECT_EQ(taken_notice(), "");
        Bytes b = testutil::read_file(file);
        std::fill(b.begin() + long(b.size() / 2), b.begin() + long(b.size() / 2 + 4000), 0);
        testutil::write_file(dir + "/bad." + std::string(kind), b);
        std::tie(first, sectors) = open_track(dir, "bad." + std::string(kind));
        read_track(first, sectors);
        const std::string fault = taken_notice();
        if (!strcmp(kind, "mp3")) {
            // The MP3 decoder skips what does not decode and counts the frames it finds:
            // fewer than the tag frame promises, as in a file cut short, which it is told as.
            EXPECT_NE(std::string(disc_incomplete()).find("(bad.mp3 stops at "), std::string::npos) << disc_incomplete();
            EXPECT_EQ(fault, "");
            continue;
        }
        const std::string told = "the audio file bad." + std::string(kind) + " is damaged: it does not decode from 0:0";
        EXPECT_EQ(fault.rfind(told, 0), 0u) << fault;
        EXPECT_EQ(taken_notice(), "");
    }
    disc_close();
}

// ---- rate conversion ----

// A tone in a file at another rate comes out at its level while it lies below 18 kHz
// (below the same share of a lower rate's half), and nothing of a tone above 22.05 kHz
// comes out, nor of the images of a lower rate's tones: at least 60 dB down.
TEST(DiscAudio, OtherRatesAreConvertedBandLimited) {
    const std::string dir = testutil::scratch_dir();
    const double amplitude = 16000;
    struct tone_case {
        int64_t rate;
        double freq;
        bool passes;
    };
    std::vector<tone_case> cases;
    for (int64_t rate : {8000, 22050, 32000, 48000, 88200, 96000, 192000, 384000}) {
        const double pass = std::min(18000.0, double(rate) * 18000.0 / 44100.0);
        for (double f : {1000.0, pass / 2, pass}) cases.push_back({rate, f, true});
        for (double f : {22100.0, 22700.0, 30000.0, double(rate) * 0.45})
            if (f > 22050 && f < double(rate) / 2) cases.push_back({rate, f, false});
    }
    for (const tone_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz file, " + std::to_string(int(c.freq)) + " Hz tone");
        const int64_t frames = c.rate / 4;
        testutil::write_file(dir + "/r.wav", fixture::wav_as(1, 2, uint32_t(c.rate), 16,
                                                             sample_bytes(tones(c.rate, frames, {c.freq, c.freq}, amplitude))));
        auto [first, sectors] = open_track(dir, "r.wav");
        ASSERT_EQ(sectors, (frames * 44100 / c.rate + 587) / 588);
        const std::vector<int16_t> pcm = read_track(first, sectors);
        const size_t from = 1000, n = 8192;
        if (c.passes) {
            EXPECT_NEAR(db(tone_level(pcm, 0, from, n, c.freq) / amplitude), 0.0, 0.5);
            // Images of a lower rate's tone lie mirrored about its half rate.
            for (double image : {double(c.rate) - c.freq, double(c.rate) + c.freq}) {
                if (c.rate < 44100 && image < 22050) {
                    EXPECT_LT(db(tone_level(pcm, 0, from, n, image) / amplitude), -60) << image;
                }
            }
        } else {
            EXPECT_LT(db(rms(pcm, 0, from, n) * std::sqrt(2.0) / amplitude), -60);
        }
    }
    disc_close();
}

// Reading a converted file's sectors in order seeks its decoder once, at the start, and
// every sector comes out as it does when read alone.
TEST(DiscAudio, ConvertedFilesReadInOrderWithoutSeeking) {
    const std::string dir = testutil::scratch_dir();
    for (int64_t rate : {22050, 48000, 96000, 192000}) {
        testutil::write_file(dir + "/r.wav", fixture::wav_as(1, 2, uint32_t(rate), 16,
                                                             sample_bytes(tones(rate, rate / 2, {1000, 3000}, 8000))));
        std::vector<std::string> files = {fixture::encode(dir + "/r.wav", "flac")};
        if (rate <= 48000) {
            files.push_back(fixture::encode(dir + "/r.wav", "ogg"));
            files.push_back(fixture::encode(dir + "/r.wav", "mp3"));
        }
        for (const std::string& file : files) {
            SCOPED_TRACE(file + " at " + std::to_string(rate));
            ASSERT_FALSE(file.empty());
            disc_audio_file* a = nullptr;
            char err[512] = "";
            ASSERT_EQ(disc_audio_open(file.c_str(), true, &a, err, sizeof err), DISC_AUDIO_OPENED) << err;
            const int64_t sectors = (disc_audio_length(a) + 587) / 588;
            std::vector<int16_t> in_order(size_t(sectors) * 1176);
            for (int64_t s = 0; s < sectors; ++s) disc_audio_read(a, s * 588, &in_order[size_t(s) * 1176]);
            EXPECT_LE(disc_audio_seeks(a), 1);
            for (int64_t s : {sectors - 1, int64_t(3), int64_t(0), sectors / 2}) {
                int16_t alone[1176];
                disc_audio_read(a, s * 588, alone);
                EXPECT_EQ(std::vector<int16_t>(alone, alone + 1176),
                          std::vector<int16_t>(&in_order[size_t(s) * 1176], &in_order[size_t(s + 1) * 1176]))
                    << "sector " << s;
            }
            disc_audio_close(a);
        }
    }
}

}  // namespace
