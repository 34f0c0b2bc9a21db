// The embedded fonts as files: which characters each one holds, what it calls itself,
// and the copyright and licence records and texts the SIL Open Font License asks to
// travel with every copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stb_truetype.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "ui_fonts.h"

namespace {

std::vector<int> latin_code_points() {
    std::vector<int> cps;
    for (int c = 0x20; c <= 0x7E; ++c) cps.push_back(c);
    for (int c = 0xA0; c <= 0xFF; ++c) cps.push_back(c);
    for (int c : {0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x2022, 0x2026}) cps.push_back(c);
    for (int c = 0x2190; c <= 0x2193; ++c) cps.push_back(c);   // the key band's arrows
    return cps;
}

std::vector<int> kana_code_points() {
    std::vector<int> cps = {0x3000, 0x3001, 0x3002};
    for (int c = 0x30A0; c <= 0x30FE; ++c) cps.push_back(c);
    for (int c = 0xFF01; c <= 0xFF0A; ++c) cps.push_back(c);
    for (int c = 0xFF0C; c <= 0xFF0F; ++c) cps.push_back(c);
    return cps;
}

uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }

// The start of a table in a TrueType file, or null.
const unsigned char* table(const unsigned char* file, const char* tag) {
    const int n = be16(file + 4);
    for (int i = 0; i < n; ++i) {
        const unsigned char* rec = file + 12 + 16 * i;
        if (std::string(reinterpret_cast<const char*>(rec), 4) == tag) return file + be32(rec + 8);
    }
    return nullptr;
}

// A Windows English name record as plain text (its UTF-16 narrowed; the names are ASCII).
std::string name_of(const stbtt_fontinfo& font, int name_id) {
    int len = 0;
    const char* s = stbtt_GetFontNameString(&font, &len, STBTT_PLATFORM_ID_MICROSOFT, STBTT_MS_EID_UNICODE_BMP,
                                            STBTT_MS_LANG_ENGLISH, name_id);
    std::string out;
    for (int i = 0; s && i + 1 < len; i += 2) out += char(s[i + 1]);
    return out;
}

struct FontFacts {
    const char* full_name;
    int weight_class, width_class;
    const char* copyright;
};

constexpr FontFacts kFacts[vg_font_count] = {
    {"Archivo Expanded Black", 900, 7, "Copyright 2020 The Archivo Project Authors"},
    {"Archivo ExtraCondensed Black", 900, 2, "Copyright 2020 The Archivo Project Authors"},
    {"Archivo Bold", 700, 5, "Copyright 2020 The Archivo Project Authors"},
    {"Archivo Medium", 500, 5, "Copyright 2020 The Archivo Project Authors"},
    {"Dela Gothic One Regular", 400, 5, "Copyright 2020 The Dela Gothic Project Authors"},
};

stbtt_fontinfo open_font(int i) {
    stbtt_fontinfo font{};
    EXPECT_GT(vg_font_size[i], 0) << i;
    EXPECT_TRUE(stbtt_InitFont(&font, vg_font_data[i], 0)) << i;
    return font;
}

}  // namespace

TEST(Fonts, EachHoldsEveryCodePointOfItsSet) {
    const std::vector<int> latin = latin_code_points(), kana = kana_code_points();
    ASSERT_EQ(latin.size(), 204u);
    ASSERT_EQ(kana.size(), 112u);
    for (int i = 0; i < vg_font_count; ++i) {
        const stbtt_fontinfo font = open_font(i);
        for (int cp : i < 4 ? latin : kana)
            EXPECT_NE(stbtt_FindGlyphIndex(&font, cp), 0) << "font " << i << " lacks U+" << std::hex << cp;
    }
}

TEST(Fonts, NamesSayWhatEachCutIs) {
    for (int i = 0; i < vg_font_count; ++i) {
        const stbtt_fontinfo font = open_font(i);
        EXPECT_EQ(name_of(font, 4), kFacts[i].full_name) << i;
        const unsigned char* os2 = table(vg_font_data[i], "OS/2");
        ASSERT_NE(os2, nullptr) << i;
        EXPECT_EQ(be16(os2 + 4), kFacts[i].weight_class) << i;
        EXPECT_EQ(be16(os2 + 6), kFacts[i].width_class) << i;
    }
}

TEST(Fonts, CopyrightAndLicenceTravelWithTheFontsAndTheProgram) {
    for (int i = 0; i < vg_font_count; ++i) {
        const stbtt_fontinfo font = open_font(i);
        EXPECT_EQ(name_of(font, 0).rfind(kFacts[i].copyright, 0), 0u) << i << ": " << name_of(font, 0);
        EXPECT_NE(name_of(font, 13).find("SIL Open Font License, Version 1.1"), std::string::npos) << i;
        EXPECT_NE(name_of(font, 14).find("scripts.sil.org/OFL"), std::string::npos) << i;
    }
    // One licence text per family, each with that family's copyright line first.
    const char* const copyright[ui_fonts_licence_count] = {kFacts[0].copyright, kFacts[4].copyright};
    for (int i = 0; i < ui_fonts_licence_count; ++i) {
        const std::string text(reinterpret_cast<const char*>(ui_fonts_licence_text[i]), size_t(ui_fonts_licence_size[i]));
        EXPECT_EQ(text.rfind(copyright[i], 0), 0u) << ui_fonts_licence_name[i];
        EXPECT_NE(text.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos) << ui_fonts_licence_name[i];
        EXPECT_NE(text.find("TERMINATION"), std::string::npos) << ui_fonts_licence_name[i];   // the whole text
    }

    // Written into a folder: made when missing, a changed file put right, the rest kept.
    const std::string dir = testutil::scratch_dir() + "/licences";
    ASSERT_TRUE(ui_fonts_write_licences(dir.c_str()));
    testutil::write_text(dir + "/" + ui_fonts_licence_name[1], "edited");
    ASSERT_TRUE(ui_fonts_write_licences(dir.c_str()));
    for (int i = 0; i < ui_fonts_licence_count; ++i) {
        const std::vector<uint8_t> file = testutil::read_file(dir + "/" + ui_fonts_licence_name[i]);
        EXPECT_EQ(file, std::vector<uint8_t>(ui_fonts_licence_text[i], ui_fonts_licence_text[i] + ui_fonts_licence_size[i]));
    }
    EXPECT_FALSE(ui_fonts_write_licences((dir + "/" + ui_fonts_licence_name[0] + "/x").c_str()));   // not a folder
    // A FIFO in a licence's place is neither waited on nor replaced.
    const std::string fifo = dir + "/" + ui_fonts_licence_name[0];
    ASSERT_EQ(remove(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ui_fonts_write_licences(dir.c_str()));
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
