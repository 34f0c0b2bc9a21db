// OpenGL 2.1 presentation: fixed-function quads plus four GLSL 1.20 fragment programs
// (sharp, CRT, ambient side fill, movie YUV), and the Scale2x/3x/4x upscalers.
#include "video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl.h"
#include "movie.h"
#include "platform.h"

namespace {

// Puts a game picture, an overlay image or a movie frame into the window as textured quads.
// Uploads and draws are separate for the game picture: the upload stores the texture and its size,
// and later draws lay it out and pick a program from the settings they are given. Movie frames
// upload their planes inside the draw, when the serial changes. The window size kept here is what
// turns pixel rectangles into clip coordinates, so it has to be current before drawing. Draws that
// use a program unbind it afterwards, because the overlay path relies on fixed-function texturing.
int win_w = 1, win_h = 1;
// The interval last handed to the platform; -1 matches neither 0 nor 1, so the first clear after
// init sets it.
int cur_vsync = -1;
int game_w = 320, game_h = 224;
bool have_shaders;
GLuint prog_sharp, prog_crt, prog_ambient, prog_yuv;
GLuint tex_game, tex_ui, tex_yuv[3];
// Size and sample depth of the storage the three movie textures have now. A frame that matches can
// overwrite that storage instead of allocating it again.
int plane_w[3], plane_h[3];
int plane_depth = -1;
int last_serial = -1;
std::vector<argb_pixel> epx_scratch;

// Passes positions through without the matrices, since quad() already emits clip coordinates.
const char* const kVertex = R"(#version 120
void main() {
    gl_Position = gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
)";

// Sharp and sharp-bilinear. Below 1:1 the flat part of a texel would be negative, so the
// scale is taken as at least 1 there: a picture drawn smaller is plainly bilinear.
const char* const kSharp = R"(#version 120
uniform sampler2D tex;
uniform vec2 texsize;
uniform vec2 scale;
uniform int nearest;
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    if (nearest == 1) {
        gl_FragColor = texture2D(tex, (floor(uv * texsize) + 0.5) / texsize);
        return;
    }
    vec2 k = max(scale, vec2(1.0));
    vec2 t = uv * texsize;
    vec2 base = floor(t);
    vec2 s = fract(t);
    vec2 region = 0.5 - 0.5 / k;
    vec2 d = s - 0.5;
    vec2 f = (d - clamp(d, -region, region)) * k + 0.5;
    gl_FragColor = texture2D(tex, (base + f) / texsize);
}
)";

