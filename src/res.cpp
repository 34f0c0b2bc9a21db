/*
 * Renders one scalable drawing into two cached forms, raw RGBA bytes and a PNG file image. Each
 * public function checks its own static cache, and on a miss draws into a temporary pixel buffer,
 * then reorders the words into bytes. The PNG path goes on to compress those bytes and wrap them
 * in chunks. Callers get pointers into the caches, so they must not free them.
 */
#include "res.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "vg.h"

namespace {

constexpr argb_pixel kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kRed = 0xFFE4202A;
constexpr argb_pixel kYellow = 0xFFFFDD00, kBlue = 0xFF0B4FCF, kGrey = 0xFFD8D8D8;

// The artwork in a 256-unit square: a slanted black badge with a red shadow on a
// yellow sun, and a white disc with its hole and a red arc, like the tool windows' logo.
void draw_icon(argb_pixel* pixels, int side) {
    vg_target(pixels, side, side);
    vg_clear(0x00000000);
    vg_reset();
    const float s = float(side) / 256.0f;
    // At side 64 the scale is 0.25, so the sun's radius of 120 units becomes 30 pixels.
    vg_scale(s, s);

    vg_begin();
    vg_circle(128, 128, 120);
    vg_fill(kYellow);

    vg_push();
    // Moving the origin to the centre and back makes the badge turn about 128,128 instead of the
    // corner.
    vg_translate(128, 128);
    vg_rotate(-8);
    vg_translate(-128, -128);
    const float badge[8] = {44, 40, 236, 40, 212, 216, 20, 216};
    float shadow[8];
    // The shadow is filled first, so the badge covers all but the 10-unit offset.
    for (int i = 0; i < 8; ++i) shadow[i] = badge[i] + 10.0f;
    vg_begin();
    vg_poly(shadow, 4);
    vg_fill(kRed);
    vg_begin();
    vg_poly(badge, 4);
    vg_fill(kBlack);
    vg_pop();

    vg_begin();
    vg_circle(128, 128, 70);
    vg_fill(kWhite);
    vg_begin();
    vg_ring(128, 128, 58, 10);
    vg_fill(kGrey);
    vg_begin();
    vg_circle(128, 128, 26);
    vg_fill(kBlue);
    vg_begin();
    vg_circle(128, 128, 12);
    vg_fill(kBlack);

    // A red speed stroke across the disc's lower right.
    const float arc[8] = {150, 178, 214, 150, 220, 164, 156, 192};
    vg_begin();
    vg_poly(arc, 4);
    vg_fill(kRed);
}

// Straight-alpha 0xAARRGGBB words to bytes R, G, B, A.
void to_rgba(const argb_pixel* px, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        out[4 * i] = uint8_t(px[i] >> 16);
        out[4 * i + 1] = uint8_t(px[i] >> 8);
        out[4 * i + 2] = uint8_t(px[i]);
        out[4 * i + 3] = uint8_t(px[i] >> 24);
    }
}

void put_be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(uint8_t(x >> shift));
}

void put_chunk(std::vector<uint8_t>& png, const char type[4], const uint8_t* data, size_t len) {
    put_be32(png, uint32_t(len));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data, data + len);
    // The checksum covers type and data but not the length, hence start is taken after the length
    // is written.
    uLong crc = crc32(0, png.data() + start, uInt(len + 4));
    put_be32(png, uint32_t(crc));
}

// A PNG of side x side RGBA pixels: every row with filter 0, one IDAT.
std::vector<uint8_t> encode_png(const uint8_t* rgba, int side) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(side) * (size_t(side) * 4 + 1));
    for (int y = 0; y < side; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba + size_t(y) * side * 4, rgba + size_t(y + 1) * side * 4);
    }
    // compressBound gives the worst-case size; compress2 then replaces zlen with the real one, to
    // which the buffer is cut.
    uLongf zlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
    z.resize(zlen);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {};
    // Width and height are both side, big-endian: 256 gives 0, 0, 1, 0. The last three header
    // bytes stay zero, the standard compression and filter methods without interlacing.
    for (int i = 0; i < 4; ++i) ihdr[i] = ihdr[4 + i] = uint8_t(uint32_t(side) >> (24 - 8 * i));
    ihdr[8] = 8;   // bits per sample
    ihdr[9] = 6;   // RGBA
    put_chunk(png, "IHDR", ihdr, sizeof ihdr);
    put_chunk(png, "IDAT", z.data(), z.size());
    put_chunk(png, "IEND", nullptr, 0);
    return png;
}

uint8_t small_rgba[icon_size * icon_size * 4];
bool small_made;
std::vector<uint8_t> png_file;

}  // namespace

const uint8_t* icon_rgba() {
    if (!small_made) {
        std::vector<argb_pixel> px(size_t(icon_size) * icon_size);
        draw_icon(px.data(), icon_size);
        to_rgba(px.data(), icon_size * icon_size, small_rgba);
        small_made = true;
    }
    return small_rgba;
}

const uint8_t* icon_png(size_t* length) {
    // An empty vector means not made yet, so a failed encoding yields length 0 and is tried again
    // on the next call.
    if (png_file.empty()) {
        std::vector<argb_pixel> px(size_t(icon_png_side) * icon_png_side);
        draw_icon(px.data(), icon_png_side);
        std::vector<uint8_t> rgba(px.size() * 4);
        to_rgba(px.data(), int(px.size()), rgba.data());
        png_file = encode_png(rgba.data(), icon_png_side);
    }
    *length = png_file.size();
    return png_file.data();
}
