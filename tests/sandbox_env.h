// A sandbox for the installer, disc wizard and updater tests: a temporary home and data
// root, and outside programs replaced by scripts that record their argument vectors and
// answer from fixture files.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install.h"
#include "test_util.h"

namespace sandbox {

namespace fs = std::filesystem;

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Polls until cond holds, however long a busy machine takes; the bound (ten minutes) only
// guards against a hang. Returns whether it holds.
template <typename Cond>
bool wait_until(Cond cond) {
    for (int i = 0; i < 120000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
}

inline int mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Temporary HOME, XDG_DATA_HOME and PATH holding only the fake programs. Restores the
// environment and the working directory afterwards.
struct Env : ::testing::Test {
    std::string root, home, share, bin, log;
    char saved_cwd[4096] = {};
    std::map<std::string, std::string> saved_env;

    void keep_env(const char* name) {
        const char* v = getenv(name);
        saved_env[name] = v ? std::string(1, '=') + v : "";
    }
    void set_env(const char* name, const std::string& value) {
        if (!saved_env.count(name)) keep_env(name);
        setenv(name, value.c_str(), 1);
    }
    void unset_env(const char* name) {
        if (!saved_env.count(name)) keep_env(name);
        unsetenv(name);
    }

    // Makes the program look as if it runs inside the AppImage at image, mounted under
    // root: the mount holds the program file, and APPIMAGE and APPDIR name the two.
    void mount_appimage(const std::string& image) {
        std::string mnt = root + "/mnt";
        fs::create_directories(mnt + "/usr/bin");
        testutil::write_text(mnt + "/usr/bin/orvane", "program");
        static std::string exe;
        exe = mnt + "/usr/bin/orvane";
        install_exe_override = exe.c_str();
        set_env("APPIMAGE", image);
        set_env("APPDIR", mnt);
    }

    void SetUp() override {
        ASSERT_TRUE(getcwd(saved_cwd, sizeof saved_cwd));
        root = testutil::scratch_dir();
        home = root + "/home";
        share = root + "/share";
        bin = root + "/bin";
        log = root + "/calls.log";
        fs::create_directories(home);
        fs::create_directories(bin);
        set_env("HOME", home);
        set_env("XDG_DATA_HOME", share);
        set_env("PATH", bin);
        set_env("FAKE_DIR", root + "/answers");
        set_env("FAKE_LOG", log);
        fs::create_directories(root + "/answers");
        for (const char* v : {"APPIMAGE", "APPDIR", "ORVANE_UNINSTALL"}) unset_env(v);
    }

    void TearDown() override {
        if (chdir(saved_cwd) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd;
        for (auto& [name, v] : saved_env) {
            if (v.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), v.c_str() + 1, 1);
        }
    }

    // A fake outside program: records "name<TAB>arg<TAB>arg..." per call in the log,
    // prints answers/<name>.out when present, runs answers/<name>.sh when present, and
    // exits with the number in answers/<name>.rc (0 without one).
    void fake(const std::string& name) {
        std::string p = bin + "/" + name;
        std::ofstream f(p);
        f << "#!/bin/sh\nPATH=/usr/bin:/bin\nn=$(basename \"$0\")\n"
             "{ printf '%s' \"$n\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >> \"$FAKE_LOG\"\n"
             "[ -f \"$FAKE_DIR/$n.out\" ] && cat \"$FAKE_DIR/$n.out\"\n"
             "[ -f \"$FAKE_DIR/$n.sh\" ] && . \"$FAKE_DIR/$n.sh\"\n"
             "exit $(cat \"$FAKE_DIR/$n.rc\" 2>/dev/null || echo 0)\n";
        f.close();
        chmod(p.c_str(), 0755);
    }
    void answer(const std::string& name, const std::string& out) { testutil::write_text(root + "/answers/" + name + ".out", out); }
    void answer_script(const std::string& name, const std::string& sh) { testutil::write_text(root + "/answers/" + name + ".sh", sh); }
    void answer_rc(const std::string& name, int rc) { testutil::write_text(root + "/answers/" + name + ".rc", std::to_string(rc)); }

    std::string data_dir() { return share + "/orvane"; }

    // Every recorded call, each as its argument vector.
    std::vector<std::vector<std::string>> calls() {
        std::vector<std::vector<std::string>> out;
        std::ifstream f(log);
        std::string line;
        while (std::getline(f, line)) {
            std::vector<std::string> argv;
            size_t start = 0;
            for (;;) {
                size_t tab = line.find('\t', start);
                argv.push_back(line.substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            out.push_back(argv);
        }
        return out;
    }
    std::vector<std::vector<std::string>> calls_of(const std::string& name) {
        std::vector<std::vector<std::string>> out;
        for (auto& c : calls())
            if (c[0] == name) out.push_back(c);
        return out;
    }
};

}  // namespace sandbox
