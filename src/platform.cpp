// The platform layer over SDL3: main window and OpenGL context, events, clocks,
// threads, directories, the error box and the sound output stream.
#include "platform.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app.h"
#include "gl.h"
#include "input.h"
#include "install.h"
#include "ui.h"
#include "video.h"

uint8_t plat_no_boxes;

namespace {

SDL_Window* win;
SDL_GLContext gl_context;
SDL_AudioStream* stream;
float dpi = 1.0f;
std::atomic<bool> told;   // "no sound" printed once per run (by whichever thread tried)
char display_error[256];   // why the video subsystem did not start; empty when it did
char open_error[256];      // why the window, its context or the OpenGL entry points failed
uint64_t presents;         // buffer swaps of the main window
bool exposed;              // uncovered or resized since plat_take_exposed last looked

constexpr int kSampleRate = 48000;
constexpr int kFrameBytes = 4;

void resize_step() {
    if (!win) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(win, &w, &h);
    SDL_GetWindowSizeInPixels(win, &pw, &ph);
    dpi = w > 0 ? float(pw) / float(w) : 1.0f;
    video_resize(pw, ph);
}

void mouse_report(float x, float y, bool held, int wheel) {
    ui_mouse(int(x * dpi), int(y * dpi), held ? 1 : 0, wheel);
}

// The process that shows a message box: SDL shows it from a child process of its own (or
// through an outside program), which a program ended by a signal would leave on screen.
// While a box is open, SIGTERM and SIGINT end every process started since it opened, then
// the program, by that signal.
constexpr int kBoxChildrenMax = 64;
pid_t box_children_before[kBoxChildrenMax];
int box_children_n;
char box_children_file[64];   // the children file of the thread that shows the box

// Reads the process IDs of a children file into pids (at most max); async-signal-safe.
int read_children(const char* file, pid_t* pids, int max) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    int n = 0;
    long value = -1;
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                value = (value < 0 ? 0 : value * 10) + (buf[i] - '0');
            } else if (value >= 0) {
                if (n < max) pids[n++] = pid_t(value);
                value = -1;
            }
        }
    }
    if (value >= 0 && n < max) pids[n++] = pid_t(value);
    close(fd);
    return n;
}

void end_box_and_program(int sig) {
    pid_t now[kBoxChildrenMax];
    const int n = read_children(box_children_file, now, kBoxChildrenMax);
    for (int i = 0; i < n; ++i) {
        bool before = false;
        for (int j = 0; j < box_children_n; ++j) before = before || now[i] == box_children_before[j];
        if (!before) kill(now[i], SIGKILL);   // a box holds nothing worth a clean ending
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// For the life of the record, SIGTERM and SIGINT end the box with the program (SDL's own
// handlers would turn them into a quit event, which nothing reads while the box waits for a
// person); afterwards, whatever handled them before.
struct box_signals {
    struct sigaction term_before {}, int_before{};
    box_signals() {
        snprintf(box_children_file, sizeof box_children_file, "/proc/self/task/%ld/children", long(gettid()));
        box_children_n = read_children(box_children_file, box_children_before, kBoxChildrenMax);
        struct sigaction end {};
        end.sa_handler = end_box_and_program;
        sigemptyset(&end.sa_mask);
        sigaction(SIGTERM, &end, &term_before);
        sigaction(SIGINT, &end, &int_before);
    }
    ~box_signals() {
        sigaction(SIGTERM, &term_before, nullptr);
        sigaction(SIGINT, &int_before, nullptr);
    }
    box_signals(const box_signals&) = delete;
    box_signals& operator=(const box_signals&) = delete;
};

// Opens the default playback device as a push-mode stream with the current driver hint;
// the audio subsystem stays initialised only while a stream is open.
SDL_AudioStream* try_stream() {
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return nullptr;
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, kSampleRate};
    SDL_AudioStream* opened = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!opened) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return opened;
}

// An attempt to open the sound output on a worker thread. Opening can take a quarter of a
// second when no device answers (the sound server's client reads its configuration
// afresh each time), which a frame must not wait for. The worker leaves its stream in
// attempt_stream and then sets attempt_done; `stream` itself belongs to the main thread,
// which adopts the new stream once it sees the attempt done.
snd_opener_fn opener = snd_open_stream;
SDL_Thread* attempt;
SDL_AudioStream* attempt_stream;
std::atomic<bool> attempt_done;

int attempt_main(void*) {
    attempt_stream = opener();
    attempt_done.store(true, std::memory_order_release);
    return 0;
}

// Waits for the attempt (at once when it is done) and takes its stream.
void adopt_attempt() {
    plat_join(attempt);
    attempt = nullptr;
    stream = attempt_stream;
    attempt_stream = nullptr;
}

}  // namespace

