/*
 * Paints the menu page, the message overlay and the caption through the vector renderer, whose
 * target, transform and path are shared state. art_begin records the picture and works out the
 * page mapping, and art_background then clears and fills it, so both come before the other page
 * pieces. Those pieces draw in page units and mostly call page() first, because the band, the
 * overlays and earlier pieces may have left another target or transform. Shadows and panels are
 * painted before what lies on them, so the order of the calls is the stacking order.
 */
#include "ui_art.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr argb_pixel kRed = 0xFFE4202A, kBlue = 0xFF0B4FCF, kYellow = 0xFFFFDD00, kGreen = 0xFF00965A;
constexpr argb_pixel kGrey = 0xFF9A9A9A, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
constexpr float kPi = 3.1415927f;

// The product name on the title block, split over its two lines, and the name tags.
constexpr const char* kTitleTop = "ORV";
constexpr const char* kTitleBottom = "ANE";
constexpr const char* kKatakanaTag = "\xE3\x82\xAA\xE3\x83\xAB\xE3\x83\xB4\xE3\x82\xA7\xE3\x82\xA4\xE3\x83\xB3";   // オルヴェイン
constexpr const char* kBadgeTag = "ORVANE";

// Page scale and the page origin in device pixels. A 1280 x 720 target gives S = min(1, 0.9) =
// 0.9, OX = (1280 - 1152) / 2 = 64 and OY = 0.
float S = 1, OX = 0, OY = 0;
int W = 0, H = 0;
argb_pixel* target = nullptr;
// Device rectangle of the button in the last art_band, zero-sized when that band had none.
art_rect band_btn{0, 0, 0, 0};

// The page transform: translate to the page origin, then scale.
void page() {
    // The target is set again as well as the transform, since overlay() points the renderer at a
    // different picture.
    vg_target(target, W, H);
    vg_reset();
    vg_translate(OX, OY);
    vg_scale(S, S);
    vg_begin();
}

void fill_rect(argb_pixel colour, float x, float y, float w, float h) {
    vg_begin();
    vg_rect(x, y, w, h);
    vg_fill(colour);
}

