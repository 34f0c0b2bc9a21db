/* The miniaudio build switches: only its decoders, no device, engine or threads. The
   library build (scripts/deps.d/drmp3) and every file that includes miniaudio.h use this
   one list, so the decoder records have the same layout on both sides. */
#define MA_NO_DEVICE_IO
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_GENERATION
#define MA_NO_THREADING
#define MA_NO_WAV
#define MA_NO_FLAC
/* The MP3 decoder's plain C path on every host: its SSE and NEON paths round and
   accumulate differently, and an MP3 track must sound the same on x86-64 and 64-bit Arm. */
#define MA_DR_MP3_NO_SIMD
