#include "state.h"

#include <cstdio>

bool app_save_state(const char* path) {
    fprintf(stderr, "state: save states are not available in this build (%s not written)\n", path);
    return false;
}

bool app_load_state(const char* path) {
    fprintf(stderr, "state: save states are not available in this build (%s not read)\n", path);
    return false;
}
