// Save states: the whole machine as one byte stream in a file. Not built yet: both file
// operations report failure.
#pragma once
#include <cstddef>
#include <cstdint>

// One direction of a save-state stream; zero-initialise it before use.
struct ser_ctx {
    uint8_t* data;  // the buffer (grown by the writer, owned by the user)
    size_t pos;     // next byte to write or read
    size_t cap;     // buffer size; for reading, the bytes available
    uint8_t reading;  // 1 = read into the machine, 0 = write from it
    uint8_t error;    // a read ran past cap, or a header or length was refused
};

// Writes n bytes from p, or reads n bytes into p (zeros, and error set, past the end).
void ser_bytes(ser_ctx* ctx, void* p, size_t n);

bool app_save_state(const char* path);
bool app_load_state(const char* path);
