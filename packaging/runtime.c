/* The AppImage runtime (type 2): this ELF program with a squashfs image of the
 * application folder appended right after its last byte. Started, it mounts the image
 * through FUSE with squashfuse's low-level operations at a temporary folder, or, with
 * --appimage-extract-and-run or APPIMAGE_EXTRACT_AND_RUN=1, extracts it into a temporary
 * folder instead (no FUSE needed), then runs the folder's AppRun with APPIMAGE (the
 * image's real path), APPDIR (the folder), ARGV0 and OWD set, and removes what it made
 * when AppRun ends, or when it is interrupted before. Its own options (--appimage-help
 * lists them) are answered here and never reach the program.
 *
 * The image is compressed with zstd, the only decompressor this runtime carries: it
 * supplies squashfuse's decompressor table itself, so squashfuse's own table, and the
 * zlib, xz, LZO and LZ4 libraries it would pull in, are never linked.
 *
 * build-runtime, beside this file, builds it.
 *
 * Copyright (c) 2026 the Orvane developers
 *
 * Permission is hereby granted, free of charge, to any person obtaining a copy of this
 * software and associated documentation files (the "Software"), to deal in the Software
 * without restriction, including without limitation the rights to use, copy, modify,
 * merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
 * permit persons to whom the Software is furnished to do so, subject to the following
 * conditions:
 *
 * The above copyright notice and this permission notice shall be included in all copies
 * or substantial portions of the Software.
 *
 * THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
 * INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A
 * PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT
 * HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF
 * CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR
 * THE USE OR OTHER DEALINGS IN THE SOFTWARE. */
#define _GNU_SOURCE
#include <squashfuse/ll.h>
#include <squashfuse/traverse.h>
#include <squashfuse/util.h>
#include <zstd.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

/* Sections the AppImage format reserves for update information and signatures; tools
 * look for them, this runtime leaves them empty. */
__attribute__((section(".upd_info"), used)) static char update_info[1024];
__attribute__((section(".sha256_sig"), used)) static char signature[1024];
__attribute__((section(".sig_key"), used)) static char signature_key[8192];

#define RUNTIME_VERSION "1.2"

static char self[PATH_MAX];

static int fail(const char *what) {
    fprintf(stderr, "appimage: %s: %s\n", what, strerror(errno));
    return 1;
}

static const char damaged_hint[] = "it may be damaged: download it again";

/* Set when a block of the image could not be decompressed, by whichever thread read it:
 * a program that then dies of SIGBUS died of a page its image could not give it. */
static volatile sig_atomic_t image_unreadable;

/* The squashfs image starts where the ELF file ends: after the section header table or
 * the last section with contents, whichever lies further. */
static long image_offset(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    Elf64_Ehdr eh;
    long end = -1;
    if (fread(&eh, sizeof eh, 1, f) == 1 && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64) {
        end = (long)(eh.e_shoff + (Elf64_Off)eh.e_shentsize * eh.e_shnum);
        for (int i = 0; i < eh.e_shnum; i++) {
            Elf64_Shdr sh;
            if (fseek(f, (long)(eh.e_shoff + (Elf64_Off)i * eh.e_shentsize), SEEK_SET) != 0 ||
                fread(&sh, sizeof sh, 1, f) != 1) {
                end = -1;
                break;
            }
            if (sh.sh_type != SHT_NOBITS && (long)(sh.sh_offset + sh.sh_size) > end)
                end = (long)(sh.sh_offset + sh.sh_size);
        }
    }
    fclose(f);
    return end;
}

/* ---- decompression: zstd only ---------------------------------------------------------- */

#define SQFS_ZSTD 6   /* the squashfs superblock's number for zstd */

static sqfs_err decompress_zstd(void *in, size_t insz, void *out, size_t *outsz) {
    size_t n = ZSTD_decompress(out, *outsz, in, insz);
    if (ZSTD_isError(n)) {
        image_unreadable = 1;
        return SQFS_ERR;
    }
    *outsz = n;
    return SQFS_OK;
}

