#include "cov.h"

#include <cstdio>

void cov_enable() { fprintf(stderr, "cov: coverage recording is not available in this build\n"); }

bool cov_save(const char*) { return false; }
