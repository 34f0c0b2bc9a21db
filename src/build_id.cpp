/*
 * Takes the id from the ORVANE_BUILD_ID macro at compile time.
 */
#include "build_id.h"

#ifndef ORVANE_BUILD_ID
#define ORVANE_BUILD_ID ""
#endif

const char build_id[41] = ORVANE_BUILD_ID;
