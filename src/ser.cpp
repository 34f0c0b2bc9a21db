// Serializer primitive of save states.
#include "ser.h"

#include <cstdlib>
#include <cstring>

void ser_bytes(ser_ctx* ctx, void* p, size_t n) {
    if (ctx->reading) {
        // Testing pos first keeps cap - pos from wrapping around. A refused read leaves pos
        // unchanged.
        if (ctx->pos > ctx->cap || n > ctx->cap - ctx->pos) {
            ctx->error = 1;
            if (n) std::memset(p, 0, n);
            return;
        }
        if (n) std::memcpy(p, ctx->data + ctx->pos, n);
        ctx->pos += n;
        return;
    }
    if (n > ctx->cap - ctx->pos) {
        // Capacity starts at 1 MiB and doubles: a first write of 3 MiB gets 4 MiB.
        size_t cap = ctx->cap ? ctx->cap : size_t(1) << 20;
        while (cap - ctx->pos < n) cap *= 2;
        // On failure realloc keeps the old block, so data stays valid for its owner to free.
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(ctx->data, cap));
        if (!grown) {  // nothing more can be written; the caller sees the error
            ctx->error = 1;
            return;
        }
        ctx->data = grown;
        ctx->cap = cap;
    }
    if (n) std::memcpy(ctx->data + ctx->pos, p, n);
    ctx->pos += n;
}
