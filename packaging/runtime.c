/* The AppImage runtime (type 2): this ELF program with a squashfs image of the
 * application folder appended right after its last byte. Started, it mounts the image
 * through FUSE with squashfuse's low-level operations at a temporary folder, or, with
 * --appimage-extract-and-run or APPIMAGE_EXTRACT_AND_RUN=1, extracts it into a temporary
 * folder instead (no FUSE needed), then runs the folder's AppRun with APPIMAGE (the
 * image's real path), APPDIR (the folder), ARGV0 and OWD set, and removes what it made
 * when AppRun ends. --appimage-extract extracts into ./squashfs-root, and
 * --appimage-offset prints where the image starts. */
#define _GNU_SOURCE
#include <squashfuse/ll.h>
#include <squashfuse/traverse.h>
#include <squashfuse/util.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Sections the AppImage format reserves for update information and signatures; tools
 * look for them, this runtime leaves them empty. */
__attribute__((section(".upd_info"), used)) static char update_info[1024];
__attribute__((section(".sha256_sig"), used)) static char signature[1024];
__attribute__((section(".sig_key"), used)) static char signature_key[8192];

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

/* ---- extraction ---------------------------------------------------------------------- */

static int extract_file(sqfs *fs, sqfs_inode *inode, const char *dst) {
    int fd = open(dst, O_WRONLY | O_CREAT | O_TRUNC, inode->base.mode & 07777);
    if (fd < 0) return fail(dst);
    static char buf[1 << 16];
    sqfs_off_t pos = 0, size = (sqfs_off_t)inode->xtra.reg.file_size;
    while (pos < size) {
        sqfs_off_t n = size - pos < (sqfs_off_t)sizeof buf ? size - pos : (sqfs_off_t)sizeof buf;
        if (sqfs_read_range(fs, inode, pos, &n, buf) != SQFS_OK || n <= 0 ||
            write(fd, buf, (size_t)n) != (ssize_t)n) {
            fprintf(stderr, "appimage: cannot extract %s\n", dst);
            close(fd);
            return 1;
        }
        pos += n;
    }
    if (close(fd) != 0) return fail(dst);
    return 0;
}

/* Extracts the whole image below dir (which exists). */
static int extract(long offset, const char *dir) {
    sqfs fs;
    if (sqfs_open_image(&fs, self, (size_t)offset) != SQFS_OK) {
        fprintf(stderr, "appimage: %s holds no readable squashfs image\n", self);
        return 1;
    }
    sqfs_traverse trv;
    int status = 0;
    if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
        sqfs_destroy(&fs);
        return 1;
    }
    sqfs_err err = SQFS_OK;
    while (status == 0 && sqfs_traverse_next(&trv, &err)) {
        if (trv.dir_end) continue;
        char dst[PATH_MAX];
        if (snprintf(dst, sizeof dst, "%s/%s", dir, trv.path) >= (int)sizeof dst) {
            status = 1;
            break;
        }
        sqfs_inode inode;
        if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
            status = 1;
            break;
        }
        mode_t mode = inode.base.mode;
        /* A file or link of an earlier extraction is replaced, never written through. */
        if (!S_ISDIR(mode)) unlink(dst);
        if (S_ISDIR(mode)) {
            if (mkdir(dst, 0755) != 0 && errno != EEXIST) status = fail(dst);
        } else if (S_ISREG(mode)) {
            status = extract_file(&fs, &inode, dst);
        } else if (S_ISLNK(mode)) {
            char target[PATH_MAX];
            size_t size = sizeof target;
            if (sqfs_readlink(&fs, &inode, target, &size) != SQFS_OK) status = 1;
            else if (symlink(target, dst) != 0) status = fail(dst);
        }
    }
    if (err != SQFS_OK) status = 1;
    sqfs_traverse_close(&trv);
    sqfs_destroy(&fs);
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

static int make_temp_dir(const char *prefix, char *out, size_t size) {
    const char *tmp = getenv("TMPDIR");
    if (!tmp || tmp[0] != '/') tmp = "/tmp";
    snprintf(out, size, "%s/%sXXXXXX", tmp, prefix);
    if (!mkdtemp(out)) return fail(out);
    return 0;
}

static int extract_and_run(long offset, int argc, char **argv) {
    char dir[PATH_MAX];
    if (make_temp_dir("appimage_extracted_", dir, sizeof dir) != 0) return 1;
    int status = extract(offset, dir);
    if (status == 0) status = run_app(dir, argc, argv);
    remove_tree(dir);
    return status;
}

/* ---- FUSE ----------------------------------------------------------------------------- */

static void *serve(void *session) {
    fuse_session_loop(session);
    return NULL;
}

static int mount_and_run(long offset, int argc, char **argv) {
    char dir[PATH_MAX];
    if (make_temp_dir(".mount_orvane", dir, sizeof dir) != 0) return 1;
    sqfs_ll *ll = sqfs_ll_open(self, (size_t)offset);
    if (!ll) {
        rmdir(dir);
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

    char *fuse_argv[] = {argv[0], "-o", "ro,nodev,nosuid", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    sqfs_ll_chan ch;
    if (sqfs_ll_mount(&ch, dir, &args, &ops, sizeof ops, ll) != SQFS_OK) {
        rmdir(dir);
        fprintf(stderr,
                "appimage: cannot mount the image with FUSE (is fusermount3 installed?).\n"
                "Run it without FUSE: %s --appimage-extract-and-run, or set "
                "APPIMAGE_EXTRACT_AND_RUN=1.\n",
                argv[0]);
        return 1;
    }
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, ch.session) != 0) {
        fuse_session_unmount(ch.session);
        rmdir(dir);
        return fail("thread");
    }
    int status = run_app(dir, argc, argv);
    fuse_session_exit(ch.session);
    fuse_session_unmount(ch.session); /* ends the loop's read */
    pthread_join(thread, NULL);
    fuse_session_destroy(ch.session);
    rmdir(dir);
    return status;
}

int main(int argc, char **argv) {
    if (!realpath("/proc/self/exe", self)) return fail("/proc/self/exe");
    long offset = image_offset(self);
    if (offset <= 0) {
        fprintf(stderr, "appimage: cannot read the ELF header of %s\n", self);
        return 1;
    }
    const char *arg = argc > 1 ? argv[1] : "";
    if (strcmp(arg, "--appimage-offset") == 0) {
        printf("%ld\n", offset);
        return 0;
    }
    if (strcmp(arg, "--appimage-extract") == 0) {
        if (mkdir("squashfs-root", 0755) != 0 && errno != EEXIST) return fail("squashfs-root");
        return extract(offset, "squashfs-root");
    }
    if (strcmp(arg, "--appimage-extract-and-run") == 0) {
        argv[1] = argv[0];
        return extract_and_run(offset, argc - 1, argv + 1);
    }
    const char *env = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (env && strcmp(env, "1") == 0) return extract_and_run(offset, argc, argv);
    return mount_and_run(offset, argc, argv);
}
