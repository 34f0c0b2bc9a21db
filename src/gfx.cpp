/*
 * Runs a page of widgets and paints it in a single pass: gfx_frame moves the keyboard focus,
 * clears the canvas and calls the page function, whose buttons and check boxes claim consecutive
 * indices, test the input against them, paint themselves and report activation. The focus is such
 * an index, so it keeps its meaning only while a page calls the same widgets in the same order
 * from frame to frame. The input globals are cleared once the page has run, which makes an event
 * act in one frame. gfx_canvas has to supply the pixel buffer first; later fills cover earlier
 * ones.
 */
#include "gfx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int gfx_mx = -1, gfx_my = -1;
uint8_t gfx_click = 0;
int gfx_key = 0;
uint8_t gfx_moved = 0;
char gfx_drop[1024];

argb_pixel* canvas = nullptr;
int gfx_pw = 0, gfx_ph = 0;
float gfx_scale = 1.0f;

namespace {

// Both tables are indexed by text style: the size in logical units, then the font number for the
// vg calls.
constexpr float font_px[4] = {18.0f, 10.5f, 9.5f, 11.0f};
constexpr int font_vg[4] = {0, 2, 3, 1};
constexpr argb_pixel kRed = 0xFFE4202A, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
constexpr argb_pixel kShadowBlue = 0xFF0B4FCF, kYellow = 0xFFFFDD00;
constexpr int kKeyTab = 9, kKeyEnter = 13, kKeySpace = 32;
constexpr int kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

// Canvas size in logical units; gfx_pw and gfx_ph hold the same size in pixels.
int cw = 0, ch = 0;
// Widgets claimed so far in this frame, the total of the frame before, and the index that has the
// keyboard focus.
int nwid = 0, nwid_prev = 0, focus = 0;

// An unknown style becomes body text instead of indexing outside the font tables.
int clamp_style(int style) { return style < 0 || style > 3 ? 1 : style; }

// Every drawing call starts from the canvas with the logical-to-pixel scale.
void begin_draw() {
    vg_target(canvas, gfx_pw, gfx_ph);
    vg_reset();
    vg_scale(gfx_scale, gfx_scale);
    vg_begin();
}

void quad(const float* xy, argb_pixel colour) {
    begin_draw();
    vg_poly(xy, 4);
    vg_fill(colour);
}

void shifted_quad(const float* xy, float dx, float dy, argb_pixel colour) {
    float moved[8];
    for (int i = 0; i < 4; ++i) {
        moved[2 * i] = xy[2 * i] + dx;
        moved[2 * i + 1] = xy[2 * i + 1] + dy;
    }
    quad(moved, colour);
}

void text_argb(float x, float y, int style, argb_pixel colour, const char* s) {
    style = clamp_style(style);
    begin_draw();
    // y is the top of the text, while vg_text wants a baseline, so most of the font's ascent is
    // added.
    vg_text(font_vg[style], s, font_px[style], x, y + 0.9f * vg_ascent(font_vg[style], font_px[style]) + 1);
    vg_fill(colour);
}

struct WidgetState {
    bool focused, activated;
};

WidgetState widget(int x, int y, int w, int h) {
    // The index is claimed even when the widget is not hit, so the numbering does not depend on
    // the input.
    const int i = nwid++;
    const bool inside = x <= gfx_mx && gfx_mx < x + w && y <= gfx_my && gfx_my < y + h;
    const bool confirm = gfx_key == kKeySpace || gfx_key == kKeyEnter;
    // The pointer takes the focus only in a frame where it moved; one at rest would otherwise undo
    // every arrow or Tab step.
    if (inside && gfx_moved) {
        focus = i;
        return {true, gfx_click || confirm};
    }
    const bool focused = focus == i;
    // A click works on a widget without focus, but Space and Enter need it.
    if (inside) return {focused, gfx_click || (focused && confirm)};
    return {focused, focused && confirm};
}

}  // namespace

