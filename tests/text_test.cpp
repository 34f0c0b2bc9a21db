// Text in the embedded fonts: advances, kerning, fallback between fonts, UTF-8 edge
// cases and word wrap.
#include <gtest/gtest.h>

#include <vector>

#include "vg.h"

namespace {

constexpr float kPx = 100;

float latin_scale() { return kPx / (878.0f + 210.0f); }

TEST(Text, AdvancesAndKerning) {
    EXPECT_EQ(vg_text_w(0, "", kPx), 0.0f);
    const float a = vg_text_w(0, "A", kPx), v = vg_text_w(0, "V", kPx);
    EXPECT_GT(a, 0);
    EXPECT_NEAR(vg_text_w(0, "AV", kPx), a + v - 70 * latin_scale(), 1e-3);
    EXPECT_FLOAT_EQ(vg_ascent(2, 20), 20.0f * 878 / 1088);
    EXPECT_FLOAT_EQ(vg_ascent(4, 20), 20.0f * 1160 / 1448);
}

TEST(Text, FallsBackBetweenFonts) {
    // Katakana asked of a Latin font comes from the Japanese font, and the other way round.
    EXPECT_GT(vg_text_w(4, "\xE3\x82\xA2", kPx), 0);   // U+30A2
    EXPECT_EQ(vg_text_w(2, "\xE3\x82\xA2", kPx), vg_text_w(4, "\xE3\x82\xA2", kPx));
    EXPECT_EQ(vg_text_w(4, "\xC3\xA9", kPx), vg_text_w(2, "\xC3\xA9", kPx));   // U+00E9
    // A character no font has, below U+3000: font 2's missing glyph with its advance.
    const float missing = vg_text_w(2, "\xD0\x96", kPx);   // U+0416
    EXPECT_GT(missing, 0);
    EXPECT_EQ(vg_text_w(0, "\xD0\x96", kPx), missing);
    // Not kerned across the font change: A then the fallback glyph then V.
    EXPECT_NEAR(vg_text_w(0, "A\xD0\x96V", kPx), vg_text_w(0, "A", kPx) + missing + vg_text_w(0, "V", kPx), 1e-3);
}

TEST(Text, DecodesUtf8WithoutReadingPastTheEnd) {
    // Each reading is a character the font has, so a wrong decoding shows in the width.
    const float missing = vg_text_w(2, "\xD0\x96", kPx);   // U+0416, not in the font
    const struct {
        const char* bytes;
        const char* same_as;
    } cases[] = {
        {"\xC3", "\xC3\x83"},   // a lead byte cut by the terminator stands for itself: U+00C3
        {"\xA9", "\xC2\xA9"},   // a stray continuation byte: U+00A9
        {"\xE3\xA9", "\xC3\xA9"},   // cut three-byte sequence: two bytes, (0xE3 & 0x1F) << 6 | 0x29 = U+00E9
    };
    for (const auto& c : cases) {
        EXPECT_NE(vg_text_w(2, c.same_as, kPx), missing) << c.same_as;
        EXPECT_EQ(vg_text_w(2, c.bytes, kPx), vg_text_w(2, c.same_as, kPx)) << c.same_as;
    }
}

TEST(Text, WrapsWordByWord) {
    std::vector<argb_pixel> px(64 * 64);
    vg_target(px.data(), 64, 64);
    vg_reset();
    const float two = vg_text_w(2, "aa aa", 10);
    vg_begin();
    EXPECT_EQ(vg_text_wrap(2, "aa aa aa", 10, 0, 10, two, 12), 24.0f);   // "aa aa", then "aa"
    EXPECT_EQ(vg_text_wrap(2, "aa aa aa", 10, 0, 10, two - 0.01f, 12), 36.0f);
    EXPECT_EQ(vg_text_wrap(2, "enormousword", 10, 0, 10, 1, 12), 12.0f);   // a lone wide word stands alone
    EXPECT_EQ(vg_text_wrap(2, "", 10, 0, 10, 100, 12), 0.0f);
    std::string long_word(700, 'x');   // cut into 511-byte pieces
    EXPECT_EQ(vg_text_wrap(2, long_word.c_str(), 1, 0, 10, 1e9f, 12), 24.0f);
    vg_begin();
}

TEST(Text, DrawsGlyphOutlines) {
    std::vector<argb_pixel> px(40 * 40, 0xFFFFFFFF);
    vg_target(px.data(), 40, 40);
    vg_reset();
    vg_begin();
    float w = vg_text(0, "I", 40, 10, 32);
    vg_fill(0xFF000000);
    EXPECT_NEAR(w, vg_text_w(0, "I", 40), 1e-4);
    int dark = 0;
    for (argb_pixel p : px) dark += p == 0xFF000000;
    EXPECT_GT(dark, 100);   // a solid stem of roughly 8 x 29 pixels
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
}

}  // namespace
