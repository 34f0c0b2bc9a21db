// The tool window: an SDL window with a 2-D renderer that shows the widget toolkit's
// canvas, for the installer, the uninstaller and the disc wizard.
#include "window.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "input.h"
#include "install.h"
#include "platform.h"

void (*gfx_window_hook)();

namespace {

struct tool_window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    ~tool_window() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
};

// A page that drew the same picture kIdleAfter frames in a row with no event between is
// idle: it is then run only every kIdleWaitMs (a page polling a worker sees it finish
// that much later, input still wakes it at once) and nothing is presented until its
// picture changes.
constexpr int kFrameMs = 16, kIdleWaitMs = 100, kIdleAfter = 2;

// What the events of one frame did.
struct pumped {
    bool open = true;      // false: the window is to close
    bool any = false;      // an event came: the page may draw something new
    bool exposed = false;  // the window lost its picture (uncovered, resized)
};

pumped pump(int scale) {
    pumped p;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        p.any = true;
        switch (e.type) {
            case SDL_EVENT_QUIT:
            case SDL_EVENT_WINDOW_CLOSE_REQUESTED: p.open = false; break;
            case SDL_EVENT_WINDOW_EXPOSED:
            case SDL_EVENT_WINDOW_RESIZED:
            case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: p.exposed = true; break;
            case SDL_EVENT_MOUSE_MOTION:
                gfx_mx = int(e.motion.x) / scale;
                gfx_my = int(e.motion.y) / scale;
                gfx_moved = 1;
                break;
            case SDL_EVENT_MOUSE_BUTTON_DOWN:
                if (e.button.button == SDL_BUTTON_LEFT) gfx_click = 1;
                break;
            case SDL_EVENT_KEY_DOWN: gfx_key = sdl_vk(e.key.key, int(e.key.scancode)); break;
            case SDL_EVENT_DROP_FILE:
                if (e.drop.data) gfx_take_drop(e.drop.data);
                break;
            default: break;
        }
    }
    return p;
}

}  // namespace

bool gfx_take_drop(const char* path) {
    const size_t n = strlen(path);
    if (n >= sizeof gfx_drop) {   // cut, it would name some other file or folder
        char msg[160];
        snprintf(msg, sizeof msg, "The dropped path is too long (%zu bytes; at most %zu). Move it somewhere shorter.", n,
                 sizeof gfx_drop - 1);
        plat_error(msg);
        return false;
    }
    memcpy(gfx_drop, path, n + 1);
    return true;
}

int gfx_window_scale(int usable_h, int logical_h) {
    if (usable_h <= 0) usable_h = 800;
    const int scale = logical_h > 0 ? usable_h * 55 / 100 / logical_h : 2;
    return scale < 2 ? 2 : scale;
}

int gfx_window(const char32_t* title, int width, int height, gfx_page_fn page) {
    char name[128];
    int n = 0;
    for (; title && title[n] && n < 127; ++n) name[n] = char(title[n] & 0xFF);
    name[n] = 0;
    if (!plat_video_init()) return -1;
    SDL_Rect usable{};
    const int usable_h = SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable) ? usable.h : 0;
    const int scale = gfx_window_scale(usable_h, height);
    tool_window tw;
    tw.window = SDL_CreateWindow(name, width * scale, height * scale, SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!tw.window) return -1;
    tw.renderer = SDL_CreateRenderer(tw.window, nullptr);
    if (!tw.renderer) return -1;
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(tw.renderer, &ow, &oh);
    gfx_canvas(width, height, width > 0 ? float(ow) / float(width) : 1.0f);
    if (!canvas) return -1;
    tw.texture = SDL_CreateTexture(tw.renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, gfx_pw, gfx_ph);
    if (!tw.texture) return -1;
    SDL_SetTextureScaleMode(tw.texture, SDL_SCALEMODE_LINEAR);
    SDL_SetWindowPosition(tw.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    sdl_icon(tw.window);
    gfx_begin();
    SDL_RaiseWindow(tw.window);
    int result = 0;
    int same_frames = 0;
    bool show_again = true;
    std::vector<argb_pixel> shown;   // the picture the window shows
    while (result == 0) {
        const pumped p = pump(scale);
        if (!p.open) return -1;
        if (p.any) same_frames = 0;
        show_again = show_again || p.exposed;
        if (gfx_window_hook) gfx_window_hook();
        const SDL_Keymod mod = SDL_GetModState();
        result = gfx_frame(page, (mod & SDL_KMOD_SHIFT) ? 1 : 0);
        const size_t n = size_t(gfx_pw) * size_t(gfx_ph);
        if (!show_again && shown.size() == n && std::equal(canvas, canvas + n, shown.begin())) {
            ++same_frames;
        } else {
            shown.assign(canvas, canvas + n);
            show_again = false;
            same_frames = 0;
            SDL_UpdateTexture(tw.texture, nullptr, canvas, gfx_pw * 4);
            SDL_RenderClear(tw.renderer);
            SDL_RenderTexture(tw.renderer, tw.texture, nullptr, nullptr);
            SDL_RenderPresent(tw.renderer);
        }
        if (result == 0) SDL_WaitEventTimeout(nullptr, same_frames >= kIdleAfter ? kIdleWaitMs : kFrameMs);
    }
    return result;
}