void fill_quad(argb_pixel colour, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float q[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    vg_begin();
    vg_poly(q, 4);
    vg_fill(colour);
}

void disc(argb_pixel colour, float x, float y, float r) {
    vg_begin();
    vg_circle(x, y, r);
    vg_fill(colour);
}

void ring(argb_pixel colour, float x, float y, float r, float thickness) {
    vg_begin();
    vg_ring(x, y, r, thickness);
    vg_fill(colour);
}

void draw_text(int font, argb_pixel colour, const char* s, float size, float x, float y) {
    vg_begin();
    vg_text(font, s, size, x, y);
    vg_fill(colour);
}

// A black border of the given thickness inside the rectangle, as one path.
void frame(float x, float y, float w, float h, float t) {
    vg_begin();
    vg_rect(x, y, w, t);
    vg_rect(x, y + h - t, w, t);
    vg_rect(x, y, t, h);
    vg_rect(x + w - t, y, t, h);
    vg_fill(kBlack);
}

// r is the distance from centre to corner and turn is in degrees: 0 points up, 90 right, -90 left.
// A stroke of 0 fills the triangle, a larger one draws its outline.
void triangle(argb_pixel colour, float x, float y, float r, float turn, float stroke) {
    float pts[6];
    for (int i = 0; i < 3; ++i) {
        float a = (turn - 90 + 120 * float(i)) * kPi / 180;
        pts[2 * i] = x + r * std::cos(a);
        pts[2 * i + 1] = y + r * std::sin(a);
    }
    vg_begin();
    if (stroke > 0) vg_stroke(pts, 3, 1, stroke);
    else vg_poly(pts, 3);
    vg_fill(colour);
}

void squiggle(argb_pixel colour, float x, float y, float length, float amplitude, float waves, float turn,
              float stroke) {
    // 96 equal steps need 97 points. The curve starts at the local origin, so turn swings it about
    // (x, y); 2.5 waves over a length of 150 make each wave 60 units long.
    float pts[97 * 2];
    for (int i = 0; i <= 96; ++i) {
        pts[2 * i] = float(i) / 96 * length;
        pts[2 * i + 1] = std::sin(float(i) / 96 * waves * 2 * kPi) * amplitude;
    }
    vg_push();
    vg_translate(x, y);
    vg_rotate(turn);
    vg_begin();
    vg_stroke(pts, 97, 0, stroke);
    vg_fill(colour);
    vg_pop();
}

void zigzag(argb_pixel colour, float x, float y, float length, float step, float height, float turn) {
    // Corners lie one step apart and the count is capped at the buffer's 64. A length of 108 with
    // step 12 gives 10 corners; 230 with step 11 gives 21, ending at 220 because a partial step is
    // dropped.
    const int n = std::min(64, int(length / step) + 1);
    float pts[64 * 2];
    for (int i = 0; i < n; ++i) {
        pts[2 * i] = float(i) * step;
        pts[2 * i + 1] = (i & 1) ? height : 0;
    }
    vg_push();
    vg_translate(x, y);
    vg_rotate(turn);
    vg_begin();
    vg_stroke(pts, n, 0, 4);
    vg_fill(colour);
    vg_pop();
}

// A letter-spaced run centred on cx: each letter alone (no kerning), all filled together.
void spaced(int font, argb_pixel colour, const char* s, float size, float gap, float cx, float baseline) {
    // Room for one UTF-8 character of up to four bytes and its terminator.
    char letter[5];
    float total = 0;
    int letters = 0;
    // Copies one whole character and moves p past it: the lead byte, then the continuation bytes
    // (10xxxxxx) that follow. The terminator is not a continuation byte, so a cut-off character
    // cannot carry p beyond the string.
    auto next = [&](const char*& p) {
        int n = 1;
        while (p[n] && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80 && n < 4) ++n;
        std::copy(p, p + n, letter);
        letter[n] = 0;
        p += n;
    };
    for (const char* p = s; *p;) {
        next(p);
        total += vg_text_w(font, letter, size);
        ++letters;
    }
    // Gaps stand between letters only, so the last letter adds none and the run stays centred on
    // cx.
    if (letters > 1) total += gap * float(letters - 1);
    float pen = cx - total / 2;
    vg_begin();
    for (const char* p = s; *p;) {
        next(p);
        pen += vg_text(font, letter, size, pen, baseline) + gap;
    }
    vg_fill(colour);
}

void centred(int font, argb_pixel colour, const char* s, float size, float cx, float baseline) {
    draw_text(font, colour, s, size, cx - vg_text_w(font, s, size) / 2, baseline);
}

// A turned black tag with white text at its origin; the quad's second and third corners
// lie beyond the text's width w (their x offsets are added to w).
void name_tag(float x, float y, float turn, int font, float size, const char* s, const float (&q)[8]) {
    vg_push();
    vg_translate(x, y);
    vg_rotate(turn);
    const float w = vg_text_w(font, s, size);
    // The width is measured first so that the tag fits its text: with right-hand offsets 6 and 12,
    // a text 100 wide gets corners at 106 and 112.
    fill_quad(kBlack, q[0], q[1], w + q[2], q[3], w + q[4], q[5], q[6], q[7]);
    draw_text(font, kWhite, s, size, 0, 0);
    vg_pop();
}

void title_block() {
    vg_push();
    // Moving to (318, 150), turning and moving back rotates the block about that point, so the
    // coordinates below stay plain page positions.
    vg_translate(318, 150);
    vg_rotate(-6);
    vg_translate(-318, -150);
    // The same shape as the black block, 12 to the right and 10 down; drawn first, it shows only
    // as a shadow.
    fill_quad(kRed, 52, 62, 572, 62, 586, 230, 66, 230);
    fill_quad(kBlack, 40, 52, 560, 52, 574, 220, 54, 220);
    draw_text(0, kWhite, kTitleTop, 104, 86, 150);
    spaced(0, kWhite, kTitleBottom, 34, 14, 420, 203);
    vg_pop();

    name_tag(360, 252, -11, 4, 27, kKatakanaTag, {-18, -30, 6, -30, 12, 10, -12, 10});
}

void yellow_badge() {
    vg_push();
    vg_translate(1062, 76);
    vg_rotate(4);
    fill_rect(kBlack, -142, -41, 300, 98);
    vg_begin();
    // The strip starts at 47, two units above the yellow panel's lower edge at 49, and the panel
    // painted later covers that overlap.
    vg_rect(-132, 47, 264, 30);
    // 20 teeth of 13.2 fill the strip's 264 units. They start at 76.5, half a unit inside the
    // strip, so no seam shows between them.
    for (int j = 0; j < 20; ++j) {
        const float x = -132 + 13.2f * float(j);
        const float tooth[6] = {x, 76.5f, x + 6.6f, 86, -132 + 13.2f * float(j + 1), 76.5f};
        vg_poly(tooth, 3);
    }
    vg_fill(kBlack);
    spaced(1, kWhite, "IN THE WORLD", 17, 7, 0, 70);
    fill_rect(kYellow, -150, -49, 300, 98);
    frame(-150, -49, 300, 98, 4);
    centred(1, kBlack, "THE MOST FAMOUS", 36, 0, -7);
    spaced(1, kBlack, "PROGRAMMER", 40, 5, 0, 35);
    vg_pop();

    name_tag(900, 40, -8, 1, 20, kBadgeTag, {-5, -24, 17, -24, 12, 8, -10, 8});
}

void bottom_band() {
    // Works in device pixels, because the band must reach both window edges even when the page has
    // side margins. It leaves this transform active.
    vg_reset();
    const float y = OY + 738 * S;
    vg_begin();
    vg_rect(0, y, float(W), float(H) + 1 - y);
    const float tooth = 22 * S;
    // Runs on until the right edge is covered. At scale 1 and width 1280 the tooth from 1276 to
    // 1298 crosses the edge, and one more follows it.
    for (int k = 0; tooth * float(k) < float(W) + tooth; ++k) {
        const float x = tooth * float(k);
        const float t[6] = {x, y + 0.5f, x + 11 * S, y - 11 * S, tooth * float(k + 1), y + 0.5f};
        vg_poly(t, 3);
    }
    vg_fill(kBlack);
}

// An overlay target with its own scale, for the message box and the caption.
void overlay(argb_pixel* pixels, int width, int height, float k) {
    // Leaves target, W, H and the page mapping alone, so the next page() returns to the menu
    // picture.
    vg_target(pixels, width, height);
    vg_reset();
    vg_scale(k, k);
}

}  // namespace

