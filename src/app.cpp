#include "app.h"
uint8_t app_quit;
std::string uitest_prefix, apptest_prefix, apptest_state;
int32_t apptest_frames;
int apptest_nshots;
int32_t apptest_shots[256];
int app_run(const char*) { return 1; }
void run_frame(bool) {}
void app_toggle_fullscreen() {}
void audio_ring_add(const int16_t*, int) {}
void audio_submit() {}
void audio_drain() {}
void audio_play_clip(const int16_t*, int) {}
void audio_stop_clip() {}
const int16_t* preview_clip(int) { return nullptr; }
int audio_ring_frames() { return 0; }
double audio_rate_update(int) { return 1.0; }
audio_path_state audio_path_get() { return {}; }
void audio_path_set(const audio_path_state&) {}
const int16_t* audio_ring_data() { return nullptr; }
int app_lock_multiple(bool, int, double) { return 0; }
int app_pace_wall(double, double*) { return 0; }
int app_pace_locked(int, int*, int) { return 0; }
bool app_refresh_update(double, double*, int*) { return false; }
bool app_edge(bool, uint8_t*) { return false; }
int app_slot() { return 0; }
void app_set_slot(int) {}
void app_key_save_state() {}
void app_key_load_state() {}
void app_key_next_slot() {}
std::string app_screenshot() { return {}; }
