/* The AppImage runtime (type 2): this ELF program with a squashfs image of the
 * application folder appended right after its last byte. Started, it mounts the image
 * through FUSE with squashfuse's low-level operations at a temporary folder, or, with
 * --appimage-extract-and-run or APPIMAGE_EXTRACT_AND_RUN=1, extracts it into a temporary
 * folder instead (no FUSE needed), then runs the folder's AppRun with APPIMAGE (the
 * image's real path), APPDIR (the folder), ARGV0 and OWD set, and removes what it made
 * when AppRun ends. Its own options (--appimage-help lists them) are answered here and
 * never reach the program.
 *
 * The image is compressed with zstd, the only decompressor this runtime carries: it
 * supplies squashfuse's decompressor table itself, so squashfuse's own table, and the
 * zlib, xz, LZO and LZ4 libraries it would pull in, are never linked. */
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

#define RUNTIME_VERSION "1.1"

static char self[PATH_MAX];

static int fail(const char *what) {
    fprintf(stderr, "appimage: %s: %s\n", what, strerror(errno));
    return 1;
}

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
    if (ZSTD_isError(n)) return SQFS_ERR;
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

/* ---- extraction ---------------------------------------------------------------------- */

/* Every entry is made relative to the target folder's descriptor, one path component at
 * a time, and nothing already in the target is followed: a link or file where the image
 * has a folder is replaced by the folder, and a file or link of an earlier extraction is
 * replaced, never written through. */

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

static int extract_file(sqfs *fs, sqfs_inode *inode, int dir, const char *leaf, const char *path) {
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, inode->base.mode & 07777);
    if (fd < 0) return fail(path);
    static char buf[1 << 16];
    sqfs_off_t pos = 0, size = (sqfs_off_t)inode->xtra.reg.file_size;
    while (pos < size) {
        sqfs_off_t n = size - pos < (sqfs_off_t)sizeof buf ? size - pos : (sqfs_off_t)sizeof buf;
        if (sqfs_read_range(fs, inode, pos, &n, buf) != SQFS_OK || n <= 0 ||
            write(fd, buf, (size_t)n) != (ssize_t)n) {
            fprintf(stderr, "appimage: cannot extract %s\n", path);
            close(fd);
            return 1;
        }
        pos += n;
    }
    if (close(fd) != 0) return fail(path);
    return 0;
}

static int extract_entry(sqfs *fs, sqfs_inode *inode, int root, const char *path) {
    const char *leaf;
    int dir = open_parent(root, path, &leaf);
    if (dir < 0) return fail(path);
    mode_t mode = inode->base.mode;
    int status = 0;
    if (S_ISDIR(mode)) {
        int fd = enter_dir(dir, leaf);
        if (fd < 0) status = fail(path);
        else close(fd);
    } else if (unlinkat(dir, leaf, 0) != 0 && errno != ENOENT) {
        status = fail(path);
    } else if (S_ISREG(mode)) {
        status = extract_file(fs, inode, dir, leaf, path);
    } else if (S_ISLNK(mode)) {
        char target[PATH_MAX];
        size_t size = sizeof target;
        if (sqfs_readlink(fs, inode, target, &size) != SQFS_OK) status = 1;
        else if (symlinkat(target, dir, leaf) != 0) status = fail(path);
    }
    close(dir);
    return status;
}

/* Extracts the image, or only the paths that match pattern (shell wildcards, '*' never
 * crossing a '/'; a matching folder brings everything below it), into dir (which exists
 * and must be a folder itself, not a link to one). */