void art_begin(argb_pixel* pixels, int width, int height) {
    target = pixels;
    W = width;
    H = height;
    // The smaller ratio keeps the whole page visible, and the spare space is split evenly. Both
    // sizes must be above 0: S is a divisor in art_page_pos and the tooth step in bottom_band. The
    // pixels are not copied, so they must outlive the page drawing.
    S = std::min(float(W) / 1280, float(H) / 800);
    OX = (float(W) - 1280 * S) / 2;
    OY = (float(H) - 800 * S) / 2;
    page();
}

// Position and size are rounded separately. In a 1280 x 720 target the monitor screen becomes x
// 649, y 164, 504 x 378.
art_rect art_dev(float x, float y, float w, float h) {
    return {int(std::lround(S * x + OX)), int(std::lround(S * y + OY)), int(std::lround(S * w)),
            int(std::lround(S * h))};
}

// The inverse of the page transform, without rounding or clamping: points in the margins come out
// below 0 or beyond the page size.
void art_page_pos(int x, int y, float* px, float* py) {
    *px = (float(x) - OX) / S;
    *py = (float(y) - OY) / S;
}

void art_background(int /*kind: both menus share one picture*/) {
    vg_target(target, W, H);
    // Clears the whole target, margins included, and so wipes any piece drawn earlier.
    vg_clear(kWhite);
    page();
    disc(kYellow, 236, 112, 196);
    ring(kBlack, 236, 112, 196, 3);
    disc(kRed, 1188, 58, 74);
    squiggle(kRed, 640, 44, 150, 9, 2.5f, 8, 5);
    squiggle(kBlack, 636, 40, 150, 9, 2.5f, 8, 5);
    triangle(kBlue, 716, 126, 22, 14, 4);
    triangle(kBlack, 712, 122, 22, 14, 4);
    vg_begin();
    for (int i = 0; i < 4; ++i) vg_rect(780 + 17 * float(i), 112, 11, 11);
    vg_fill(kBlack);
    zigzag(kGreen, 800, 150, 108, 12, 12, -4);
    zigzag(kBlack, 796, 146, 108, 12, 12, -4);
    disc(kBlue, 591, 273, 20);
    disc(kWhite, 586, 268, 20);
    ring(kBlack, 586, 268, 20, 3.2f);
    // From the disc's centre to the knob: 30 units long, rising at about 38 degrees.
    const float stick[4] = {586, 268, 609.64f, 249.53f};
    vg_begin();
    vg_stroke(stick, 2, 0, 4.4f);
    vg_fill(kBlack);
    disc(kBlack, 609.64f, 249.53f, 6);
    ring(kBlack, 30, 330, 15, 4);
    ring(kRed, 34, 334, 15, 4);
    triangle(kRed, 32, 470, 15, -20, 0);
    squiggle(kBlue, 22, 560, 120, 7, 2, 90, 4);
    squiggle(kBlack, 18, 556, 120, 7, 2, 90, 4);
    zigzag(kBlack, 1246, 250, 230, 11, 13, 90);
    fill_rect(kYellow, 1244, 520, 12, 12);
    fill_rect(kBlack, 1244, 540, 12, 12);
    fill_rect(kRed, 1244, 560, 12, 12);
    title_block();
    yellow_badge();
    bottom_band();
    // Restores page units after bottom_band; art_select, for one, does not set them itself.
    page();
}

