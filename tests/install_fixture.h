// The sandbox of sandbox_env.h plus a driver that runs tool-window pages without a
// window, for the installer and disc wizard tests.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gfx.h"
#include "install.h"
#include "sandbox_env.h"
#include "test_util.h"

namespace sandbox {

namespace fs = std::filesystem;

// One frame of input for a tool-window page.
struct input {
    int x = -1, y = -1;    // a click at (x, y) when x >= 0
    int key = 0;
    std::string drop;
};

inline input click(int x, int y) { return {x, y, 0, {}}; }
inline input key(int k) { return {-1, -1, k, {}}; }
inline input drop(const std::string& p) { return {-1, -1, 0, p}; }
inline input idle() { return {}; }
// The bottom-row buttons of the 320 x 160 tool windows: slot 0, 1, 2.
inline input button(int slot) { return click(18 + 90 * slot + 20, 160 - 30 + 7); }

// The scripted inputs, one per frame; after them the window counts as closed (-1).
inline std::vector<input> frames;
inline std::function<void()> after_frame;
inline int frames_run;
inline std::string last_title;

inline int drive(const char32_t* title, int w, int h, gfx_page_fn page) {
    last_title.clear();
    for (const char32_t* c = title; *c; ++c) last_title += char(*c);
    gfx_canvas(w, h, 1.0f);
    gfx_begin();
    gfx_mx = gfx_my = -1;
    for (size_t i = 0; i < frames.size() + 1; ++i) {
        input in = i < frames.size() ? frames[i] : input{};
        bool last = i == frames.size();
        if (in.x >= 0) {
            gfx_mx = in.x;
            gfx_my = in.y;
            gfx_moved = 1;
            gfx_click = 1;
        }
        gfx_key = in.key;
        if (!in.drop.empty()) snprintf(gfx_drop, sizeof gfx_drop, "%s", in.drop.c_str());
        int r = gfx_frame(page, 0);
        ++frames_run;
        if (after_frame) after_frame();
        if (r) return r;
        if (last) break;
    }
    return -1;
}

struct Sandbox : Env {
    void SetUp() override {
        Env::SetUp();
        install_window = drive;
        install_exe_override = nullptr;
        frames.clear();
        after_frame = nullptr;
        frames_run = 0;
        gfx_drop[0] = 0;
    }
    void TearDown() override {
        Env::TearDown();
        install_exe_override = nullptr;
        after_frame = nullptr;
    }

    // Makes the program look as if it runs inside a mounted AppImage at image_path.
    std::string appimage(const std::string& image_path, const std::string& content = "AppImage bytes\n") {
        fs::create_directories(fs::path(image_path).parent_path());
        testutil::write_text(image_path, content);
        chmod(image_path.c_str(), 0755);
        mount_appimage(image_path);
        return fs::canonical(image_path).string();
    }
};

}  // namespace sandbox
