#include "movie.h"

bool movie_available() { return false; }
const char* movie_error() { return "not built yet"; }
bool movie_is_open() { return false; }
bool movie_open(const char*) { return false; }
void movie_close() {}
void movie_seek(double) {}
double movie_time() { return 0; }
void movie_gain(double) {}
int movie_advance(int16_t*, int, double) { return 0; }
const movie_pic* movie_frame() { return nullptr; }
bool movie_grab(const char*, uint32_t*, int, int, double) { return false; }
