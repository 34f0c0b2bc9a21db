// The self-identifying filler of test discs made by mkdisc: every 4-byte group of a
// data sector's user data holds, big-endian, (LBA << 11) | byte offset, so a test can
// tell from any 2048 bytes which sector and which part of it was read.
#pragma once
#include <cstdint>

namespace disc_pattern {

constexpr uint32_t word(uint32_t lba, uint32_t offset) { return (lba << 11) | (offset & 0x7FC); }

inline uint8_t byte(uint32_t lba, uint32_t offset) {
    return uint8_t(word(lba, offset) >> (8 * (3 - (offset & 3))));
}

inline void fill(uint8_t* sector, uint32_t lba) {
    for (uint32_t o = 0; o < 2048; ++o) sector[o] = byte(lba, o);
}

// Generated CD-DA: sample frame n of a generated track (counted from the track's first
// frame) holds left = n mod 65536 as signed 16-bit, right = its bitwise complement.
inline int16_t audio_left(uint32_t frame) { return int16_t(uint16_t(frame)); }
inline int16_t audio_right(uint32_t frame) { return int16_t(uint16_t(~frame)); }

}  // namespace disc_pattern