sqfs_decompressor sqfs_decompressor_get(sqfs_compression_type type) {
    return type == SQFS_ZSTD ? decompress_zstd : NULL;
}

/* Names for squashfuse's message about an image it cannot read. */
char *sqfs_compression_name(sqfs_compression_type type) {
    static char names[][5] = {"", "zlib", "lzma", "lzo", "xz", "lz4", "zstd"};
    return type > 0 && type < (int)(sizeof names / sizeof names[0]) ? names[type] : NULL;
}

void sqfs_compression_supported(sqfs_compression_type *types) {
    for (int i = 0; i < SQFS_COMP_MAX; i++) types[i] = SQFS_COMP_UNKNOWN;
    types[0] = SQFS_ZSTD;
}

/* ---- signals ----------------------------------------------------------------------------- */

/* From the moment the runtime makes a folder or a mount until it has removed it, the
 * signals that would end it (those not ignored when it started: nohup's SIGHUP stays
 * ignored) are held blocked and taken when it suits: before the program starts they stop
 * the runtime after it has cleaned up, while the program runs SIGTERM and SIGHUP are
 * passed on to it, and SIGINT and SIGQUIT, which the terminal gives the program itself,
 * are let go. The program gets the signal mask and dispositions the runtime got. */
static sigset_t stop_signals, original_mask;
static const int stop_list[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static void hold_stop_signals(void) {
    sigemptyset(&stop_signals);
    for (size_t i = 0; i < sizeof stop_list / sizeof stop_list[0]; i++) {
        struct sigaction sa;
        if (sigaction(stop_list[i], NULL, &sa) == 0 && sa.sa_handler != SIG_IGN) sigaddset(&stop_signals, stop_list[i]);
    }
    /* The program's end is waited for as a signal too; an ignored SIGCHLD would reap it
     * before its status could be read. */
    signal(SIGCHLD, SIG_DFL);
    sigset_t held = stop_signals;
    sigaddset(&held, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &held, &original_mask);
}

/* The stop signal waiting to be taken, 0 when none (or when none is held). */
static int pending_stop(void) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (size_t i = 0; i < sizeof stop_list / sizeof stop_list[0]; i++)
        if (sigismember(&stop_signals, stop_list[i]) && sigismember(&pending, stop_list[i])) return stop_list[i];
    return 0;
}

/* Ends the runtime by sig, as the signal would have ended it had it not been held. */
static void die_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, NULL);   /* delivers the pending one */
    raise(sig);
    _exit(128 + sig);
}

static const char *signal_name(int sig) {
    static const struct {
        int sig;
        const char *name;
    } names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (names[i].sig == sig) return names[i].name;
    return "an unnamed signal";
}

/* ---- extraction ---------------------------------------------------------------------- */

/* Every entry is made relative to the target folder's descriptor, one path component at
 * a time, and nothing already in the target is followed: a link or file where the image
 * has a folder is replaced by the folder, and a file or link of an earlier extraction is
 * replaced, never written through. */

#define EXTRACT_STOPPED (-1)   /* a held stop signal came: ended quietly, for cleaning up */

struct extraction {
    sqfs fs;
    int root;          /* the target folder */
    const char *dir;   /* its name, for messages */
};

static int plain_name(const char *name, size_t len) {
    return len > 0 && len <= NAME_MAX && !(len == 1 && name[0] == '.') &&
           !(len == 2 && name[0] == '.' && name[1] == '.');
}

