#include "video.h"
bool video_init() { return true; }
void video_shutdown() {}
void video_resize(int, int) {}
int video_width() { return 1; }
int video_height() { return 1; }
void video_clear(float, float, float) {}
void video_sync() {}
void video_upload_game(const argb_pixel*, int, int) {}
void video_draw_game(const cfg_record&, int, int, int, int, float, float, float, float) {}
void video_draw_rgba(const argb_pixel*, int, int, int, int, int, int, bool) {}
bool video_can_draw_movie() { return false; }
void video_draw_movie(const movie_pic*, int, int, int, int, float) {}
void video_read(argb_pixel*) {}
void scale_epx(const argb_pixel*, int, int, argb_pixel*, int) {}
video_layout video_game_layout(const cfg_record&, int, int, int, int, int, int, bool) { return {}; }
float video_sharp_region(float) { return 0; }
bool video_have_shaders() { return false; }