argb_pixel gfx_argb(gfx_color c) {
    // Swaps red and blue and sets full alpha: 0x00CF4F0B becomes 0xFF0B4FCF.
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

void gfx_canvas(int width, int height, float scale) {
    const int pw = int(float(width) * scale + 0.5f), ph = int(float(height) * scale + 0.5f);
    if (!canvas || pw != gfx_pw || ph != gfx_ph) {
        // At least one pixel is requested, since calloc may answer a zero size with null, which
        // would pass for a failure.
        argb_pixel* fresh = static_cast<argb_pixel*>(calloc(size_t(pw > 0 ? pw : 1) * size_t(ph > 0 ? ph : 1), 4));
        if (!fresh) return;   // keep the old canvas rather than none
        free(canvas);
        canvas = fresh;
        gfx_pw = pw;
        gfx_ph = ph;
    }
    // Set after the buffer is in place, so that after a failed allocation the scale and logical
    // size still match the old canvas.
    gfx_scale = scale;
    cw = width;
    ch = height;
}

void gfx_begin() {
    focus = 0;
    // A zero count makes the next frame ignore the navigation keys and, if its page has widgets,
    // end with the focus on the first.
    nwid_prev = 0;
}

int gfx_frame(gfx_page_fn page, uint8_t shift) {
    const int n = nwid_prev;
    if (n > 0) {
        // Steps wrap by the previous frame's count, as this frame's is not known yet. With three
        // widgets, going back from 0 gives (0 + 3 - 1) % 3 = 2; adding n avoids a negative
        // remainder.
        if (gfx_key == kKeyRight || gfx_key == kKeyDown || (gfx_key == kKeyTab && !shift)) focus = (focus + 1) % n;
        else if (gfx_key == kKeyLeft || gfx_key == kKeyUp || (gfx_key == kKeyTab && shift)) focus = (focus + n - 1) % n;
    }
    nwid = 0;
    begin_draw();
    vg_rect(0, 0, float(cw), float(ch));
    vg_fill(kWhite);
    stars();
    const int result = page ? page() : 0;
    // A different number of widgets means the indices may name other widgets, so the focus returns
    // to the first.
    if (nwid != nwid_prev) focus = 0;
    gfx_click = 0;
    gfx_key = 0;
    gfx_moved = 0;
    nwid_prev = nwid;
    return result;
}

void fill(float x, float y, float w, float h, gfx_color colour) {
    begin_draw();
    vg_rect(x, y, w, h);
    vg_fill(gfx_argb(colour));
}

void text(float x, float y, int style, gfx_color colour, const char* s) { text_argb(x, y, style, gfx_argb(colour), s); }

int text_w(int style, const char* s) {
    style = clamp_style(style);
    // Rounded up so that layouts leave room for a fractional width: 20.3 gives 21.
    return int(vg_text_w(font_vg[style], s, font_px[style]) + 0.99f);
}

void text_r(float x, float y, int style, gfx_color colour, const char* s) {
    text(x - float(text_w(style, s)), y, style, colour, s);
}

int font_height(int style) { return int(font_px[clamp_style(style)] * 1.3f + 0.5f); }

void text_wrap(float x, float y, float max_width, int style, gfx_color colour, const char* s) {
    style = clamp_style(style);
    begin_draw();
    vg_text_wrap(font_vg[style], s, font_px[style], x, y + 0.9f * vg_ascent(font_vg[style], font_px[style]) + 1,
                 max_width, float(font_height(style)));
    vg_fill(gfx_argb(colour));
}

void text_fit(float x, float y, float max_width, int style, gfx_color colour, const char* s) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", s);
    const char* rest = s;
    // Shortens from the front, so the end of a path stays readable. It also stops at the end of
    // the string, which leaves just the dots when the width is too small for anything more.
    while (float(text_w(style, buf)) > max_width && *rest) {
        ++rest;   // drop one character: its lead byte and continuation bytes
        while ((static_cast<unsigned char>(*rest) & 0xC0) == 0x80) ++rest;
        snprintf(buf, sizeof buf, "...%s", rest);
    }
    text(x, y, style, colour, buf);
}

void panel(float x, float y, float w, float h, gfx_color fill_colour, gfx_color border) {
    if (h > 30) {
        begin_draw();
        vg_rect(x + 4, y + 4, w, h);
        vg_fill(kShadowBlue);
    }
    // The border is a full rectangle; the fill, inset by 1.5 on every side, leaves its edge
    // showing.
    fill(x, y, w, h, border);
    fill(x + 1.5f, y + 1.5f, w - 3, h - 3, fill_colour);
}

void tab(float x, float y, const char* title) {
    const float w = vg_text_w(1, title, 10);
    const float shape[8] = {x + 3, y - 2, x + w + 15, y - 2, x + w + 12, y + 11, x, y + 11};
    quad(shape, kBlack);
    begin_draw();
    vg_text(1, title, 10, x + 6, y + 8.5f);
    vg_fill(kWhite);
}