art_rect art_monitor_screen() { return art_dev(650, 182, 560, 420); }

// The black panel extends 6 units beyond the screen on every side. The returned rectangle is that
// inner screen, still black, for the caller to fill.
art_rect art_monitor() {
    page();
    fill_rect(kRed, 660, 192, 572, 432);
    fill_rect(kBlack, 644, 176, 572, 432);
    return art_monitor_screen();
}

// The picture area is a third of the monitor screen each way (560 / 3 by 420 / 3), set 4 units
// inside the frame: 2 of black border and 2 of white.
art_rect art_inset() {
    page();
    fill_rect(kWhite, 1007.3333f, 446, 194.66667f, 148);
    frame(1007.3333f, 446, 194.66667f, 148, 2);
    return art_dev(1011.3333f, 450, 186.66667f, 140);
}

art_rect art_inset_frame() { return art_dev(1007.3333f, 446, 194.66667f, 148); }

// Its white fill also erases the previous text, so the box has to be drawn before new text goes
// in.
void art_help_box() {
    page();
    fill_rect(kBlue, 658, 636, 560, 86);
    fill_rect(kWhite, 650, 628, 560, 86);
    frame(650, 628, 560, 86, 3);
}

void art_help_text(const char* text) {
    page();
    vg_begin();
    vg_text_wrap(3, text, 18, 668, 660, 524, 24);
    vg_fill(kBlack);
}

void art_help(const char* text) {
    art_help_box();
    art_help_text(text);
}

// Draws under the current transform. The top edge leans right by 0.28 of the height, 8.4 units for
// a row of 30, and the black bar stops 2 units short of the row's end.
void art_select(float x, float y, float w, float h) {
    const float skew = 0.28f * h;
    fill_quad(kRed, x + 6 + skew, y + 4, x + w + 6 + skew, y + 4, x + w + 6, y + h + 2, x + 6, y + h + 2);
    fill_quad(kBlack, x + skew, y, x + w + skew, y, x + w, y + h - 2, x, y + h - 2);
}