void plat_window_size(int usable_h, int* width, int* height) {
    if (usable_h > 0 && usable_h <= 859) {
        *height = usable_h - 60;
        *width = *height * 8 / 5;
    } else {
        *width = 1280;
        *height = 800;
    }
}

bool plat_video_init() {
    display_error[0] = 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO)) return true;
    const char* why = SDL_GetError();
    snprintf(display_error, sizeof display_error, "%s", why && *why ? why : "no video device");
    return false;
}

bool plat_open() {
    open_error[0] = 0;
    if (!plat_video_init()) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Rect usable{};
    const bool known = SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable);
    int w = 0, h = 0;
    plat_window_size(known ? usable.h : 0, &w, &h);
    win = SDL_CreateWindow("Zelko CD", w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!win) {   // with SDL_WINDOW_OPENGL this is where a missing OpenGL library shows
        snprintf(open_error, sizeof open_error, "the window could not be opened: %s", SDL_GetError());
        return false;
    }
    gl_context = SDL_GL_CreateContext(win);
    if (!gl_context) {
        snprintf(open_error, sizeof open_error, "no OpenGL context: %s", SDL_GetError());
        SDL_DestroyWindow(win);
        win = nullptr;
        return false;
    }
    // SDL loaded the OpenGL library for the window: every entry point comes from it.
    if (!gl_load(SDL_GL_GetProcAddress, open_error, int(sizeof open_error)) || !video_init()) {
        plat_close();
        return false;
    }
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    sdl_icon(win);
    resize_step();
    input_init();
    return true;
}

void plat_close() {
    if (gl_context) {
        video_shutdown();
        SDL_GL_DestroyContext(gl_context);
        gl_context = nullptr;
        gl_unload();
    }
    if (win) SDL_DestroyWindow(win);
    win = nullptr;
}

void plat_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        input_event(&e);
        switch (e.type) {
            case SDL_EVENT_QUIT:
            case SDL_EVENT_WINDOW_CLOSE_REQUESTED: app_quit = 1; break;
            case SDL_EVENT_WINDOW_RESIZED:
            case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
                resize_step();
                exposed = true;
                break;
            case SDL_EVENT_WINDOW_EXPOSED: exposed = true; break;
            case SDL_EVENT_KEY_DOWN: {
                if (e.key.repeat) break;
                const bool alt = (e.key.mod & SDL_KMOD_ALT) != 0, gui = (e.key.mod & SDL_KMOD_GUI) != 0;
                if ((e.key.scancode == SDL_SCANCODE_RETURN && alt) || (e.key.key == SDLK_F && gui))
                    app_toggle_fullscreen();
                break;
            }
            case SDL_EVENT_MOUSE_MOTION:
                mouse_report(e.motion.x, e.motion.y, (e.motion.state & SDL_BUTTON_LMASK) != 0, 0);
                break;
            case SDL_EVENT_MOUSE_BUTTON_DOWN:
            case SDL_EVENT_MOUSE_BUTTON_UP:
                if (e.button.button == SDL_BUTTON_LEFT)
                    mouse_report(e.button.x, e.button.y, e.type == SDL_EVENT_MOUSE_BUTTON_DOWN, 0);
                break;
            case SDL_EVENT_MOUSE_WHEEL:
                if (e.wheel.y != 0.0f) mouse_report(e.wheel.mouse_x, e.wheel.mouse_y, false, e.wheel.y > 0 ? 1 : -1);
                break;
            default: break;
        }
    }
}

void plat_fullscreen(bool on) {
    if (!win) return;
    SDL_SetWindowFullscreen(win, on);
    resize_step();
}

void plat_vsync(int interval) { SDL_GL_SetSwapInterval(interval); }

void video_present() {
    if (!win) return;
    SDL_GL_SwapWindow(win);
    ++presents;
}

uint64_t plat_presents() { return presents; }

bool plat_take_exposed() {
    const bool was = exposed;
    exposed = false;
    return was;
}

void plat_error(const char* message) {
    if (plat_no_boxes) {   // a test harness: nobody is there to press OK
        fprintf(stderr, "orvane: %s\n", message);
        return;
    }
    // Set before the line below, so that whoever reads it can end the program (and its
    // box) from then on. Without a display there is no box: the error stream has the text.
    box_signals ending;
    fprintf(stderr, "orvane: %s\n", message);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Zelko CD", message, win);
}

int (*plat_ask_hook)(const char* message, int nchoices);