void logo(float x, float y) {
    const float c = vg_text_w(0, "ORVANE", 15) + 18;
    // Rotates about the plaque's centre by moving it to the origin and back. begin_draw resets the
    // transform, so this is called again before each shape.
    auto turned = [&] {
        begin_draw();
        vg_translate(x + c / 2, y + 14);
        vg_rotate(-3);
        vg_translate(-(x + c / 2), -(y + 14));
    };
    const float shape[8] = {x + 4, y + 2, x + c + 4, y + 2, x + c, y + 24, x, y + 24};
    for (int pass = 0; pass < 2; ++pass) {
        const float d = pass == 0 ? 2.5f : 0.0f;
        turned();
        float moved[8];
        for (int i = 0; i < 4; ++i) {
            moved[2 * i] = shape[2 * i] + d;
            moved[2 * i + 1] = shape[2 * i + 1] + d;
        }
        vg_poly(moved, 4);
        vg_fill(pass == 0 ? kRed : kBlack);
    }
    turned();
    vg_text(0, "ORVANE", 15, x + 9, y + 19);
    vg_fill(kWhite);
}

void sparkle(float x, float y) {
    begin_draw();
    vg_move(x - 3, y - 3.5f);
    vg_line(x + 2.5f, y);
    vg_line(x - 3, y + 3.5f);
    vg_fill(kRed);
}

void stars() {
    begin_draw();
    vg_circle(34, 4, 40);
    vg_fill(kYellow);
    float wave[50];
    for (int i = 0; i <= 24; ++i) {
        wave[2 * i] = 196 + 30.0f * float(i) / 24;
        // Two full sine periods over 25 points, from x = 196 to 226, swinging 3 units about y =
        // 13.
        wave[2 * i + 1] = 13 + 3 * std::sin(float(i) / 24 * 2 * 6.2832f);
    }
    for (int pass = 0; pass < 2; ++pass) {
        begin_draw();
        if (pass == 0) vg_translate(1.2f, 1.2f);
        vg_stroke(wave, 25, 0, 1.6f);
        vg_fill(pass == 0 ? kRed : kBlack);
    }
    begin_draw();
    for (int j = 0; j < 4; ++j) vg_rect(float(cw - 24 + 5 * j), 23, 3, 3);
    vg_fill(kBlack);
}

bool gfx_button(int x, int y, int width, const char* label) {
    const WidgetState w = widget(x, y, width, 15);
    const float fx = float(x), fy = float(y), fw = float(width);
    const float shape[8] = {fx + 2, fy, fx + fw + 2, fy, fx + fw, fy + 15, fx, fy + 15};
    // Centres the label in whole units: width 80 and text 41 give (80 - 41) / 2 + 1 = 20 from the
    // left edge.
    const float label_x = float(x + (width - text_w(1, label)) / 2 + 1);
    if (w.focused) {
        shifted_quad(shape, 2.5f, 2, kRed);
        quad(shape, kBlack);
        text_argb(label_x, fy + 1, 1, kWhite, label);
    } else {
        quad(shape, kBlack);
        const float inner[8] = {fx + 3.4f, fy + 1.4f, fx + fw + 0.6f, fy + 1.4f, fx + fw - 1.4f, fy + 13.6f,
                                fx + 1.4f, fy + 13.6f};
        quad(inner, kWhite);
        text_argb(label_x, fy + 1, 1, kBlack, label);
    }
    return w.activated;
}

bool gfx_check(int x, int y, const char* label, int* value) {
    // The label belongs to the hit area, so clicking the words works as well as clicking the box.
    const WidgetState w = widget(x, y, text_w(1, label) + 16, 13);
    const float fx = float(x), fy = float(y);
    if (w.focused) sparkle(fx - 6, fy + 6);
    begin_draw();
    vg_rect(fx, fy + 1, 11, 11);
    vg_fill(kBlack);
    begin_draw();
    vg_rect(fx + 1.5f, fy + 2.5f, 8, 8);
    vg_fill(kWhite);
    if (*value) {
        begin_draw();
        vg_rect(fx + 3, fy + 4, 5, 5);
        vg_fill(kBlack);
    }
    text_argb(fx + 16, fy, 1, w.focused ? kRed : kBlack, label);
    // Toggled after the box is painted, so the new state shows from the next frame; any non-zero
    // value turns to 0.
    if (w.activated) *value = *value == 0 ? 1 : 0;
    return w.activated;
}