int art_highlighted_row(float bar) {
    const int nearest = int(std::lround(bar));
    // Lit only within a quarter row of a whole position: 2.2 gives 2, 2.8 gives 3, and 2.25 gives
    // -1.
    return std::fabs(bar - float(nearest)) < 0.25f ? nearest : -1;
}

void art_list(const ui_row* rows, int count, int marker, float top, float row_h, float bar) {
    page();
    // The bar goes under the text, and bar may be fractional while it slides between rows.
    art_select(60, top + row_h * bar, 540, row_h);
    // Text shrinks with the row but stops growing at 19: a row of 24 gives 15.84, a row of 30
    // reaches the cap.
    const float a = std::min(19.0f, 0.66f * row_h);
    const float o = row_h / 2 + 0.36f * a;
    const int lit = art_highlighted_row(bar);
    for (int i = 0; i < count; ++i) {
        const ui_row& r = rows[i];
        const float u = top + float(i) * row_h, v = u + row_h / 2 - 1;
        const bool highlighted = i == lit;
        // Disabled wins over highlighted, so a disabled row stays grey even on the bar.
        const argb_pixel colour = !r.enabled ? kGrey : highlighted ? kWhite : kBlack;
        if (!highlighted && i == marker) triangle(kRed, 68, v, 5, 90, 0);
        draw_text(2, colour, r.label ? r.label : "", a, 84, u + o);
        // A slider row ignores its value text and gets no arrows.
        if (r.total > 0) {
            const float q = 0.55f * a, sq_top = u + (row_h - 2 - q) / 2, pitch = 1.45f * q;
            // Centres the squares on 490, like the value texts; the last square has no gap after
            // it. Ten squares at text size 19 are about 146.8 wide and start near 416.6.
            const float x0 = 400 + (180 - (float(r.total) * pitch - 0.45f * q)) / 2;
            for (int k = 0; k < r.total; ++k) {
                const float x = x0 + float(k) * pitch;
                vg_begin();
                vg_rect(x, sq_top, q, q);
                if (k >= r.filled) {   // an outline: the inner square wound the other way
                    const float t = 0.18f * q;
                    const float inner[8] = {x + t, sq_top + t, x + t, sq_top + q - t, x + q - t, sq_top + q - t,
                                            x + q - t, sq_top + t};
                    vg_move(inner[0], inner[1]);
                    for (int p = 1; p < 4; ++p) vg_line(inner[2 * p], inner[2 * p + 1]);
                }
                vg_fill(colour);
            }
        } else if (r.value) {
            centred(2, colour, r.value, a, 490, u + o);
            if (highlighted && r.arrows && r.enabled) {
                triangle(kYellow, 406, v, 0.3f * a, -90, 0);
                triangle(kYellow, 574, v, 0.3f * a, 90, 0);
            }
        }
    }
}

void art_columns(const char* a, const char* b, const char* c, float y, float x2, float x3) {
    page();
    draw_text(1, kBlack, a, 22, 84, y);
    draw_text(1, kBlack, b, 22, x2, y);
    draw_text(1, kBlack, c, 22, x3, y);
}

void art_cell(const char* text, uint8_t selected, uint8_t capturing, float x, float y, float w, float h) {
    page();
    // A selected cell and a capturing cell look the same. The box starts 8 units left of the text,
    // so w includes that margin.
    if (selected || capturing) {
        fill_rect(kYellow, x - 8, y + 2, w, h - 4);
        frame(x - 8, y + 2, w, h - 4, 2);
    }
    const float s = std::min(18.0f, 0.6f * h);
    draw_text(2, kBlack, text, s, x, y + h / 2 + 0.36f * s);
}

void art_text(int font, argb_pixel colour, const char* text, float size, float x, float y) {
    page();
    draw_text(font, colour, text, size, x, y);
}

