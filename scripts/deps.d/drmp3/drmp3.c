/* Compiles miniaudio's MP3 decoder (ma_dr_mp3_*) and none of its device, engine or other decoders. */
#include "../../../third_party/miniaudio_config.h"
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
