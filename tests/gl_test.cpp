// OpenGL at run time: the entry-point table takes every function it names or refuses
// (naming the one missing); the program and the tests link no OpenGL or X11 library, so
// a headless run starts where there is none; and a window without OpenGL says so on the
// error stream and in a box, which a termination request ends.
#include <elf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gl.h"
#include "test_util.h"

namespace {

// ---- the table ----

void some_entry() {}
const char* refused;                 // the name the fake lookup has no entry for
std::set<std::string> asked;         // every name looked up

gl_proc fake_lookup(const char* name) {
    asked.insert(name);
    return refused && strcmp(name, refused) == 0 ? nullptr : some_entry;
}

TEST(GlTable, TakesEveryEntryOrRefusesNamingTheMissingOne) {
    const gl_table saved = gl;
    struct {
        const char* missing;
        bool loads, shaders;
    } const cases[] = {
        {nullptr, true, true},
        {"glUniform4f", true, false},       // no programs: fixed-function drawing
        {"glActiveTexture", true, false},
        {"glTexSubImage2D", false, false},  // the window cannot draw without it
        {"glBegin", false, false},
    };
    for (const auto& c : cases) {
        refused = c.missing;
        asked.clear();
        char why[128] = "";
        EXPECT_EQ(gl_load(fake_lookup, why, int(sizeof why)), c.loads) << (c.missing ? c.missing : "none");
        EXPECT_EQ(gl.ready, c.loads);
        EXPECT_EQ(gl.shaders, c.shaders);
        if (!c.loads) {
            EXPECT_NE(std::string(why).find(c.missing), std::string::npos) << why;
            EXPECT_EQ(gl.Clear, nullptr);   // nothing half-filled
            EXPECT_EQ(gl.TexParameteri, nullptr);
            continue;
        }
        for (const char* name : {"glClear", "glReadPixels", "glCreateShader", "glUseProgram"})
            EXPECT_EQ(asked.count(name), 1u) << name;
        EXPECT_NE(gl.Clear, nullptr);
        EXPECT_NE(gl.TexSubImage2D, nullptr);
        EXPECT_EQ(gl.UseProgram != nullptr, c.shaders);
        EXPECT_EQ(gl.CreateShader != nullptr, c.shaders);
    }
    refused = nullptr;
    gl_unload();
    EXPECT_FALSE(gl.ready);
    EXPECT_EQ(gl.Clear, nullptr);
    gl = saved;
}

// ---- what the programs link ----

// The DT_NEEDED entries of a 64-bit ELF file; empty when it cannot be read as one.
std::vector<std::string> needed_libraries(const std::string& path) {
    const std::vector<uint8_t> f = testutil::read_file(path);
    std::vector<std::string> out;
    if (f.size() < sizeof(Elf64_Ehdr) || memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS64)
        return out;
    Elf64_Ehdr eh;
    memcpy(&eh, f.data(), sizeof eh);
    auto section = [&](size_t i, Elf64_Shdr* sh) {
        const size_t at = size_t(eh.e_shoff) + i * sizeof(Elf64_Shdr);
        if (i >= eh.e_shnum || at + sizeof(Elf64_Shdr) > f.size()) return false;
        memcpy(sh, f.data() + at, sizeof *sh);
        return sh->sh_offset + sh->sh_size <= f.size();
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr dyn, str;
        if (!section(i, &dyn) || dyn.sh_type != SHT_DYNAMIC || !section(dyn.sh_link, &str)) continue;
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            memcpy(&d, f.data() + dyn.sh_offset + at, sizeof d);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag != DT_NEEDED || d.d_un.d_val >= str.sh_size) continue;
            const char* name = reinterpret_cast<const char*>(f.data() + str.sh_offset + d.d_un.d_val);
            out.emplace_back(name, strnlen(name, size_t(str.sh_size - d.d_un.d_val)));
        }
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Both architectures' programs ask the host for the same libraries, none of them OpenGL's
// or a display's: SDL (shipped beside the program) loads those when a window opens.
TEST(GlLinking, ProgramsNeedNoOpenGlOrDisplayLibrary) {
    const std::set<std::string> host{"libc.so.6",   "libm.so.6",   "libgcc_s.so.1", "libstdc++.so.6",
                                     "libz.so.1",   "libzstd.so.1"};
    const std::set<std::string> shipped{"libSDL3.so.0", "libsodium.so.23"};
    for (const std::string& path : {std::string(ORVANE_FILE), std::string("/proc/self/exe")}) {
        const std::vector<std::string> libs = needed_libraries(path);
        ASSERT_FALSE(libs.empty()) << path;
        std::set<std::string> seen;
        for (const std::string& lib : libs) {
            // The sanitizer builds add their runtimes; the test program may name glibc's
            // dynamic loader itself.
            if (starts_with(lib, "libasan") || starts_with(lib, "libubsan") || starts_with(lib, "libtsan") ||
                starts_with(lib, "ld-linux"))
                continue;
            EXPECT_TRUE(host.count(lib) || shipped.count(lib)) << path << " needs " << lib;
            seen.insert(lib);
        }
        if (path == ORVANE_FILE) {
            for (const std::string& lib : shipped) EXPECT_EQ(seen.count(lib), 1u) << lib;
        }
    }
}

// ---- a window without OpenGL ----

// Adds what is there on fd to text: 1 when it read something, 0 at the stream's end, -1
// after `seconds` without a byte.
int read_some(int fd, std::string* text, int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return -1;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    text->append(buf, size_t(n));
    return 1;
}

// SDL is pointed at an OpenGL library that is not there, as on a machine without one:
// the window cannot open, the error stream says why, and the box that says it too gives
// way to SIGTERM.
TEST(GlFailure, SaysSoAndATerminationRequestEndsTheBox) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/vdp", "--format", "iso", "--ip", testutil::guest("vdp_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    const std::string disc = dir + "/vdp.iso";
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        if (chdir(dir.c_str()) != 0) _exit(99);
        setenv("SDL_OPENGL_LIBRARY", (dir + "/no-such-libGL.so.1").c_str(), 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        execl(ORVANE_PATH, ORVANE_PATH, disc.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    close(err[1]);
    // The message reaches the error stream before the box opens; the deadlines only keep a
    // program that never prints it, or never ends, from holding the test for ever.
    std::string text;
    while (text.find("OpenGL initialisation failed.") == std::string::npos && read_some(err[0], &text, 60) > 0) {
    }
    const bool told = text.find("OpenGL initialisation failed.") != std::string::npos;
    kill(pid, SIGTERM);
    int got;
    while ((got = read_some(err[0], &text, 60)) > 0) {   // the stream closes when the program ends
    }
    const bool ended = got == 0;
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]);
    EXPECT_TRUE(told) << text;
    EXPECT_NE(text.find("orvane: the window could not be opened"), std::string::npos) << text;
    EXPECT_NE(text.find("no-such-libGL.so.1"), std::string::npos) << text;
    ASSERT_TRUE(ended) << "still running after SIGTERM: " << text;
    // Ended by the request, not by the program giving up on its own before it came.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