void art_note(art_rect /*screen*/, const char* text) {
    page();
    // 930 is the middle of the monitor screen, 650 + 560 / 2; the position is fixed in page units
    // and the rectangle passed in is not used.
    centred(2, kWhite, text, 22, 930, 400);
}

void art_band(const char* const* keys, const char* const* words, int count, const char* status, uint8_t button) {
    page();
    // Cleared before anything else, so that a band without a button leaves no old rectangle behind
    // to be hit.
    band_btn = {0, 0, 0, 0};
    float x = 40;
    for (int i = 0; i < count; ++i) {
        draw_text(1, kYellow, keys[i], 21, x, 778);
        x += vg_text_w(1, keys[i], 21) + 8;
        draw_text(2, kWhite, words[i], 16, x, 778);
        x += vg_text_w(2, words[i], 16) + 28;
    }
    if (!status) return;
    if (!button) {
        draw_text(3, kWhite, status, 16, 1240 - vg_text_w(3, status, 16), 778);
        return;
    }
    // The button grows leftwards from 1240: a status 100 wide gives c = 1116 and text from 1128 to
    // 1228. The rectangle kept for hit tests is upright and ignores the slanted sides.
    const float b = vg_text_w(2, status, 16), c = 1240 - b - 24;
    fill_quad(kYellow, c + 6, 756, c + b + 30, 756, c + b + 24, 786, c, 786);
    draw_text(2, kBlack, status, 16, c + 12, 778);
    band_btn = art_dev(c, 756, b + 24, 30);
}

art_rect art_band_button() { return band_btn; }

void art_paused() {
    page();
    vg_push();
    vg_translate(668, 142);
    vg_rotate(-4);
    const char* kana = "\xE3\x83\x9D\xE3\x83\xBC\xE3\x82\xBA";   // ポーズ
    // Both words are measured before the red tag is drawn to fit them. They use separate fonts, as
    // font 1 has no katakana.
    const float a = vg_text_w(1, "PAUSED", 26), k = vg_text_w(4, kana, 18);
    fill_quad(kRed, 0, 0, a + k + 40, 0, a + k + 34, 38, -6, 38);
    draw_text(1, kWhite, "PAUSED", 26, 10, 29);
    draw_text(4, kWhite, kana, 18, a + 22, 27);
    vg_pop();
}

void art_osd(argb_pixel* pixels, int width, int height, const char* message, const char* counter, float scale) {
    overlay(pixels, width, height, scale);
    // The counter sits at 8 when alone and moves to 56 under a message, whose red shadow ends at
    // 48.
    float top = 8;
    if (message) {
        const float d = vg_text_w(2, message, 20) + 36;
        fill_quad(kRed, 22, 12, d + 22, 12, d + 14, 48, 14, 48);
        fill_quad(kBlack, 16, 8, d + 16, 8, d + 8, 44, 8, 44);
        draw_text(2, kWhite, message, 20, 24, 33);
        top = 56;
    }
    if (counter) {
        const float e = vg_text_w(1, counter, 20);
        fill_rect(kYellow, 8, top, e + 20, 30);
        frame(8, top, e + 20, 30, 2);
        draw_text(1, kBlack, counter, 20, 18, top + 23);
    }
}

void art_caption_size(const char* text, int* width, int* height, float scale) {
    // Measured in unscaled units and enlarged afterwards, rounding up so no edge is cut: a text
    // 200 wide at scale 1.5 gives 360 x 54. The 40 and 36 must keep covering the shape art_caption
    // draws.
    const float c = vg_text_w(3, text, 16);
    *width = int(std::ceil((c + 40) * scale));
    *height = int(std::ceil(36 * scale));
}

void art_caption(argb_pixel* pixels, int width, int height, const char* text, float scale) {
    overlay(pixels, width, height, scale);
    const float c = vg_text_w(3, text, 16);
    fill_quad(kBlack, 10, 3, c + 40, 3, c + 34, 31, 4, 31);
    draw_text(3, kWhite, text, 16, 18, 23);
}
