#include "update.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "app.h"
#include "build_id.h"
#include "datalock.h"
#include "files.h"
#include "install.h"

extern char** environ;

// Build settings: the release service's two base addresses and the Ed25519 public key
// (64 hexadecimal digits) its release files are signed with. Empty: no updates.
#ifndef ORVANE_UPDATE_API
#define ORVANE_UPDATE_API ""
#endif
#ifndef ORVANE_UPDATE_FILES
#define ORVANE_UPDATE_FILES ""
#endif
#ifndef ORVANE_UPDATE_KEY
#define ORVANE_UPDATE_KEY ""
#endif

namespace {

enum : int { IDLE, CHECKING, UP_TO_DATE, OFFERED, DOWNLOADING, READY, FAILED, RESTARTING };

// The release file of this build's own processor, as the packaging names it: an update
// never puts a program in place that this machine cannot run. A processor without a
// release file of its own gets no updates.
#if defined(__aarch64__)
#define ORVANE_UPDATE_ARCH "aarch64"
#elif defined(__x86_64__)
#define ORVANE_UPDATE_ARCH "x86_64"
#else
#define ORVANE_UPDATE_ARCH ""
#endif
constexpr const char* kAsset = "orvane-linux-" ORVANE_UPDATE_ARCH ".AppImage";
constexpr bool kHaveAsset = sizeof ORVANE_UPDATE_ARCH > 1;
constexpr const char* kLatest = "/repos/tevrin/orvane/releases/latest";
constexpr const char* kRef = "/repos/tevrin/orvane/git/ref/tags/%s";
constexpr const char* kTagObject = "/repos/tevrin/orvane/git/tags/%s";
constexpr const char* kDownload = "/tevrin/orvane/releases/download/%s/%s%s";   // tag, file, suffix
constexpr const char* kPage = "/tevrin/orvane/releases/tag/%s";

constexpr long long kReplyLimit = 1 << 20;          // metadata replies
constexpr long long kSigLimit = 4096;
constexpr long long kFileLimit = 1024LL << 20;     // a release file: 1 GiB at most
constexpr int kFirstBackoff = 30, kMaxBackoff = 3600;   // seconds between failed checks
constexpr int kMaxTagHops = 4;                      // annotated tags naming tags

std::atomic<int> state{IDLE};
char tag[32];
char tmp[1024];
char reply[16384];
char digest[65];            // the service's SHA-256 of the release file, when it gives one
char release_file[4200];    // the verified download waiting to be applied ("" = none)
file_out release_out;       // the download: a temporary file beside the AppImage it replaces
char image[4096];           // the AppImage it replaces
bool new_copy;              // applied: the new AppImage is in place (else the release page opens)
bool restarted;             // the new copy (or the page) has been started

struct settings {
    std::string api, files;
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    bool usable = false;
    std::string commit;
};
settings cfg_update;
bool configured;

std::atomic<long long> next_check_ms{0};
std::atomic<int> failures{0};

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool https(const char* base) { return !strncmp(base, "https://", 8) && base[8]; }

void configure_default() {
    if (configured) return;
    update_configure(ORVANE_UPDATE_API, ORVANE_UPDATE_FILES, ORVANE_UPDATE_KEY, build_id);
}

// ---- outside programs ----

// Runs argv directly (no shell) with standard input from the null device and its
// output discarded; waits and answers whether it exited with 0.
bool spawn(const char* const* argv, bool wait) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int e = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) return false;
    if (!wait) return true;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fetches url into out with curl: https only (redirects too), certificates checked
