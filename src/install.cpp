#include "install.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datalock.h"
#include "files.h"
#include "platform.h"
#include "res.h"
#include "ui_fonts.h"
#include "window.h"

extern char** environ;

tool_window_fn install_window = gfx_window;
const char* install_exe_override = nullptr;

namespace {

constexpr int kPath = 4096;
constexpr int kCanvasW = 320, kCanvasH = 160;
constexpr int kEsc = 27;
constexpr gfx_color kNote = 0x606060, kField = 0xEEEEEE, kFolder = 0xCF4F0B;
constexpr size_t kEntryMax = 40959;

constexpr const char* kAppFile = "orvane.AppImage";
constexpr const char* kRecord = "install_path";
constexpr const char* kIconDir = "/icons/hicolor/256x256/apps";
constexpr const char* kIconFile = "/icons/hicolor/256x256/apps/orvane.png";
constexpr const char* kMenuDir = "/applications";
constexpr const char* kMenuFile = "/applications/orvane.desktop";

constexpr const char* kMsgCreate = "Can't create that folder. Pick another one.";
constexpr const char* kMsgWrite = "Can't write there. Pick another folder.";
constexpr const char* kMsgCopy = "Copy failed. Out of space?";
constexpr const char* kMsgMenu = "Couldn't add the app menu entry.";
constexpr const char* kMsgPicker = "No folder picker. Drop a folder here.";
constexpr const char* kMsgRemove = "Couldn't remove it. Check the folder.";
// A folder whose name would break the desktop entry's lines.
constexpr const char* kMsgName = "That folder's name can't be used. Pick another one.";

char home[kPath], share[kPath];
char old[kPath];
int old_desk;
char self[kPath];
char dir[kPath], dst[kPath];
int desk = 1;
int page;
const char* err = "";
bool only_uninstall;
char shown[kPath], shown_for[kPath];
bool shown_valid;

bool has_control(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F) return true;
    return false;
}

bool is_dir(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* p) {
    struct stat st;
    return lstat(p, &st) == 0;
}

// The real path of p into out; false when it cannot be resolved or would not fit.
bool real(const char* p, char* out, size_t size) {
    char* r = realpath(p, nullptr);
    if (!r) return false;
    bool ok = install_fmt(out, size, "%s", r);
    free(r);
    return ok;
}

const char* base_name(const char* p) {
    const char* slash = strrchr(p, '/');
    return slash ? slash + 1 : p;
}

// ---- outside programs ----

bool have(const char* name) {
    const char* path = getenv("PATH");
    if (!path) return false;
    while (*path) {
        const char* end = strchr(path, ':');
        size_t len = end ? size_t(end - path) : strlen(path);
        char full[kPath];
        if (len > 0 && install_fmt(full, sizeof full, "%.*s/%s", int(len), path, name)) {
            struct stat st;
            if (stat(full, &st) == 0 && S_ISREG(st.st_mode) && access(full, X_OK) == 0) return true;
        }
        path += len;
        if (*path == ':') ++path;
    }
    return false;
}

// Runs a fixed command line through the shell; true when it exited with 0 and gave a
// non-empty first line that fits out (newline removed).
bool line_from(const char* command, char* out, size_t size) {
    FILE* p = popen(command, "r");
    if (!p) return false;
    char line[kPath];
    bool got = fgets(line, sizeof line, p) != nullptr;
    // Read the rest so the program never blocks on a full pipe.
    char sink[256];
    while (fgets(sink, sizeof sink, p)) {}
    int status = pclose(p);
    if (!got || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
    else if (n == sizeof line - 1) return false;   // a line longer than any path we take
    return n > 0 && install_fmt(out, size, "%s", line);
}

// Starts argv[0] from the search path with the current environment; waits when asked.
bool run(const char* const* argv, bool wait) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    if (wait) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    return true;
}

// ---- files ----

