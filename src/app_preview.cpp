// Menu previews and the preview cache. (Placeholder bodies.)
#include "app_preview.h"

argb_pixel* pv[2];
int32_t pv_w[2];
argb_pixel* pvw[2];
int32_t pvw_w[2];
int32_t pvw_exl[2];
int16_t* pvclip[2];
argb_pixel* pv_intro;
int32_t pv_intro_w;
argb_pixel* pv_rm;
std::atomic<int32_t> preview_ready{0}, rm_ready{0};

void app_previews_alloc() {}
bool pv_cache_read(const char*) { return false; }
bool pv_cache_write(const char*) { return false; }
int pv_thread(void*) { return 0; }
int rm_thread(void*) { return 0; }
void app_previews_start(const char*) {}
void app_previews_poll() {}
bool app_previews_running() { return false; }
void app_previews_join() {}
void app_previews_join_all() {}
