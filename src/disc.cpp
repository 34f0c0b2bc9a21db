#include "disc.h"

#include <cstring>

static cd_toc toc;

bool disc_open(const char*, char*, int) { return false; }
void disc_close() {}
bool disc_is_open() { return false; }
const cd_toc& disc_toc() { return toc; }
bool disc_read_data(uint32_t, uint8_t* out) { memset(out, 0, 2048); return false; }
bool disc_read_audio(uint32_t, int16_t* out) { memset(out, 0, 2352); return false; }
int disc_image_files(const char*, char (*)[1024], int) { return 0; }
int iso_list(iso_entry*, int) { return 0; }
bool iso_find(const char*, iso_entry*) { return false; }
void sha1_init(sha1_ctx*) {}
void sha1_update(sha1_ctx*, const void*, size_t) {}
void sha1_final(sha1_ctx*, char out[41]) { out[0] = 0; }
void disc_id(char out[41]) { out[0] = 0; }
FILE* u8fopen(const char* path, const char* mode) { return fopen(path, mode); }
bool u8rename(const char* from, const char* to) { return rename(from, to) == 0; }
int u8remove(const char* path) { return remove(path); }