// Makes the folder (and every folder along its path) and enters it; false with errno
// saying why: the first step that failed for a reason other than an existing folder.
bool enter_folder(const char* path) {
    char p[kPath];
    if (!install_fmt(p, sizeof p, "%s", path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    int why = 0;
    for (char* s = p + 1;; ++s) {
        if (*s != '/' && *s) continue;
        const char c = *s;
        *s = 0;
        if (plat_mkdir(p) != 0 && errno != EEXIST && !why) why = errno;
        *s = c;
        if (!c) break;
    }
    if (chdir(p) == 0) return true;
    if (!why || errno == ENOTDIR) why = errno;   // a file where the folder should be says so itself
    errno = why;
    return false;
}

void mkdirs(const char* path) {
    char p[kPath];
    if (!install_fmt(p, sizeof p, "%s", path)) return;
    for (char* s = p + 1; *s; ++s) {
        if (*s != '/') continue;
        *s = 0;
        plat_mkdir(p);
        *s = '/';
    }
    plat_mkdir(p);
}

// Writes the file whole with the given mode, or leaves the one there as it was; a link
// of that name is replaced, never written through. True when every byte was written and
// the file is in place.
bool write_file(const char* path, const void* data, size_t len, mode_t mode) {
    file_out out;
    if (!file_begin(&out, path, "wb", file_links::replace)) return false;
    fchmod(fileno(out.f), mode);
    return (len == 0 || fwrite(data, 1, len, out.f) == len) && file_commit(&out);
}

// The Exec key's quoting: the path in double quotes, '"', '`' and '$' preceded by two
// backslashes, a backslash written as four, '%' doubled.
std::string exec_quote(const char* path) {
    std::string q = "\"";
    for (const char* c = path; *c; ++c) {
        switch (*c) {
            case '"': case '`': case '$': q += "\\\\"; q += *c; break;
            case '\\': q += "\\\\\\\\"; break;
            case '%': q += "%%"; break;
            default: q += *c;
        }
    }
    return q + "\"";
}

bool write_entry(const char* path) {
    std::string q = exec_quote(old);
    char text[kEntryMax + 1];
    if (!install_fmt(text, sizeof text,
             "[Desktop Entry]\nType=Application\nName=Orvane\nComment=Zelko CD\nExec=%s\nIcon=orvane\n"
             "Terminal=false\nCategories=Game;ActionGame;\nKeywords=zelko;brackwen;kova;zarn;cd;\n"
             "StartupWMClass=orvane\nActions=uninstall;\n\n[Desktop Action uninstall]\nName=Uninstall\n"
             "Exec=env ORVANE_UNINSTALL=1 %s\n",
             q.c_str(), q.c_str()))
        return false;
    return write_file(path, text, strlen(text), 0755);
}

bool desktop_dir(char* out, size_t size) {
    char d[kPath] = "";
    if (!(have("xdg-user-dir") && line_from("xdg-user-dir DESKTOP 2>/dev/null", d, sizeof d)) &&
        !install_fmt(d, sizeof d, "%s/Desktop", home))
        return false;
    if (d[0] != '/' || !strcmp(d, home) || !is_dir(d)) return false;
    return install_fmt(out, size, "%s/orvane.desktop", d);
}

void refresh() {
    char apps[kPath];
    if (!have("update-desktop-database") || !install_fmt(apps, sizeof apps, "%s%s", share, kMenuDir)) return;
    const char* argv[] = {"update-desktop-database", apps, nullptr};
    run(argv, true);
}

// The record, written whole or not at all: a failed write leaves the previous record.
bool write_record() {
    char text[kPath + 32];
    return install_fmt(text, sizeof text, "%s\n%d\n", old, old_desk) && file_write_whole(kRecord, text, strlen(text));
}

void read_record() {
    old[0] = 0;
    old_desk = 0;
    FILE* f = file_open_read(kRecord, "r");
    if (!f) return;
    char line[kPath + 2];
    if (fgets(line, sizeof line, f)) {
        size_t n = strcspn(line, "\n");
        // A first line that does not fit is no record we wrote.
        if (line[n] == '\n' || feof(f)) {
            line[n] = 0;
            install_fmt(old, sizeof old, "%s", line);
            char second[32];
            if (fgets(second, sizeof second, f)) old_desk = atoi(second) ? 1 : 0;
        }
    }
    fclose(f);
}

// Removes a copy the installer made: only a regular file named "orvane.AppImage",
// never through a symbolic link. A missing file counts as removed.
bool remove_copy(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || strcmp(base_name(path), kAppFile) != 0) return false;
    return unlink(path) == 0 || errno == ENOENT;
}

// ---- install and uninstall ----

// Copies the running program over dst through a temporary file beside it. A link named
// like the copy is replaced by it, never written through.
bool copy_self() {
    FILE* in = file_open_read(self);
    if (!in) return false;
    file_out out;
    bool ok = file_begin(&out, dst, "wb", file_links::replace);
    if (ok) fchmod(fileno(out.f), 0755);
    static char block[65536];
    while (ok) {
        const size_t n = fread(block, 1, sizeof block, in);
        if (n && fwrite(block, 1, n, out.f) != n) ok = false;
        if (n < sizeof block) break;
    }
    ok = ok && !ferror(in);
    fclose(in);
    return ok && file_commit(&out);
}

const char* install() {
    char want[kPath];
    if (dir[0] != '/' || has_control(dir)) return kMsgName;
    mkdirs(dir);
    if (!is_dir(dir)) return kMsgCreate;
    if (access(dir, W_OK) != 0) return kMsgWrite;
    // The folder as it really is names the copy everywhere (entry, record).
    if (!real(dir, want, sizeof want) || has_control(want)) return kMsgName;
    if (!install_fmt(dst, sizeof dst, "%s/%s", want, kAppFile)) return kMsgCreate;

    char now[kPath];
    bool same = real(dst, now, sizeof now) && !strcmp(now, self);
    if (!same) {
        if (!copy_self()) return kMsgCopy;
    }
    chmod(dst, 0755);
    char prev[kPath];
    memcpy(prev, old, sizeof prev);
    if (!real(dst, old, sizeof old)) install_fmt(old, sizeof old, "%s", dst);

    char p[kPath];
    if (install_fmt(p, sizeof p, "%s%s", share, kIconDir)) mkdirs(p);
    size_t png_len;
    const uint8_t* png = icon_png(&png_len);
    if (png_len && install_fmt(p, sizeof p, "%s%s", share, kIconFile)) write_file(p, png, png_len, 0644);

    if (!install_fmt(p, sizeof p, "%s%s", share, kMenuDir)) return kMsgMenu;
    mkdirs(p);
    if (!install_fmt(p, sizeof p, "%s%s", share, kMenuFile) || !write_entry(p)) {
        memcpy(old, prev, sizeof old);   // no record is written, so nothing changed
        return kMsgMenu;
    }

    old_desk = 0;
    char shortcut[kPath];
    if (desktop_dir(shortcut, sizeof shortcut)) {
        unlink(shortcut);
        if (desk && write_entry(shortcut)) {
            old_desk = 1;
            if (have("gio")) {
                const char* argv[] = {"gio", "set", shortcut, "metadata::trusted", "true", nullptr};
                run(argv, true);
            }
        }
    }
    refresh();
    // The previous copy goes only once the record names the new one.
    if (write_record() && prev[0] && strcmp(prev, old) != 0) remove_copy(prev);
    return nullptr;
}

const char* uninstall() {
    if (old[0] && !remove_copy(old)) return kMsgRemove;
    char p[kPath];
    if (install_fmt(p, sizeof p, "%s%s", share, kMenuFile)) unlink(p);
    if (install_fmt(p, sizeof p, "%s%s", share, kIconFile)) unlink(p);
    if (desktop_dir(p, sizeof p)) unlink(p);
    refresh();
    unlink(kRecord);
    old[0] = 0;
    old_desk = 0;
    return nullptr;
}

// ---- pages ----

void frame(const char* title) {
    logo(8, 2);
    panel(8, 36, kCanvasW - 16, kCanvasH - 44, 0xFFFFFF, 0);
    tab(16, 30, title);
}

void heading(const char* s) { text(18, 48, 1, 0, s); }
void note(float y, const char* s) { text(18, y, 2, kNote, s); }
bool button(int slot, const char* label) { return gfx_button(18 + 90 * slot, kCanvasH - 30, 84, label); }

// The folder text of page 0: "~" for the home folder, shortened from the left with
// "..." until it fits beside the Change button.
void make_shown() {
    size_t hl = strlen(home);
    if (hl > 0 && !strncmp(dir, home, hl) && (dir[hl] == '/' || dir[hl] == 0)) install_fmt(shown, sizeof shown, "~%s", dir + hl);
    else install_fmt(shown, sizeof shown, "%s", dir);
    char rest[kPath];
    memcpy(rest, shown, sizeof rest);
    const char* r = rest;
    while (text_w(1, shown) > kCanvasW - 105 && *r) {
        ++r;
        while ((static_cast<unsigned char>(*r) & 0xC0) == 0x80) ++r;
        install_fmt(shown, sizeof shown, "...%s", r);
    }
    memcpy(shown_for, dir, sizeof shown_for);
    shown_valid = true;
}

void pick_folder() {
    char picked[kPath];
    int r = plat_pick(true, picked, sizeof picked);
    if (r < 0) {
        err = kMsgPicker;
        page = 2;
    } else if (r > 0) {
        memcpy(dir, picked, sizeof dir);
    }
}

int page_install() {
    frame("INSTALL");
    if (gfx_drop[0]) {
        if (is_dir(gfx_drop)) install_fmt(dir, sizeof dir, "%s", gfx_drop);
        gfx_drop[0] = 0;
    }
    if (!shown_valid || strcmp(shown_for, dir) != 0) make_shown();
    text(18, 46, 1, 0, "Install to");
    fill(18, 61, kCanvasW - 98, 15, kField);
    text(22, 62, 1, kFolder, shown);
    if (gfx_button(kCanvasW - 74, 61, 56, "Change")) pick_folder();
    gfx_check(26, 86, "Desktop shortcut", &desk);
    note(104, old[0] ? "Already installed. This updates it." : "App menu entry is always added, so search finds it.");
    if (button(0, "Install")) {
        const char* e = install();
        if (e) err = e, page = 2;
        else page = 1;
    }
    if (button(1, "Cancel") || gfx_key == kEsc) return 2;
    if (old[0] && button(2, "Uninstall")) page = 10;
    return 0;
}

int step() {
    switch (page) {
        case 0: return page_install();
        case 1:
            frame("DONE");
            heading("Installed.");
            note(64, "Pick your Zelko CD disc on first launch.");
            if (button(0, "Play")) {
                const char* argv[] = {dst, nullptr};
                run(argv, false);
                return 1;
            }
            return button(1, "Close") || gfx_key == kEsc ? 1 : 0;
        case 2:
            frame("OOPS");
            heading(err);
            if (button(0, "Back") || gfx_key == kEsc) page = 0;
            return 0;
        case 10:
            frame("UNINSTALL");
            heading("Remove Orvane?");
            note(64, "Saves, settings and your disc are kept.");
            if (button(0, "Remove")) {
                const char* e = uninstall();
                if (e) err = e, page = 12;
                else page = 11;
            }
            if (button(1, "Cancel") || gfx_key == kEsc) {
                if (only_uninstall) return 2;
                page = 0;
            }
            return 0;
        case 11:
            frame("BYE");
            heading("Removed.");
            return button(0, "Close") || gfx_key == kEsc ? 1 : 0;
        case 12:
            frame("OOPS");
            heading(err);
            if (button(0, "Back") || gfx_key == kEsc) page = 10;
            return 0;
    }
    return 1;
}

void set_default(const char* name) {
    if (!getenv(name)) setenv(name, "orvane", 0);
}

}  // namespace

