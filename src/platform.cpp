#include "platform.h"
uint8_t plat_no_boxes;
bool plat_open() { return false; }
void plat_close() {}
void plat_events() {}
void plat_fullscreen(bool) {}
void plat_vsync(int) {}
void video_present() {}
void plat_error(const char*) {}
int plat_mkdir(const char*) { return -1; }
double plat_time() { return 0; }
uint32_t GetTickCount() { return 0; }
void Sleep(uint32_t) {}
SDL_Thread* plat_thread(plat_thread_fn) { return nullptr; }
void plat_join(SDL_Thread*) {}
float plat_dpi() { return 1.0f; }
void plat_window_size(int, int* w, int* h) { *w = 1280; *h = 800; }
bool snd_open() { return false; }
int snd_busy() { return 0; }
bool snd_put(const int16_t*, int) { return false; }
void snd_close() {}