static int open_dir_at(int parent, const char *name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* Opens the folder name in parent, making it when missing and replacing what is there
 * when that is no folder (a link is removed, not followed); -1 on failure. */
static int enter_dir(int parent, const char *name) {
    if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return -1;
    int fd = open_dir_at(parent, name);
    if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return fd;
    if (unlinkat(parent, name, 0) != 0 || mkdirat(parent, name, 0755) != 0) return -1;
    return open_dir_at(parent, name);
}

/* The folder that holds path's last component, walked (and made) from root; *leaf points
 * at that component. -1 on failure. */
static int open_parent(int root, const char *path, const char **leaf) {
    int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (const char *p = path; fd >= 0;) {
        const char *slash = strchr(p, '/');
        size_t len = slash ? (size_t)(slash - p) : strlen(p);
        if (!plain_name(p, len)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        if (!slash) {
            *leaf = p;
            return fd;
        }
        char name[NAME_MAX + 1];
        memcpy(name, p, len);
        name[len] = 0;
        int next = enter_dir(fd, name);
        close(fd);
        fd = next;
        p = slash + 1;
    }
    return -1;
}

/* A failure to write into the target: names the entry, the folder and the reason (a full
 * file system, say). */
static int write_failed(const struct extraction *x, const char *path) {
    fprintf(stderr, "appimage: cannot extract %s into %s: %s\n", path, x->dir, strerror(errno));
    return 1;
}

/* A failure to read the image itself. */
static int read_failed(const char *path) {
    fprintf(stderr, "appimage: cannot extract %s: part of the image cannot be read; %s\n", path, damaged_hint);
    return 1;
}

static int write_all(int fd, const char *buf, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return -1;
        buf += w;
        n -= (size_t)w;
    }
    return 0;
}

static int extract_file(struct extraction *x, sqfs_inode *inode, int dir, const char *leaf, const char *path) {
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, inode->base.mode & 07777);
    if (fd < 0) return write_failed(x, path);
    static char buf[1 << 16];
    sqfs_off_t pos = 0, size = (sqfs_off_t)inode->xtra.reg.file_size;
    int status = 0;
    while (status == 0 && pos < size) {
        sqfs_off_t n = size - pos < (sqfs_off_t)sizeof buf ? size - pos : (sqfs_off_t)sizeof buf;
        if (pending_stop()) status = EXTRACT_STOPPED;
        else if (sqfs_read_range(&x->fs, inode, pos, &n, buf) != SQFS_OK || n <= 0) status = read_failed(path);
        else if (write_all(fd, buf, (size_t)n) != 0) status = write_failed(x, path);
        pos += n;
    }
    if (close(fd) != 0 && status == 0) status = write_failed(x, path);
    return status;
}

static int extract_entry(struct extraction *x, sqfs_inode *inode, const char *path) {
    const char *leaf;
    int dir = open_parent(x->root, path, &leaf);
    if (dir < 0) return write_failed(x, path);
    mode_t mode = inode->base.mode;
    int status = 0;
    if (S_ISDIR(mode)) {
        int fd = enter_dir(dir, leaf);
        if (fd < 0) status = write_failed(x, path);
        else close(fd);
    } else if (unlinkat(dir, leaf, 0) != 0 && errno != ENOENT) {
        status = write_failed(x, path);
    } else if (S_ISREG(mode)) {
        status = extract_file(x, inode, dir, leaf, path);
    } else if (S_ISLNK(mode)) {
        char target[PATH_MAX];
        size_t size = sizeof target;
        if (sqfs_readlink(&x->fs, inode, target, &size) != SQFS_OK) status = read_failed(path);
        else if (symlinkat(target, dir, leaf) != 0) status = write_failed(x, path);
    }
    close(dir);
    return status;
}

/* Extracts the image, or only the paths that match pattern (shell wildcards, '*' never
 * crossing a '/'; a matching folder brings everything below it), into dir (which exists
 * and must be a folder itself, not a link to one). 0 when done, EXTRACT_STOPPED when a
 * held stop signal came, else 1 with the reason told. */