bool install_appimage(char* out, int size) {
    const char* image = getenv("APPIMAGE");
    const char* appdir = getenv("APPDIR");
    if (!image || !appdir || size <= 0) return false;
    char img[kPath], mount[kPath], exe[kPath];
    struct stat st;
    if (!real(image, img, sizeof img) || stat(img, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!real(appdir, mount, sizeof mount) || !real(install_exe_override ? install_exe_override : "/proc/self/exe", exe, sizeof exe))
        return false;
    // The running program must lie inside the mounted image, not merely inherit the
    // variable from some AppImage that started it.
    size_t ml = strlen(mount);
    if (strncmp(exe, mount, ml) != 0 || exe[ml] != '/') return false;
    return install_fmt(out, size_t(size), "%s", img);
}

int plat_home() {
    set_default("SDL_APP_ID");
    set_default("SDL_VIDEO_X11_WMCLASS");
    set_default("SDL_VIDEO_WAYLAND_WMCLASS");

    // Only an absolute home folder is used: a relative one would follow the current folder.
    const char* h = getenv("HOME");
    if (!h || h[0] != '/' || !install_fmt(home, sizeof home, "%s", h)) home[0] = 0;
    const char* x = getenv("XDG_DATA_HOME");
    char data[kPath], why[kPath + 256] = "";
    const bool rooted = x && x[0] == '/' ? install_fmt(share, sizeof share, "%s", x)
                                         : home[0] && install_fmt(share, sizeof share, "%s/.local/share", home);
    if (!rooted || !install_fmt(data, sizeof data, "%s/orvane", share)) {
        if ((x && x[0] == '/') || (h && h[0] == '/'))
            install_fmt(why, sizeof why, "Can't open the data folder: its path is too long.");
        else if (!h || !h[0])
            install_fmt(why, sizeof why, "Can't open the data folder: HOME is not set (nor XDG_DATA_HOME to a full path).");
        else
            install_fmt(why, sizeof why, "Can't open the data folder: HOME (%.1024s) is not a full path (nor XDG_DATA_HOME).", h);
    } else if (!enter_folder(data)) {
        if (!install_fmt(why, sizeof why, "Can't open the data folder %s: %s.", data, strerror(errno)))
            install_fmt(why, sizeof why, "Can't open the data folder: %s.", strerror(errno));
    }
    if (why[0]) {
        plat_error(why);
        return -1;
    }
    if (!datalock_own()) return -1;   // another window plays from this folder
    // The fonts built into the program are under the SIL Open Font License, whose text
    // goes with every copy: the data folder holds it.
    ui_fonts_write_licences("licences");
    read_record();
    shown_valid = false;
    desk = 1;

    if (getenv("ORVANE_UNINSTALL")) {
        page = 10;
        only_uninstall = true;
        install_window(U"Uninstall Orvane", kCanvasW, kCanvasH, step);
        return 0;
    }
    only_uninstall = false;
    // Without a home folder there is nowhere to install to: the program runs as it is.
    if (!home[0] || !install_appimage(self, sizeof self) || !strcmp(self, old)) return 1;

    bool keep = old[0] && exists(old) && strrchr(old, '/') && strrchr(old, '/') != old;
    if (old[0] && !exists(old)) old[0] = 0, old_desk = 0;
    if (keep) install_fmt(dir, sizeof dir, "%.*s", int(strrchr(old, '/') - old), old);
    else if (!install_fmt(dir, sizeof dir, "%s/Applications", home)) return 1;
    page = 0;
    install_window(U"Install Orvane", kCanvasW, kCanvasH, step);
    return 0;
}

int plat_pick(bool folder, char* out, int size) {
    const char* cmd = nullptr;
    if (have("zenity")) {
        cmd = folder ? "zenity --file-selection --directory --title='Install Orvane in...' 2>/dev/null"
                     : "zenity --file-selection --title='Pick your Zelko CD disc' --file-filter='Disc image | *.cue "
                       "*.chd *.iso *.ccd *.CUE *.CHD *.ISO *.CCD' --file-filter='All files | *' 2>/dev/null";
    } else if (have("kdialog")) {
        cmd = folder ? "kdialog --title 'Install Orvane in...' --getexistingdirectory ~ 2>/dev/null"
                     : "kdialog --title 'Pick your Zelko CD disc' --getopenfilename ~ '*.cue *.chd *.iso *.ccd *.CUE "
                       "*.CHD *.ISO *.CCD|Disc image' 2>/dev/null";
    }
    if (!cmd) return -1;
    return size > 0 && line_from(cmd, out, size_t(size)) ? 1 : 0;
}

void sdl_icon(SDL_Window* window) {
    SDL_Surface* s = SDL_CreateSurfaceFrom(icon_size, icon_size, SDL_PIXELFORMAT_ABGR8888,
                                           const_cast<uint8_t*>(icon_rgba()), icon_size * 4);
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    SDL_DestroySurface(s);
}

int install_page() { return page; }
const char* install_shown() { return shown; }

bool install_fmt(char* out, size_t size, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(out, size, f, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= size) {
        if (size) out[0] = 0;
        return false;
    }
    return true;
}
