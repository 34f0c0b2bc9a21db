// OpenGL 2.1 presentation: the game picture with its aspect rule, filters and CRT
// shader, the UI's 32-bit images, the movie's YUV planes, clearing and read-back; and
// the software pixel-art upscalers. Main thread, with the main window's context current.
#pragma once
#include <cstdint>

#include "config.h"
#include "zcd.h"   // argb_pixel

struct movie_pic;

// Builds the programs and textures with the entry points of gl_load; false without them.
// Without them the drawing calls below do nothing.
bool video_init();
void video_shutdown();
void video_resize(int width, int height);
int video_width();
int video_height();
void video_clear(float r, float g, float b);
void video_sync();
void video_upload_game(const argb_pixel* pic, int width, int height);
void video_draw_game(const cfg_record& s, int x, int y, int w, int h, float crop_l = 0.0f,
                     float crop_t = 0.0f, float crop_r = 1.0f, float crop_b = 1.0f);
void video_draw_rgba(const argb_pixel* pic, int width, int height, int x, int y, int w, int h, bool blend);
bool video_can_draw_movie();
void video_draw_movie(const movie_pic* pic, int x, int y, int w, int h, float fade);
// Reads the back buffer into dst (video_width() x video_height() pixels, top row first).
void video_read(argb_pixel* dst);
// Scale2x (factor 2), Scale3x (3), Scale4x (4, two Scale2x passes); other factors copy.
void scale_epx(const argb_pixel* src, int width, int height, argb_pixel* dst, int factor);

// Where the game picture goes inside a rectangle, as video_draw_game places it.
struct video_layout {
    int dx, dy, dw, dh;   // the picture
    bool side_fill;       // blurred bands beside it (when the programs exist)
};
video_layout video_game_layout(const cfg_record& s, int game_w, int game_h, int x, int y, int w, int h,
                               bool uncropped);
// Flat part of a texel in the sharp-bilinear filter at the given output pixels per
// texel; 0 (plain bilinear) at or below 1:1.
float video_sharp_region(float scale);
bool video_have_shaders();