// (curl's default, never switched off), no user configuration file, a size limit.
bool fetch(const std::string& url, const char* out, long long limit) {
    char max[32];
    snprintf(max, sizeof max, "%lld", limit);
    const char* argv[] = {"curl", "-q", "--fail", "--silent", "--location", "--proto", "=https", "--proto-redir", "=https",
                          "--connect-timeout", "10", "--max-time", "300", "--max-filesize", max,
                          "--output", out, "--url", url.c_str(), nullptr};
    if (!spawn(argv, true)) return false;
    // The limit holds even when the server announced no size.
    struct stat st;
    return stat(out, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
}

// A fresh temporary next to `near` (a path prefix: folder + "/" + name start).
int make_temp(const char* prefix) {
    if (!install_fmt(tmp, sizeof tmp, "%s.XXXXXX", prefix)) return -1;
    int fd = mkstemp(tmp);
    if (fd < 0) tmp[0] = 0;
    return fd;
}

// ---- metadata ----

// The reply of the metadata service for path, in `reply` (empty on failure).
bool api_get(const char* path) {
    reply[0] = 0;
    int fd = make_temp(".orvane-api.json");   // in the data folder (the working directory)
    if (fd < 0) return false;
    close(fd);
    bool ok = fetch(cfg_update.api + path, tmp, kReplyLimit);
    if (ok) {
        FILE* f = file_open_read(tmp);
        size_t n = f ? fread(reply, 1, sizeof reply - 1, f) : 0;
        if (f) fclose(f);
        reply[n] = 0;
        ok = n > 0;
    }
    unlink(tmp);
    tmp[0] = 0;
    return ok;
}

// The string value after the first "key" at or after `from`: blanks and ':' skipped, a
// value in double quotes without a backslash, shorter than max.
bool json_str(const char* from, const char* key, char* out, size_t max) {
    char quoted[64];
    if (!install_fmt(quoted, sizeof quoted, "\"%s\"", key)) return false;
    const char* p = strstr(from, quoted);
    if (!p) return false;
    p += strlen(quoted);
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ':') ++p;
    if (*p != '"') return false;
    const char* v = ++p;
    while (*p && *p != '"' && *p != '\\') ++p;
    if (*p != '"' || size_t(p - v) >= max) return false;
    memcpy(out, v, size_t(p - v));
    out[p - v] = 0;
    return true;
}