static int extract(long offset, const char *dir, const char *pattern) {
    int root = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return fail(dir);
    sqfs fs;
    if (sqfs_open_image(&fs, self, (size_t)offset) != SQFS_OK) {
        fprintf(stderr, "appimage: %s holds no readable squashfs image\n", self);
        close(root);
        return 1;
    }
    sqfs_traverse trv;
    int status = 0;
    if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
        sqfs_destroy(&fs);
        close(root);
        return 1;
    }
    sqfs_err err = SQFS_OK;
    while (status == 0 && sqfs_traverse_next(&trv, &err)) {
        if (trv.dir_end) continue;
        if (pattern && fnmatch(pattern, trv.path, FNM_PATHNAME | FNM_LEADING_DIR) != 0) continue;
        sqfs_inode inode;
        if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) status = 1;
        else status = extract_entry(&fs, &inode, root, trv.path);
    }
    if (err != SQFS_OK) status = 1;
    sqfs_traverse_close(&trv);
    sqfs_destroy(&fs);
    close(root);
    return status;
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
    (void)st, (void)flag, (void)ftw;
    remove(path);
    return 0;
}

static void remove_tree(const char *dir) { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

/* ---- running AppRun -------------------------------------------------------------------- */

static pid_t child;

static void forward_signal(int sig) {
    if (child > 0) kill(child, sig);
}

/* Runs appdir/AppRun with argv[1..] and the AppImage variables; returns its exit status. */
static int run_app(const char *appdir, int argc, char **argv) {
    char apprun[PATH_MAX], owd[PATH_MAX];
    snprintf(apprun, sizeof apprun, "%s/AppRun", appdir);
    if (!getcwd(owd, sizeof owd)) owd[0] = 0;
    char **args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) return 1;
    args[0] = apprun;
    for (int i = 1; i < argc; i++) args[i] = argv[i];

    /* The app gets the terminal's signals itself; this process outlives it to clean up. */
    struct sigaction sa = {0};
    sa.sa_handler = forward_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        setenv("APPIMAGE", self, 1);
        setenv("APPDIR", appdir, 1);
        setenv("ARGV0", argv[0], 1);
        setenv("OWD", owd, 1);
        execv(apprun, args);
        fprintf(stderr, "appimage: cannot run %s: %s\n", apprun, strerror(errno));
        _exit(127);
    }
    free(args);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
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
    char dir[PATH_MAX];
    if (make_temp_dir("appimage_extracted_", dir, sizeof dir) != 0) return 1;
    int status = extract(offset, dir, NULL);
    struct statvfs fsinfo;
    if (status == 0 && statvfs(dir, &fsinfo) == 0 && (fsinfo.f_flag & ST_NOEXEC)) {
        fprintf(stderr,
                "appimage: cannot run the program from %s: that file system is mounted noexec.\n"
                "Set TMPDIR to a folder where programs may run, e.g. TMPDIR=\"$HOME/.cache\" %s ...\n",
                temp_root(), argv[0]);
        status = 126;
    } else if (status == 0) {
        status = run_app(dir, argc, argv);
    }
    remove_tree(dir);
    return status;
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

/* Mounts the image at a new temporary folder, served by a thread of its own. */
static int mount_image(long offset, const char *argv0, struct mounted *m) {
    if (make_temp_dir(".mount_orvane", m->dir, sizeof m->dir) != 0) return 1;
    sqfs_ll *ll = sqfs_ll_open(self, (size_t)offset);
    if (!ll) {
        rmdir(m->dir);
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
        fprintf(stderr,
                "appimage: cannot mount the image with FUSE (is fusermount3 installed?).\n"
                "Run it without FUSE: %s --appimage-extract-and-run, or set "
                "APPIMAGE_EXTRACT_AND_RUN=1.\n",
                argv0);
        return 1;
    }
    if (pthread_create(&m->thread, NULL, serve, m->ch.session) != 0) {
        fuse_session_unmount(m->ch.session);
        rmdir(m->dir);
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
    struct mounted m;
    if (mount_image(offset, argv[0], &m) != 0) return 1;
    int status = run_app(m.dir, argc, argv);
    unmount_image(&m);
    return status;
}

/* --appimage-mount: prints the mount point and keeps the image mounted until the
 * process is interrupted or terminated. */
static int mount_and_wait(long offset, const char *argv0) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, NULL); /* the serving thread inherits the mask */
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
    sigwait(&stop, &sig);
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