// Each output pixel blends its two nearest scan lines. row() filters a line horizontally with
// seven Gaussian taps half a pixel apart, measured in pixels of a 224-line picture, so a 2x
// upscaled source is blurred equally. beam() makes bright lines thicker. Colour is summed in
// linear light and encoded at the end. The glow reads blurred mip levels, so it needs a mipmapped
// filter. The mask fades in between 2 and 4 output pixels per line: at 3 its strength is 0.275.
// Its mean is 0.5, which the factor 1.9 brings back to 0.95.
const char* const kCrt = R"(#version 120
uniform sampler2D tex;
uniform vec2 texsize;
uniform float lines;
uniform vec2 outsize;
uniform vec2 outorg;
uniform int masktype;
uniform float scan;
uniform float glow;
uniform float curv;
uniform vec4 crop;
vec3 lin(vec3 c) { return pow(c, vec3(2.4)); }
vec2 cropped(vec2 p) { return crop.xy + p * (crop.zw - crop.xy); }
vec3 row(float x, float r) {
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    float cy = (r + 0.5) / lines;
    for (int i = -3; i <= 3; i++) {
        float o = 0.5 * float(i);
        float w = exp(-2.2 * o * o);
        vec2 p = vec2(x + o * (texsize.y / 224.0) / texsize.x, cy);
        sum += w * lin(texture2D(tex, cropped(p)).rgb);
        wsum += w;
    }
    return sum / wsum;
}
vec3 beam(vec3 c, float d) {
    float l = max(c.r, max(c.g, c.b));
    float w = mix(0.28, 0.48, sqrt(l));
    return c * exp(-0.5 * d * d / (w * w));
}
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    if (curv > 0.0) {
        vec2 p = uv * 2.0 - 1.0;
        vec2 q = vec2(p.x * (1.0 + p.y * p.y * 0.031 * curv), p.y * (1.0 + p.x * p.x * 0.041 * curv));
        uv = q * 0.5 + 0.5;
        if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
            gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
            return;
        }
    }
    float ly = uv.y * lines - 0.5;
    float r0 = floor(ly);
    float f = ly - r0;
    vec3 c0 = row(uv.x, clamp(r0, 0.0, lines - 1.0));
    vec3 c1 = row(uv.x, clamp(r0 + 1.0, 0.0, lines - 1.0));
    vec3 bc = beam(c0, f) + beam(c1, 1.0 - f);
    vec3 col = mix(mix(c0, c1, f), 1.3 * bc, scan);
    vec2 cuv = cropped(uv);
    vec3 g = (lin(texture2D(tex, cuv, 3.0).rgb) + lin(texture2D(tex, cuv, 4.5).rgb)) * 0.5;
    col += g * glow * 0.35;
    vec2 pos = gl_FragCoord.xy - outorg;
    float m = outsize.y / lines;
    float strength = clamp((m - 2.0) / 2.0, 0.0, 1.0) * 0.55;
    float x = floor(pos.x), y = floor(pos.y);
    float sel = mod(x, 3.0);
    if (masktype == 1) sel = mod(floor(x + 1.5 * mod(y, 2.0)), 3.0);
    vec3 mask = vec3(0.25);
    if (sel < 0.5) mask.r = 1.0; else if (sel < 1.5) mask.g = 1.0; else mask.b = 1.0;
    if (masktype == 2 && mod(y + 2.0 * floor(x / 3.0), 4.0) >= 3.0) mask = vec3(0.25);
    col *= mix(vec3(1.0), 1.9 * mask, strength);
    if (curv > 0.0) col *= clamp(pow(40.0 * uv.x * (1.0 - uv.x) * uv.y * (1.0 - uv.y), 0.25), 0.0, 1.0);
    gl_FragColor = vec4(pow(clamp(col, 0.0, 1.0), vec3(1.0 / 2.2)), 1.0);
}
)";

// The bias of 6 selects a very coarse mip level, which leaves only a blur of the picture's edge;
// it has an effect only with a mipmapping minification filter.
const char* const kAmbient = R"(#version 120
uniform sampler2D tex;
void main() {
    gl_FragColor = vec4(texture2D(tex, gl_TexCoord[0].xy, 6.0).rgb * 0.45, 1.0);
}
)";

// Limited-range samples are stretched first: luma 235/255 becomes (235 - 16) / 219 = 1. The scale
// brings deep samples, stored in the low bits of 16, up to 0..1 before any offset is subtracted.
const char* const kYuv = R"(#version 120
uniform sampler2D ty;
uniform sampler2D tu;
uniform sampler2D tv;
uniform float scale;
uniform float full;
uniform float bt709;
uniform float fade;
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    float y = texture2D(ty, uv).r * scale;
    float u = texture2D(tu, uv).r * scale - 0.5;
    float v = texture2D(tv, uv).r * scale - 0.5;
    if (full < 0.5) {
        y = (y - 16.0 / 255.0) * 255.0 / 219.0;
        u *= 255.0 / 224.0;
        v *= 255.0 / 224.0;
    }
    vec3 rgb;
    if (bt709 > 0.5) rgb = vec3(y + 1.5748 * v, y - 0.1873 * u - 0.4681 * v, y + 1.8556 * u);
    else rgb = vec3(y + 1.4020 * v, y - 0.3441 * u - 0.7141 * v, y + 1.7720 * u);
    gl_FragColor = vec4(clamp(rgb, 0.0, 1.0) * fade, 1.0);
}
)";

GLuint compile(GLenum kind, const char* source) {
    const GLuint s = gl.CreateShader(kind);
    gl.ShaderSource(s, 1, &source, nullptr);
    gl.CompileShader(s);
    return s;
}

