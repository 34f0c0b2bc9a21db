// Movie player: plays one movie file through the FFmpeg libraries, which are loaded at
// run time; without them the rest of the program runs without movies.
#pragma once
#include <cstdint>

// One decoded picture as planes, drawn by the presentation with a YUV shader.
struct movie_pic {
    int32_t w, h;                 // luma size; w == 0 marks the descriptor invalid
    int32_t chroma_w, chroma_h;   // chroma size (luma size over the subsampling, rounded up)
    int32_t depth;                // bits per sample: 8, or 9-16 stored in 16-bit words
    const uint8_t* plane[3];      // Y, Cb, Cr
    int32_t stride[3];            // bytes per line of each plane
    uint8_t bt709;                // 1 = BT.709 matrix, 0 = BT.601
    uint8_t full;                 // 1 = full range, 0 = limited range
    int32_t serial;               // changes whenever the picture changes
};

bool movie_available();
const char* movie_error();
bool movie_is_open();
// The open movie's pictures can neither be drawn nor converted (an unusual pixel format
// without the scaler, or one the scaler refuses): whoever shows it should give up.
bool movie_unshowable();
// Tests: behave as if FFmpeg's scaler library were missing.
void movie_test_without_scaler(bool on);
bool movie_open(const char* path);
void movie_close();
void movie_seek(double seconds);
double movie_time();
void movie_gain(double gain);
// Advances the movie clock by dt seconds and writes the audio due for that step
// (interleaved stereo, 48 kHz) into out; returns the frames written.
int movie_advance(int16_t* out, int capacity, double dt);
const movie_pic* movie_frame();
// Decodes one still at the given time, scaled to width x height ARGB pixels.
bool movie_grab(const char* path, uint32_t* out, int width, int height, double seconds);

// Tests: the decode thread waits for the reader (end of file, picture queue full, or sound
// read far enough ahead), so what it decoded can be checked without racing it.
bool movie_test_idle();