bool is_hex(const char* s, size_t n) {
    if (strlen(s) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool valid_tag(const char* t) {
    if (!isalnum(static_cast<unsigned char>(t[0]))) return false;
    for (const char* c = t; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '-' && *c != '_') return false;
    return true;
}

// The release file's SHA-256 when the latest-release reply gives one for our asset:
// a "digest" of "sha256:" + 64 digits between its name and the next asset's name.
void find_digest() {
    digest[0] = 0;
    char needle[64];
    install_fmt(needle, sizeof needle, "\"%s\"", kAsset);
    const char* at = strstr(reply, needle);
    if (!at) return;
    at += strlen(needle);
    const char* next = strstr(at, "\"name\"");
    char value[80];
    const char* d = strstr(at, "\"digest\"");
    if (!d || (next && d > next) || !json_str(d, "digest", value, sizeof value)) return;
    if (!strncmp(value, "sha256:", 7) && is_hex(value + 7, 64)) memcpy(digest, value + 7, 65);
}

// The commit a tag names: the reference's object, followed through annotated tag
// objects to the commit they point at.
bool tag_commit(char* commit) {
    char path[256], sha[65], type[32];
    if (!install_fmt(path, sizeof path, kRef, tag) || !api_get(path)) return false;
    for (int hop = 0; hop <= kMaxTagHops; ++hop) {
        const char* object = strstr(reply, "\"object\"");
        if (!object || !json_str(object, "sha", sha, sizeof sha) || strlen(sha) != 40) return false;
        // Without a type the object is taken as the commit itself.
        if (!json_str(object, "type", type, sizeof type) || !strcmp(type, "commit")) {
            memcpy(commit, sha, 41);
            return true;
        }
        if (strcmp(type, "tag") != 0 || !is_hex(sha, 40)) return false;
        if (!install_fmt(path, sizeof path, kTagObject, sha) || !api_get(path)) return false;
    }
    return false;
}

void check_failed() {
    int n = failures.fetch_add(1) + 1;
    long long wait = kFirstBackoff;
    for (int i = 1; i < n && wait < kMaxBackoff; ++i) wait *= 2;
    if (wait > kMaxBackoff) wait = kMaxBackoff;
    next_check_ms.store(now_ms() + wait * 1000);
    state.store(IDLE, std::memory_order_release);
}

int check(void*) {
    char t[32], commit[41];
    if (!api_get(kLatest) || !json_str(reply, "tag_name", t, sizeof t) || !valid_tag(t)) {
        check_failed();
        return 0;
    }
    find_digest();
    memcpy(tag, t, sizeof tag);
    if (!tag_commit(commit)) {
        check_failed();
        return 0;
    }
    failures.store(0);
    state.store(!strcmp(commit, cfg_update.commit.c_str()) ? UP_TO_DATE : OFFERED, std::memory_order_release);
    return 0;
}

// ---- verification ----

bool read_signature(const char* path, unsigned char sig[crypto_sign_BYTES]) {
    FILE* f = file_open_read(path);
    if (!f) return false;
    char text[kSigLimit + 1];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    if (n == crypto_sign_BYTES) {   // the raw signature
        memcpy(sig, text, n);
        return true;
    }
    text[n] = 0;   // or its hexadecimal text, blanks around it allowed
    size_t bin_len = 0;
    const char* end;
    const char* start = text + strspn(text, " \t\r\n");
    return sodium_hex2bin(sig, crypto_sign_BYTES, start, strlen(start), " \t\r\n", &bin_len, &end) == 0 &&
           bin_len == crypto_sign_BYTES && end[strspn(end, " \t\r\n")] == 0;
}

// Verifies the open file against the signature (and the service's checksum when one
// was given). The signature is what counts; a checksum alone is never enough.
bool verify_fd(int fd, const unsigned char sig[crypto_sign_BYTES]) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kFileLimit) return false;
    size_t size = size_t(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return false;
    const unsigned char* data = static_cast<const unsigned char*>(map);
    bool ok = crypto_sign_verify_detached(sig, data, size, cfg_update.key) == 0;
    if (ok && digest[0]) {
        unsigned char h[crypto_hash_sha256_BYTES];
        char hex[2 * crypto_hash_sha256_BYTES + 1];
        crypto_hash_sha256(h, data, size);
        sodium_bin2hex(hex, sizeof hex, h, sizeof h);
        ok = strcasecmp(hex, digest) == 0;
    }
    munmap(map, size);
    return ok;
}

unsigned char signature[crypto_sign_BYTES];

int download(void*) {
    char url[256], sig_path[1024];
    // The file lands next to the AppImage it replaces, so the rename stays within one
    // file system; the signature goes to the data folder.
    if (!file_begin(&release_out, image) || !install_fmt(release_file, sizeof release_file, "%s", release_out.tmp.c_str())) {
        file_abort(&release_out);
        release_file[0] = 0;
        state.store(FAILED, std::memory_order_release);
        return 0;
    }
    bool ok = install_fmt(url, sizeof url, kDownload, tag, kAsset, "") && fetch(cfg_update.files + url, release_file, kFileLimit);
    int fd = ok ? make_temp(".orvane-sig") : -1;
    ok = fd >= 0;
    if (ok) {
        close(fd);
        memcpy(sig_path, tmp, sizeof sig_path);
        ok = install_fmt(url, sizeof url, kDownload, tag, kAsset, ".sig") &&
             fetch(cfg_update.files + url, sig_path, kSigLimit) &&
             read_signature(sig_path, signature);
        unlink(sig_path);
    }
    if (ok) {
        int rf = open(release_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = rf >= 0 && verify_fd(rf, signature);
        if (rf >= 0) close(rf);
    }
    if (!ok) {
        file_abort(&release_out);
        release_file[0] = 0;
        state.store(FAILED, std::memory_order_release);
        return 0;
    }
    state.store(READY, std::memory_order_release);
    return 0;
}

// Checks the file once more through the descriptor that then makes it executable, and
// puts it over the AppImage only while its name still leads to the file made for it.
bool replace_image() {
    int fd = open(release_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !release_out.f) {
        if (fd >= 0) close(fd);
        file_abort(&release_out);
        return false;
    }
    struct stat a, b, made;
    bool ok = verify_fd(fd, signature) && fchmod(fd, 0755) == 0 && fstat(fd, &a) == 0 && lstat(release_file, &b) == 0 &&
              fstat(fileno(release_out.f), &made) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
              a.st_dev == made.st_dev && a.st_ino == made.st_ino;
    close(fd);
    if (!ok) file_abort(&release_out);
    return ok && file_commit(&release_out);
}

bool default_spawn(update_thread_fn fn) {
    SDL_Thread* t = SDL_CreateThread(fn, "preview", nullptr);
    if (!t) return false;
    SDL_DetachThread(t);
    return true;
}

}  // namespace

update_spawn_fn update_spawn = default_spawn;

bool update_configure(const char* api_base, const char* file_base, const char* key_hex, const char* commit) {
    configured = true;
    cfg_update = settings{};
    cfg_update.api = api_base ? api_base : "";
    cfg_update.files = file_base ? file_base : "";
    cfg_update.commit = commit ? commit : "";
    size_t len = 0;
    bool ok = sodium_init() >= 0 && key_hex && strlen(key_hex) == 2 * crypto_sign_PUBLICKEYBYTES &&
              sodium_hex2bin(cfg_update.key, sizeof cfg_update.key, key_hex, strlen(key_hex), nullptr, &len, nullptr) == 0 &&
              len == crypto_sign_PUBLICKEYBYTES && https(cfg_update.api.c_str()) && https(cfg_update.files.c_str()) &&
              kHaveAsset;
    cfg_update.usable = ok;
    return ok;
}

void update_reset() {
    state.store(IDLE);
    next_check_ms.store(0);
    failures.store(0);
    tag[0] = digest[0] = release_file[0] = image[0] = 0;
    new_copy = restarted = false;
}

int update_state() { return state.load(std::memory_order_acquire); }

void update_start_check() {
    configure_default();
    if (!cfg_update.usable || cfg_update.commit.size() != 40 || !uitest_prefix.empty()) return;
    if (state.load(std::memory_order_acquire) != IDLE || now_ms() < next_check_ms.load()) return;
    state.store(CHECKING, std::memory_order_release);
    if (!update_spawn(check)) check_failed();
}

const char* update_label() {
    switch (state.load(std::memory_order_acquire)) {
        case UP_TO_DATE: return "Up to date";
        case OFFERED: return "Update";
        case DOWNLOADING:
        case READY: return "Downloading...";
        case FAILED: return "Update failed";
        case RESTARTING: return "Restarting...";
    }
    return nullptr;
}

bool update_ready() { return state.load(std::memory_order_acquire) == OFFERED; }

void update_download() {
    if (state.load(std::memory_order_acquire) != OFFERED) return;
    release_file[0] = 0;
    // A plain build has nothing to replace: applying it opens the release's page, so
    // nothing is fetched for nothing.
    if (!install_appimage(image, sizeof image)) {
        image[0] = 0;
        state.store(READY, std::memory_order_release);
        return;
    }
    state.store(DOWNLOADING, std::memory_order_release);
    if (!update_spawn(download)) state.store(FAILED, std::memory_order_release);
}

bool update_apply() {
    if (state.load(std::memory_order_acquire) != READY) return false;
    if (release_file[0]) {
        if (!replace_image()) {
            unlink(release_file);
            release_file[0] = 0;
            state.store(FAILED, std::memory_order_release);
            return false;
        }
        release_file[0] = 0;
        new_copy = true;
    } else {
        new_copy = false;
    }
    // The new copy reads the settings and the game's saves as soon as it starts: it is
    // started at the end, after the quit's save point has written them.
    restarted = false;
    state.store(RESTARTING, std::memory_order_release);
    return true;
}

bool update_restarting() { return state.load(std::memory_order_acquire) == RESTARTING && !restarted; }

bool update_restart() {
    if (!update_restarting()) return false;
    restarted = true;
    if (new_copy) {
        // The new copy waits until this one has let go of the data folder.
        setenv(DATALOCK_AFTER_UPDATE, "1", 1);
        const char* argv[] = {image, nullptr};
        const bool started = spawn(argv, false);
        unsetenv(DATALOCK_AFTER_UPDATE);
        return started;
    }
    char page[256];
    if (!install_fmt(page, sizeof page, kPage, tag)) return false;
    std::string url = cfg_update.files + page;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    return spawn(argv, false);
}