static int extract(long offset, const char *dir, const char *pattern) {
    struct extraction x = {.dir = dir};
    x.root = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (x.root < 0) return fail(dir);
    if (sqfs_open_image(&x.fs, self, (size_t)offset) != SQFS_OK) {
        fprintf(stderr, "appimage: %s holds no readable squashfs image; %s\n", self, damaged_hint);
        close(x.root);
        return 1;
    }
    int status = 0;
    sqfs_traverse trv;
    if (sqfs_traverse_open(&trv, &x.fs, sqfs_inode_root(&x.fs)) != SQFS_OK) {
        status = read_failed("the root folder");
    } else {
        sqfs_err err = SQFS_OK;
        while (status == 0 && sqfs_traverse_next(&trv, &err)) {
            if (trv.dir_end) continue;
            if (pattern && fnmatch(pattern, trv.path, FNM_PATHNAME | FNM_LEADING_DIR) != 0) continue;
            sqfs_inode inode;
            if (pending_stop()) status = EXTRACT_STOPPED;
            else if (sqfs_inode_get(&x.fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK)
                status = read_failed(trv.path);
            else status = extract_entry(&x, &inode, trv.path);
        }
        if (status == 0 && err != SQFS_OK) status = read_failed("the list of files");
        sqfs_traverse_close(&trv);
    }
    sqfs_destroy(&x.fs);
    close(x.root);
    return status;
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
    (void)st, (void)flag, (void)ftw;
    remove(path);
    return 0;
}

static void remove_tree(const char *dir) { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

/* ---- running AppRun -------------------------------------------------------------------- */

#define RUN_STOPPED (-1)   /* a held stop signal came before the program started */

/* Runs appdir/AppRun with argv[1..] and the AppImage variables, the stop signals held;
 * returns its wait status, RUN_STOPPED, or -2 when it could not be started. */
static int run_app(const char *appdir, int argc, char **argv) {
    char apprun[PATH_MAX], owd[PATH_MAX];
    snprintf(apprun, sizeof apprun, "%s/AppRun", appdir);
    if (!getcwd(owd, sizeof owd)) owd[0] = 0;
    char **args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) return -2;
    args[0] = apprun;
    for (int i = 1; i < argc; i++) args[i] = argv[i];

    if (pending_stop()) {
        free(args);
        return RUN_STOPPED;
    }
    /* A stop signal from here on is taken below and passed on to the program. */
    pid_t child = fork();
    if (child < 0) {
        free(args);
        fail("fork");
        return -2;
    }
    if (child == 0) {
        pthread_sigmask(SIG_SETMASK, &original_mask, NULL);
        setenv("APPIMAGE", self, 1);
        setenv("APPDIR", appdir, 1);
        setenv("ARGV0", argv[0], 1);
        setenv("OWD", owd, 1);
        execv(apprun, args);
        fprintf(stderr, "appimage: cannot run %s: %s\n", apprun, strerror(errno));
        _exit(127);
    }
    free(args);
    sigset_t waited = stop_signals;
    sigaddset(&waited, SIGCHLD);
    int st = 0;
    for (;;) {
        pid_t done = waitpid(child, &st, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
            return -2;
        }
        int sig = sigwaitinfo(&waited, NULL);
        /* Not reaped yet, the program still owns its process ID, even when it has just
         * ended: the signal cannot reach another process. */
        if (sig == SIGTERM || sig == SIGHUP) kill(child, sig);
    }
    return st;
}

/* The runtime's exit status for the program's wait status (or run_app's failure). A
 * death by a signal is told, unless it is one a shell keeps quiet about (Ctrl+C, a
 * reader that went away). A part of the image that could not be read is told; so is
 * the chance of a damaged image when the program died of a bad memory access, as code
 * or data that decompressed wrongly would make it die (the image carries no checksums). */
static int report_end(int st) {
    int status;
    if (st == -2) status = 1;
    else if (WIFEXITED(st)) status = WEXITSTATUS(st);
    else {
        int sig = WTERMSIG(st);
        status = 128 + sig;
        int bad_access = (sig == SIGBUS || sig == SIGSEGV) && !image_unreadable;
        if (sig != SIGINT && sig != SIGPIPE)
            fprintf(stderr, "appimage: the program was ended by signal %s (%d)%s%s\n", signal_name(sig), sig,
                    WCOREDUMP(st) ? ", core dumped" : "",
                    bad_access ? "; the image may be damaged: download it again" : "");
    }
    if (image_unreadable) fprintf(stderr, "appimage: part of %s could not be read; %s\n", self, damaged_hint);
    return status;
}

/* The folder temporary folders go to: TMPDIR when it is an absolute path, else /tmp. */
static const char *temp_root(void) {
    const char *tmp = getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

static int make_temp_dir(const char *prefix, char *out, size_t size) {
    snprintf(out, size, "%s/%sXXXXXX", temp_root(), prefix);
    if (!mkdtemp(out)) return fail(out);
    return 0;
}

static int extract_and_run(long offset, int argc, char **argv) {
    hold_stop_signals();
    char dir[PATH_MAX];
    if (make_temp_dir("appimage_extracted_", dir, sizeof dir) != 0) return 1;
    int status = extract(offset, dir, NULL);
    struct statvfs fsinfo;
    int st = RUN_STOPPED;
    if (status == 0 && statvfs(dir, &fsinfo) == 0 && (fsinfo.f_flag & ST_NOEXEC)) {
        fprintf(stderr,
                "appimage: cannot run the program from %s: that file system is mounted noexec.\n"
                "Set TMPDIR to a folder where programs may run, e.g. TMPDIR=\"$HOME/.cache\" %s ...\n",
                temp_root(), argv[0]);
        status = 126;
    } else if (status == 0) {
        st = run_app(dir, argc, argv);
    }
    remove_tree(dir);
    int sig = pending_stop();
    if (sig && (status == EXTRACT_STOPPED || st == RUN_STOPPED)) die_by(sig);
    return status != 0 ? (status < 0 ? 1 : status) : report_end(st);
}

/* ---- FUSE ----------------------------------------------------------------------------- */

static void *serve(void *session) {
    fuse_session_loop(session);
    return NULL;
}

struct mounted {
    char dir[PATH_MAX];
    sqfs_ll_chan ch;
    pthread_t thread;
};

/* Mounts the image at a new temporary folder, served by a thread of its own, with the
 * stop signals held (the thread inherits that). 0 when mounted, else 1 with nothing left
 * behind; a held stop signal ends it after cleaning up. */
static int mount_image(long offset, const char *argv0, struct mounted *m) {
    if (make_temp_dir(".mount_orvane", m->dir, sizeof m->dir) != 0) return 1;
    sqfs_ll *ll = pending_stop() ? NULL : sqfs_ll_open(self, (size_t)offset);
    if (!ll) {
        rmdir(m->dir);
        int sig = pending_stop();
        if (sig) die_by(sig);
        fprintf(stderr, "appimage: %s holds no readable squashfs image; %s\n", self, damaged_hint);
        return 1;
    }
    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = sqfs_ll_op_getattr;
    ops.opendir = sqfs_ll_op_opendir;
    ops.releasedir = sqfs_ll_op_releasedir;
    ops.readdir = sqfs_ll_op_readdir;
    ops.lookup = sqfs_ll_op_lookup;
    ops.open = sqfs_ll_op_open;
    ops.create = sqfs_ll_op_create;
    ops.release = sqfs_ll_op_release;
    ops.read = sqfs_ll_op_read;
    ops.readlink = sqfs_ll_op_readlink;
    ops.listxattr = sqfs_ll_op_listxattr;
    ops.getxattr = sqfs_ll_op_getxattr;
    ops.forget = sqfs_ll_op_forget;
    ops.statfs = stfs_ll_op_statfs;

    char *fuse_argv[] = {(char *)argv0, "-o", "ro,nodev,nosuid", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    if (sqfs_ll_mount(&m->ch, m->dir, &args, &ops, sizeof ops, ll) != SQFS_OK) {
        rmdir(m->dir);
        int sig = pending_stop();
        if (sig) die_by(sig);
        fprintf(stderr,
                "appimage: cannot mount the image with FUSE (is fusermount3 installed?).\n"
                "Run it without FUSE: %s --appimage-extract-and-run, or set "
                "APPIMAGE_EXTRACT_AND_RUN=1.\n",
                argv0);
        return 1;
    }
    int sig = pending_stop();
    if (sig || pthread_create(&m->thread, NULL, serve, m->ch.session) != 0) {
        fuse_session_unmount(m->ch.session);
        fuse_session_destroy(m->ch.session);
        rmdir(m->dir);
        if (sig) die_by(sig);
        return fail("thread");
    }
    return 0;
}

static void unmount_image(struct mounted *m) {
    fuse_session_exit(m->ch.session);
    fuse_session_unmount(m->ch.session); /* ends the loop's read */
    pthread_join(m->thread, NULL);
    fuse_session_destroy(m->ch.session);
    rmdir(m->dir);
}

static int mount_and_run(long offset, int argc, char **argv) {
    hold_stop_signals();
    struct mounted m;
    if (mount_image(offset, argv[0], &m) != 0) return 1;
    int st = run_app(m.dir, argc, argv);
    unmount_image(&m);
    int sig = pending_stop();
    if (st == RUN_STOPPED && sig) die_by(sig);
    return report_end(st);
}

/* --appimage-mount: prints the mount point and keeps the image mounted until the
 * process is interrupted or terminated. */
static int mount_and_wait(long offset, const char *argv0) {
    hold_stop_signals();
    /* A reader that is gone before the line comes must not end this process with the
     * image left mounted: the failed write is answered like any other failure. */
    signal(SIGPIPE, SIG_IGN);
    struct mounted m;
    if (mount_image(offset, argv0, &m) != 0) return 1;
    if (printf("%s\n", m.dir) < 0 || fflush(stdout) != 0) {
        fail("standard output");
        unmount_image(&m);
        return 1;
    }
    int sig;
    sigwait(&stop_signals, &sig);
    unmount_image(&m);
    return 0;
}

/* ---- options ---------------------------------------------------------------------------- */

static const char help_text[] =
    "This AppImage's runtime answers these options itself; every other argument goes to\n"
    "the program.\n"
    "  --appimage-help               show this text\n"
    "  --appimage-version            print the runtime's version\n"
    "  --appimage-offset             print where the squashfs image starts in this file\n"
    "  --appimage-extract [PATTERN]  extract the image into ./squashfs-root; with PATTERN\n"
    "                                (shell wildcards) only the paths that match it\n"
    "  --appimage-mount              mount the image with FUSE, print where, and keep it\n"
    "                                mounted until interrupted (Ctrl+C)\n"
    "  --appimage-extract-and-run    extract into a temporary folder under TMPDIR, run\n"
    "                                from there without FUSE, then remove it (also:\n"
    "                                APPIMAGE_EXTRACT_AND_RUN=1)\n";

int main(int argc, char **argv) {
    if (!realpath("/proc/self/exe", self)) return fail("/proc/self/exe");
    long offset = image_offset(self);
    if (offset <= 0) {
        fprintf(stderr, "appimage: cannot read the ELF header of %s\n", self);
        return 1;
    }
    const char *arg = argc > 1 ? argv[1] : "";
    if (strncmp(arg, "--appimage-", 11) == 0) {
        if (strcmp(arg, "--appimage-help") == 0) {
            fputs(help_text, stdout);
            return 0;
        }
        if (strcmp(arg, "--appimage-version") == 0) {
            printf("Orvane AppImage runtime %s (type 2, zstd)\n", RUNTIME_VERSION);
            return 0;
        }
        if (strcmp(arg, "--appimage-offset") == 0) {
            printf("%ld\n", offset);
            return 0;
        }
        if (strcmp(arg, "--appimage-extract") == 0) {
            if (mkdir("squashfs-root", 0755) != 0 && errno != EEXIST) return fail("squashfs-root");
            return extract(offset, "squashfs-root", argc > 2 ? argv[2] : NULL);
        }
        if (strcmp(arg, "--appimage-mount") == 0) return mount_and_wait(offset, argv[0]);
        if (strcmp(arg, "--appimage-extract-and-run") == 0) {
            argv[1] = argv[0];
            return extract_and_run(offset, argc - 1, argv + 1);
        }
        fprintf(stderr, "appimage: unknown runtime option %s (--appimage-help lists them)\n", arg);
        return 2;
    }
    const char *env = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (env && strcmp(env, "1") == 0) return extract_and_run(offset, argc, argv);
    return mount_and_run(offset, argc, argv);
}