// One fragment program with its own copy of the vertex program; 0 when it fails.
GLuint build(const char* fragment) {
    // Without shader support the result is 0, the same as for a failed build, so callers test only
    // the program name.
    if (!gl.shaders) return 0;
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    GLint ok = 0;
    gl.GetShaderiv(fs, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = "";
        gl.GetShaderInfoLog(fs, sizeof log, nullptr, log);
        fprintf(stderr, "shader: %s\n", log);
        gl.DeleteShader(vs);
        gl.DeleteShader(fs);
        return 0;
    }
    const GLuint p = gl.CreateProgram();
    gl.AttachShader(p, vs);
    gl.AttachShader(p, fs);
    gl.LinkProgram(p);
    // Deleting attached shaders only marks them; they go away with the program.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    // A vertex shader that failed to compile also ends up here, since its own status isn't queried
    // and the link then fails.
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        gl.DeleteProgram(p);
        return 0;
    }
    return p;
}

// A name the linker dropped gives -1, which the glUniform calls silently ignore.
GLint uni(GLuint prog, const char* name) { return gl.GetUniformLocation(prog, name); }

// Acts on the texture bound at the moment, as clamp_edges() does, so bind first.
void set_filter(GLint min, GLint mag) {
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
}

void clamp_edges() {
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// One textured quad over a window rectangle with the given texture coordinates.
void quad(float x, float y, float w, float h, float l = 0, float t = 0, float r = 1, float b = 1) {
    // Window pixels count from the top left, while clip space runs from -1 to 1 with y upwards. In
    // an 800-wide window x = 200 gives -0.5, and y = 0 gives +1. Texture row 0 therefore lands at
    // the top.
    const float x0 = 2.0f * x / float(win_w) - 1.0f, x1 = 2.0f * (x + w) / float(win_w) - 1.0f;
    const float y0 = 1.0f - 2.0f * y / float(win_h), y1 = 1.0f - 2.0f * (y + h) / float(win_h);
    // Fixed-function texturing multiplies by the current colour, so white keeps the texels
    // unchanged.
    gl.Color4f(1, 1, 1, 1);
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(l, t);
    gl.Vertex2f(x0, y0);
    gl.TexCoord2f(r, t);
    gl.Vertex2f(x1, y0);
    gl.TexCoord2f(r, b);
    gl.Vertex2f(x1, y1);
    gl.TexCoord2f(l, b);
    gl.Vertex2f(x0, y1);
    gl.End();
}

// The two base widths whose pixel shapes in video_game_layout() both come to 4:3: 256 * 7/6 and
// 320 * 14/15 are each 298.67, over 224 lines.
bool four_three_inside_wide(int lw) { return lw == 256 || lw == 320; }

// Splits each pixel into four, and a corner takes the neighbours' colour when the two sides
// meeting there are equal. dst needs 2w * 2h pixels and must not overlap src, which is still read
// for later rows. Outside the border the edge pixel is repeated.
void scale2x(const argb_pixel* src, int w, int h, argb_pixel* dst) {
    for (int y = 0; y < h; ++y) {
        const argb_pixel* row = src + size_t(y) * size_t(w);
        const argb_pixel* up = src + size_t(y > 0 ? y - 1 : 0) * size_t(w);
        const argb_pixel* down = src + size_t(y < h - 1 ? y + 1 : y) * size_t(w);
        argb_pixel* o0 = dst + size_t(2 * y) * size_t(2 * w);
        argb_pixel* o1 = o0 + size_t(2 * w);
        for (int x = 0; x < w; ++x) {
            const argb_pixel B = up[x], D = row[x > 0 ? x - 1 : 0], E = row[x], F = row[x < w - 1 ? x + 1 : x],
                             H = down[x];
            argb_pixel e0 = E, e1 = E, e2 = E, e3 = E;
            // Opposite neighbours that match mean a line or flat area, not a diagonal edge, so the
            // pixel is just doubled. With B = D = red and F = H = blue, e0 turns red, e3 blue, and
            // e1 and e2 keep E.
            if (B != H && D != F) {
                if (D == B) e0 = D;
                if (B == F) e1 = F;
                if (D == H) e2 = D;
                if (H == F) e3 = F;
            }
            o0[2 * x] = e0;
            o0[2 * x + 1] = e1;
            o1[2 * x] = e2;
            o1[2 * x + 1] = e3;
        }
    }
}

// The nine-way counterpart of scale2x(), with the same border rule; dst needs 3w * 3h pixels.
void scale3x(const argb_pixel* src, int w, int h, argb_pixel* dst) {
    const size_t ow = size_t(3 * w);
    for (int y = 0; y < h; ++y) {
        const argb_pixel* row = src + size_t(y) * size_t(w);
        const argb_pixel* up = src + size_t(y > 0 ? y - 1 : 0) * size_t(w);
        const argb_pixel* down = src + size_t(y < h - 1 ? y + 1 : y) * size_t(w);
        argb_pixel* o = dst + size_t(3 * y) * ow;
        for (int x = 0; x < w; ++x) {
            const int xl = x > 0 ? x - 1 : 0, xr = x < w - 1 ? x + 1 : x;
            const argb_pixel A = up[xl], B = up[x], C = up[xr], D = row[xl], E = row[x], F = row[xr], G = down[xl],
                             H = down[x], I = down[xr];
            // The centre, e[4], always stays E. Corners follow the scale2x() rule, while an edge
            // middle also needs a diagonal neighbour to differ from E: with B == D, e[1] becomes B
            // only if C differs from E, unless the B == F case applies.
            argb_pixel e[9] = {E, E, E, E, E, E, E, E, E};
            if (B != H && D != F) {
                e[0] = D == B ? D : E;
                e[1] = (D == B && E != C) || (B == F && E != A) ? B : E;
                e[2] = B == F ? F : E;
                e[3] = (D == B && E != G) || (D == H && E != A) ? D : E;
                e[5] = (B == F && E != I) || (H == F && E != C) ? F : E;
                e[6] = D == H ? D : E;
                e[7] = (D == H && E != I) || (H == F && E != G) ? H : E;
                e[8] = H == F ? F : E;
            }
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) o[size_t(j) * ow + size_t(3 * x + i)] = e[j * 3 + i];
        }
    }
}

}  // namespace