int plat_ask(const char* message, const char* const* choices, int nchoices) {
    if (plat_ask_hook || plat_no_boxes || nchoices <= 0) {
        fprintf(stderr, "orvane: %s\n", message);
        return plat_ask_hook ? plat_ask_hook(message, nchoices) : nchoices - 1;
    }
    constexpr int kMaxChoices = 4;
    SDL_MessageBoxButtonData buttons[kMaxChoices] = {};
    const int n = std::min(nchoices, kMaxChoices);
    for (int i = 0; i < n; ++i) {
        buttons[i].buttonID = i;
        buttons[i].text = choices[i];
    }
    buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    buttons[n - 1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_ERROR, win, "Zelko CD", message, n, buttons, nullptr};
    box_signals ending;   // before the line below, as for plat_error
    fprintf(stderr, "orvane: %s\n", message);
    int chosen = -1;
    // A box that cannot be shown (no display) or is closed answers with the last choice.
    if (!SDL_ShowMessageBox(&box, &chosen) || chosen < 0 || chosen >= n) return nchoices - 1;
    return chosen;
}

const char* plat_display_error() { return display_error[0] ? display_error : nullptr; }
const char* plat_open_error() { return open_error[0] ? open_error : nullptr; }

void plat_tell_no_display() {
    fprintf(stderr, "orvane: no display could be opened (%s).\n"
                    "The window needs a display; --frames N runs a disc without one (see orvane --help).\n",
            display_error[0] ? display_error : "no video device");
}

int plat_mkdir(const char* path) { return mkdir(path, 0755) == 0 ? 0 : -1; }

double plat_time() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

uint32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void Sleep(uint32_t ms) { SDL_Delay(ms); }

double plat_refresh_rate() {
    const SDL_DisplayID display = win ? SDL_GetDisplayForWindow(win) : SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
    return mode && mode->refresh_rate >= 1.0f ? double(mode->refresh_rate) : 60.0;
}

double plat_pace_step(double* due, double now, double period) {
    const double wait = *due > now ? *due - now : 0.0;
    *due = std::max(*due, now) + period;   // a late frame moves the schedule, never doubles up
    return wait;
}

void plat_sleep_until(double t) {
    const double wait = t - plat_time();
    if (wait > 0.0) SDL_DelayNS(uint64_t(wait * 1e9));
}

void plat_pace_frame() {
    static double due;
    const double wait = plat_pace_step(&due, plat_time(), 1.0 / plat_refresh_rate());
    if (wait > 0.0) SDL_DelayNS(uint64_t(wait * 1e9));   // a plain sleep: nothing spins
}

SDL_Thread* plat_thread(plat_thread_fn fn) { return SDL_CreateThread(fn, "preview", nullptr); }

void plat_join(SDL_Thread* thread) {
    if (thread) SDL_WaitThread(thread, nullptr);
}

float plat_dpi() { return dpi; }

SDL_AudioStream* snd_open_stream() {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "1024");
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "");
    SDL_AudioStream* opened = try_stream();
    char error[256] = "";
    if (!opened) {
        snprintf(error, sizeof error, "%s", SDL_GetError());
        for (int i = 0, n = SDL_GetNumAudioDrivers(); i < n && !opened; ++i) {
            const char* name = SDL_GetAudioDriver(i);
            if (!name || !strcmp(name, "dummy") || !strcmp(name, "disk")) continue;
            SDL_SetHint(SDL_HINT_AUDIO_DRIVER, name);
            opened = try_stream();
        }
    }
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    if (!opened) {
        if (!told.exchange(true)) fprintf(stderr, "no sound: %s\n", error);
        return nullptr;
    }
    const char* device = SDL_GetAudioDeviceName(SDL_GetAudioStreamDevice(opened));
    fprintf(stderr, "sound: %s, %s\n", SDL_GetCurrentAudioDriver(), device ? device : "?");
    SDL_ResumeAudioStreamDevice(opened);
    return opened;
}

void snd_set_opener(snd_opener_fn fn) { opener = fn ? fn : snd_open_stream; }

bool snd_open() {
    if (attempt) adopt_attempt();
    if (stream) return true;
    stream = opener();
    return stream != nullptr;
}

void snd_open_begin() {
    if (stream || attempt) return;
    attempt_done.store(false, std::memory_order_relaxed);
    attempt = plat_thread(attempt_main);
    if (!attempt) snd_open();   // no thread to spare: tried here, as the start-up does
}

int snd_open_result() {
    if (attempt) {
        if (!attempt_done.load(std::memory_order_acquire)) return -1;
        adopt_attempt();
    }
    return stream ? 1 : 0;
}

int snd_busy() {
    if (!stream) return 0;
    const int bytes = SDL_GetAudioStreamQueued(stream);
    return bytes > 0 ? bytes / kFrameBytes : 0;
}

bool snd_put(const int16_t* frames, int count) {
    if (!stream || count < 0) return false;
    if (snd_busy() + count > SND_MAX_QUEUED) return false;
    return SDL_PutAudioStreamData(stream, frames, count * kFrameBytes);
}

void snd_close() {
    if (attempt) adopt_attempt();   // an attempt still running is waited for
    if (!stream) return;
    SDL_DestroyAudioStream(stream);
    stream = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
