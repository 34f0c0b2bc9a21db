// Block records of a build without translated code. The definitions are weak: a build
// that links a generated rc_tables file (tools/rctrans) takes its tables instead. Kept
// apart from the dispatcher so that no compiler folds these empty values into it.
#include "recomp.h"

[[gnu::weak]] extern const int32_t rc_nblocks = 0;
[[gnu::weak]] extern const rc_block_desc rc_blocks[1] = {};