bool video_init() {
    if (!gl.ready) return false;   // no context, or its entry points are missing
    prog_sharp = build(kSharp);
    prog_crt = build(kCrt);
    prog_ambient = build(kAmbient);
    prog_yuv = build(kYuv);
    // The ambient and movie programs are optional; their users test them separately, so a failure
    // there doesn't disable the sharp and CRT paths.
    have_shaders = prog_sharp && prog_crt;
    gl.GenTextures(1, &tex_game);
    gl.GenTextures(1, &tex_ui);
    gl.GenTextures(3, tex_yuv);
    // The new textures have no storage yet, so the remembered sizes, depth and serial are reset to
    // force a full upload of the first movie frame.
    for (int i = 0; i < 3; ++i) plane_w[i] = plane_h[i] = 0;
    plane_depth = -1;
    last_serial = -1;
    cur_vsync = -1;
    // Identity matrices let the fixed-function path take the same clip coordinates as the shaders.
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Enable(GL_TEXTURE_2D);
    return true;
}

void video_shutdown() {
    if (!gl.ready) return;
    if (gl.shaders) {
        for (GLuint p : {prog_sharp, prog_crt, prog_ambient, prog_yuv})
            if (p) gl.DeleteProgram(p);
    }
    // Zero also makes video_draw_movie() return early after shutdown, as it tests the program
    // rather than gl.ready.
    prog_sharp = prog_crt = prog_ambient = prog_yuv = 0;
    have_shaders = false;
    gl.DeleteTextures(1, &tex_game);
    gl.DeleteTextures(1, &tex_ui);
    gl.DeleteTextures(3, tex_yuv);
    tex_game = tex_ui = 0;
}

void video_resize(int width, int height) {
    // At least 1, because quad() divides by both sizes; a minimised window may report 0.
    win_w = std::max(width, 1);
    win_h = std::max(height, 1);
}

int video_width() { return win_w; }
int video_height() { return win_h; }
bool video_have_shaders() { return have_shaders; }

// The same formula as region in the sharp shader: half the width of the flat part of a texel.
// Scale 4 gives 0.375, and 1 or less gives 0, plain bilinear.
float video_sharp_region(float scale) { return 0.5f - 0.5f / std::max(scale, 1.0f); }

