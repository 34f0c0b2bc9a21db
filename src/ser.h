// Serializer primitive of save states: one direction of a byte stream over a buffer. Every
// device lists its saved fields through ser_bytes in a fixed order, so the same call
// sequence writes a state or reads one back.
#pragma once
#include <cstddef>
#include <cstdint>

// One direction of a save-state stream; zero-initialise it before use.
struct ser_ctx {
    uint8_t* data;    // the buffer (grown by the writer, owned by the user)
    size_t pos;       // next byte to write or read
    size_t cap;       // buffer size; for reading, the bytes available
    uint8_t reading;  // 1 = read into the machine, 0 = write from it
    uint8_t error;    // a read ran past cap, or a header, length or value was refused
};

// Writes n bytes from p, or reads n bytes into p (zeros, and error set, past the end).
void ser_bytes(ser_ctx* ctx, void* p, size_t n);

// For the readers' range checks: a false ok refuses the state. Returns ok.
inline bool ser_check(ser_ctx* ctx, bool ok) {
    if (!ok) ctx->error = 1;
    return ok;
}
