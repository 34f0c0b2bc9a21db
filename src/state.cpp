#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void ser_bytes(ser_ctx* ctx, void* p, size_t n) {
    if (ctx->reading) {
        if (n > ctx->cap - ctx->pos || ctx->pos > ctx->cap) {
            ctx->error = 1;
            if (n) std::memset(p, 0, n);
            return;
        }
        if (n) std::memcpy(p, ctx->data + ctx->pos, n);
        ctx->pos += n;
        return;
    }
    if (ctx->pos + n > ctx->cap) {
        size_t cap = ctx->cap ? ctx->cap : size_t(1) << 20;
        while (cap < ctx->pos + n) cap *= 2;
        if (cap > ctx->cap) {
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(ctx->data, cap));
            if (!grown) {  // nothing more can be written
                ctx->error = 1;
                return;
            }
            ctx->data = grown;
            ctx->cap = cap;
        }
    }
    if (n) std::memcpy(ctx->data + ctx->pos, p, n);
    ctx->pos += n;
}

bool app_save_state(const char* path) {
    fprintf(stderr, "state: save states are not available in this build (%s not written)\n", path);
    return false;
}

bool app_load_state(const char* path) {
    fprintf(stderr, "state: save states are not available in this build (%s not read)\n", path);
    return false;
}
