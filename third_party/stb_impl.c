/* The stb decoders we use, compiled here from Debian's libstb-dev headers so that
   they get the project's floating-point flags (Debian's libstb is built without them). */
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#include <stb_vorbis.h>