void video_clear(float r, float g, float b) {
    if (!gl.ready) return;
    // The vsync setting is compared on every clear, so a change takes effect at the next one
    // without a platform call per frame.
    const int want = cfg.vsync ? 1 : 0;
    if (want != cur_vsync) {
        plat_vsync(want);
        cur_vsync = want;
    }
    gl.Viewport(0, 0, win_w, win_h);
    gl.ClearColor(r, g, b, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Blocks until the GL has completed all commands issued so far.
void video_sync() {
    if (gl.ready) gl.Finish();
}

void video_upload_game(const argb_pixel* pic, int width, int height) {
    if (!gl.ready) return;
    gl.BindTexture(GL_TEXTURE_2D, tex_game);
    // Must be set before the upload, since it is the upload of level 0 that builds the smaller
    // levels. The CRT glow and the side fill sample them.
    gl.TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    clamp_edges();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL_BGRA bytes match 0xAARRGGBB pixels as a little-endian machine stores them, so no
    // conversion is needed.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pic);
    game_w = width;
    game_h = height;
}

// Fits the picture centred in the given rectangle. A cropped view takes the rectangle's own shape;
// an uncropped one keeps the aspect ratio chosen by s.screen.
video_layout video_game_layout(const cfg_record& s, int gw, int gh, int x, int y, int w, int h, bool uncropped) {
    // Undoes an upscale to get the base width: 960 x 672 gives k = 3 and lw = 320. Heights below
    // 448 count as not scaled.
    const int k = gh < 448 ? 1 : gh / 224;
    const int lw = gw / k;
    const double p = (lw == 256 || lw == 340) ? 7.0 / 6.0 : 14.0 / 15.0;
    double a, cap;
    if (s.screen == 2) {
        a = lw * p / 224.0;
        // The aspect a 428-wide picture gets, 428 * 14/15 / 224. The height is derived from this
        // cap rather than from a, so narrower pictures keep the same height and only lose width.
        // In 1600 x 1200 the height is 897, and a 320-wide picture is 1196 across.
        cap = 1.7833333333333332;
    } else {
        a = cap = 4.0 / 3.0;
    }
    int dh;
    if (uncropped) {
        dh = std::min(int(w / cap), h);
        // Rounds down to a multiple of 224, so 1080 becomes 896. Smaller heights are left alone,
        // as they would drop to 0.
        if (s.integer_scale && dh >= 224) dh -= dh % 224;
    } else {
        a = double(w) / double(h);
        dh = std::min(int(w / a), h);
    }
    video_layout L{};
    L.dh = dh;
    L.dw = int(dh * a + 0.5);
    L.dx = x + (w - L.dw) / 2;
    L.dy = y + (h - dh) / 2;
    L.side_fill = uncropped && L.dw < w &&
                  (s.screen == 1 || (s.screen == 2 && s.wide_fill && four_three_inside_wide(lw)));
    return L;
}

void video_draw_game(const cfg_record& s, int x, int y, int w, int h, float cl, float ct, float cr, float cb) {
    const bool uncropped = cl == 0.0f && ct == 0.0f && cr == 1.0f && cb == 1.0f;
    if (!gl.ready) return;
    const video_layout L = video_game_layout(s, game_w, game_h, x, y, w, h, uncropped);
    gl.BindTexture(GL_TEXTURE_2D, tex_game);
    if (L.side_fill && have_shaders && prog_ambient) {
        set_filter(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
        gl.UseProgram(prog_ambient);
        gl.Uniform1i(uni(prog_ambient, "tex"), 0);
        // Each band reaches 2 pixels under the picture, drawn later, so rounding leaves no gap.
        // With x = 0, w = 1920 and dw = 1440 the left band is 242 wide and the right one starts at
        // 1678. Each stretches the outer 12% of the picture.
        const int band = (w - L.dw) / 2 + 2;
        quad(float(x), float(L.dy), float(band), float(L.dh), 0.0f, 0.0f, 0.12f, 1.0f);
        const int rx = L.dx + L.dw - 2;
        quad(float(rx), float(L.dy), float(x + w - rx), float(L.dh), 0.88f, 0.0f, 1.0f, 1.0f);
    }
    if (s.filter == 3 && have_shaders) {
        set_filter(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
        const GLuint p = prog_crt;
        gl.UseProgram(p);
        gl.Uniform1i(uni(p, "tex"), 0);
        gl.Uniform2f(uni(p, "texsize"), float(game_w), float(game_h));
        // Scan lines in the visible part on the 224-line scale, whatever the texture height: a
        // crop from 0.25 to 0.75 leaves 112.
        gl.Uniform1f(uni(p, "lines"), (cb - ct) * 224.0f);
        gl.Uniform2f(uni(p, "outsize"), float(L.dw), float(L.dh));
        // gl_FragCoord counts from the bottom of the window, so the origin is the picture's lower
        // edge: in a 1080-high window, dy = 0 and dh = 896 give 184. This ties the mask pattern to
        // the picture.
        gl.Uniform2f(uni(p, "outorg"), float(L.dx), float(win_h - L.dy - L.dh));
        gl.Uniform1i(uni(p, "masktype"), s.crt_mask);
        gl.Uniform1f(uni(p, "scan"), float(s.crt_scanlines) / 100.0f);
        gl.Uniform1f(uni(p, "glow"), float(s.crt_glow) / 100.0f);
        gl.Uniform1f(uni(p, "curv"), s.crt_curvature && uncropped ? 1.0f : 0.0f);
        gl.Uniform4f(uni(p, "crop"), cl, ct, cr, cb);
        // Full 0..1 coordinates, unlike the other paths: the shader bends and counts lines over
        // the visible area and applies the crop itself.
        quad(float(L.dx), float(L.dy), float(L.dw), float(L.dh));
    } else if (have_shaders) {
        set_filter(GL_LINEAR, GL_LINEAR);
        const GLuint p = prog_sharp;
        gl.UseProgram(p);
        gl.Uniform1i(uni(p, "tex"), 0);
        gl.Uniform1i(uni(p, "nearest"), s.filter == 0 ? 1 : 0);
        gl.Uniform2f(uni(p, "texsize"), float(game_w), float(game_h));
        // Output pixels per source pixel of the visible part. 320 pixels over 1280 give 4; cropped
        // to half the width, 8.
        gl.Uniform2f(uni(p, "scale"), float(L.dw) / (float(game_w) * (cr - cl)),
                      float(L.dh) / (float(game_h) * (cb - ct)));
        quad(float(L.dx), float(L.dy), float(L.dw), float(L.dh), cl, ct, cr, cb);
    } else {
        const GLint f = s.filter == 0 ? GL_NEAREST : GL_LINEAR;
        set_filter(f, f);
        quad(float(L.dx), float(L.dy), float(L.dw), float(L.dh), cl, ct, cr, cb);
    }
    if (gl.shaders) gl.UseProgram(0);
}

void video_draw_rgba(const argb_pixel* pic, int width, int height, int x, int y, int w, int h, bool blend) {
    if (!gl.ready) return;
    gl.BindTexture(GL_TEXTURE_2D, tex_ui);
    gl.TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    clamp_edges();
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pic);
    // Smooth when shrunk or drawn at its own width, hard pixels when enlarged; only the widths
    // decide.
    const GLint f = width >= w ? GL_LINEAR : GL_NEAREST;
    set_filter(f, f);
    if (blend) {
        gl.Enable(GL_BLEND);
        // Weights by source alpha, which suits the straight alpha of argb_pixel.
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    quad(float(x), float(y), float(w), float(h));
    if (blend) gl.Disable(GL_BLEND);
}

bool video_can_draw_movie() { return have_shaders && prog_yuv; }

void video_draw_movie(const movie_pic* pic, int x, int y, int w, int h, float fade) {
    if (!pic || pic->w <= 0 || pic->h <= 0 || !prog_yuv) return;
    const bool wide = pic->depth > 8;
    // A frame shown again keeps its textures, so redraws cost no upload.
    if (pic->serial != last_serial) {
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; ++i) {
            const int pw = i == 0 ? pic->w : pic->chroma_w, ph = i == 0 ? pic->h : pic->chroma_h;
            gl.BindTexture(GL_TEXTURE_2D, tex_yuv[i]);
            gl.TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
            // The stride is in bytes but GL wants samples, hence the halving for 16-bit planes.
            gl.PixelStorei(GL_UNPACK_ROW_LENGTH, wide ? pic->stride[i] / 2 : pic->stride[i]);
            const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
            if (plane_w[i] == pw && plane_h[i] == ph && plane_depth == pic->depth) {
                gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_LUMINANCE, type, pic->plane[i]);
            } else {
                gl.TexImage2D(GL_TEXTURE_2D, 0, wide ? GL_LUMINANCE16 : GL_LUMINANCE8, pw, ph, 0, GL_LUMINANCE, type,
                             pic->plane[i]);
                set_filter(GL_LINEAR, GL_LINEAR);
                clamp_edges();
                plane_w[i] = pw;
                plane_h[i] = ph;
            }
        }
        // Updated after the loop, so all three planes are compared with the previous depth.
        plane_depth = pic->depth;
        last_serial = pic->serial;
        // Row length is global unpack state; left set, it would skew the next game or overlay
        // upload.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    const double f = double(pic->w) / double(pic->h);
    // The height at full width decides the bars. A 1920 x 1080 movie in 1280 x 960 gives g = 720,
    // so it sits 120 pixels down; if g exceeds h, the height is filled and the bars go to the
    // sides.
    const int g = int(w / f + 0.5);
    int fx, fy, fw, fh;
    if (h < g) {
        fh = h;
        fw = int(h * f + 0.5);
        fx = x + (w - fw) / 2;
        fy = y;
    } else {
        fw = w;
        fh = g;
        fx = x;
        fy = y + ((h - g) >> 1);
    }
    // Counting down leaves unit 0 active, which the other functions assume when they bind a
    // texture.
    for (int i = 2; i >= 0; --i) {
        gl.ActiveTexture(GL_TEXTURE0 + GLenum(i));
        gl.BindTexture(GL_TEXTURE_2D, tex_yuv[i]);
    }
    gl.UseProgram(prog_yuv);
    gl.Uniform1i(uni(prog_yuv, "ty"), 0);
    gl.Uniform1i(uni(prog_yuv, "tu"), 1);
    gl.Uniform1i(uni(prog_yuv, "tv"), 2);
    // 10-bit white is stored as 1023 of 65535, so the factor is 65535 / 1023, about 64.06. 8-bit
    // samples already span 0..1.
    gl.Uniform1f(uni(prog_yuv, "scale"), wide ? float(65535.0 / (std::ldexp(1.0, pic->depth) - 1.0)) : 1.0f);
    gl.Uniform1f(uni(prog_yuv, "full"), pic->full ? 1.0f : 0.0f);
    gl.Uniform1f(uni(prog_yuv, "bt709"), pic->bt709 ? 1.0f : 0.0f);
    gl.Uniform1f(uni(prog_yuv, "fade"), fade);
    quad(float(fx), float(fy), float(fw), float(fh));
    gl.UseProgram(0);
}

// dst needs room for the whole window, win_w * win_h pixels. Call it before the buffers are
// swapped, since the back buffer's contents are undefined afterwards.
void video_read(argb_pixel* dst) {
    if (!gl.ready) return;
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadBuffer(GL_BACK);
    gl.ReadPixels(0, 0, win_w, win_h, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    const size_t row = size_t(win_w);
    // GL returns the bottom row first, so rows are swapped in place around the middle; with an odd
    // height the middle row stays put.
    for (int y = 0; y < win_h / 2; ++y)
        std::swap_ranges(dst + size_t(y) * row, dst + size_t(y + 1) * row, dst + size_t(win_h - 1 - y) * row);
}

// dst needs width * factor by height * factor pixels for factors 2 to 4. Any other factor copies
// the picture at its own size.
void scale_epx(const argb_pixel* src, int width, int height, argb_pixel* dst, int factor) {
    if (width <= 0 || height <= 0) return;
    if (factor == 2) {
        scale2x(src, width, height, dst);
    } else if (factor == 3) {
        scale3x(src, width, height, dst);
    } else if (factor == 4) {
        // Factor 4 is scale2x() run twice, with the 2x picture in between: 640 x 448 pixels for a
        // 320 x 224 source. The scratch buffer only grows, so repeated calls don't reallocate.
        const size_t need = size_t(2 * width) * size_t(2 * height);
        if (epx_scratch.size() < need) epx_scratch.resize(need);
        scale2x(src, width, height, epx_scratch.data());
        scale2x(epx_scratch.data(), 2 * width, 2 * height, dst);
    } else {
        memcpy(dst, src, size_t(width) * size_t(height) * sizeof(argb_pixel));
    }
}
