// The packaging scripts on their own, with fake inputs: which version of a dependency
// scripts/deps builds when its pinned one has left the source index, the stamps that
// record it, and scripts/notices, which checks and copies the licence notices an image
// carries and names the versions that were built.
#include <string>
#include <vector>

#include "sandbox_env.h"

using namespace sandbox;

namespace {

const std::string kSource = ORVANE_SOURCE_DIR;

struct Packaging : Env {
    void SetUp() override {
        Env::SetUp();
        // The fakes first, then the system's tools the scripts use.
        set_env("PATH", bin + ":/usr/bin:/bin");
        fake("apt-cache");
    }
    // Runs a bash command line with scripts/depversions.sh loaded; its exit status, its
    // output and (in *err) its error stream.
    int with_depversions(const std::string& line, std::string* out, std::string* err = nullptr) {
        const std::string errfile = root + "/stderr";
        const int status = testutil::run({"/bin/bash", "-c",
                                          "set -euo pipefail; source \"$0\"; " + line + " 2>\"$1\"",
                                          kSource + "/scripts/depversions.sh", errfile},
                                         out);
        if (err) *err = slurp(errfile);
        return status;
    }
    // The source index as apt-cache showsrc prints it, one record per version.
    void index(const std::vector<std::string>& versions) {
        std::string text;
        for (const std::string& v : versions) text += "Package: pkg\nBinary: pkg\nVersion: " + v + "\nFormat: 3.0 (quilt)\n\n";
        answer("apt-cache", text);
    }
};

TEST_F(Packaging, DepsBuildThePinnedVersionOrTheNewestAndSaySo) {
    const struct {
        std::vector<std::string> index;
        const char* pinned;
        const char* built;   // nullptr: nothing to build, the run fails
        bool told;           // the log says the version is not the pinned one
    } cases[] = {
        {{"1.0-1", "1.2-1"}, "1.0-1", "1.0-1", false},
        {{"7:5.1.9-0+deb12u1", "7:7.1.6-0+deb13u1", "7:7.1.5-0+deb13u2"}, "7:7.1.5-0+deb13u1", "7:7.1.6-0+deb13u1", true},
        // Debian's order, not the text's: 1.10 is newer than 1.9, and ~ sorts first.
        {{"1.9-1", "1.10-1", "1.10~rc1-1"}, "1.8-1", "1.10-1", true},
        {{}, "1.0-1", nullptr, false},
    };
    for (const auto& c : cases) {
        index(c.index);
        std::string out, err;
        const int status = with_depversions("choose_version pkg '" + std::string(c.pinned) + "'", &out, &err);
        if (!c.built) {
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(err.find("holds no version of pkg"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(out, std::string(c.built) + "\n") << c.pinned;
        const std::string told = "pkg " + std::string(c.pinned) + " has left the source index; building " + c.built;
        EXPECT_EQ(err.find(told) != std::string::npos, c.told) << err;
    }
    // The index asked about the package itself, not about what builds a binary of its name.
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"apt-cache", "showsrc", "--only-source", "pkg"}));
}

// A stamp is named after the version built and tells it for the pin it was built for, so
// that the next run with that pin builds nothing and the image names what was built.
TEST_F(Packaging, StampsNameTheVersionBuilt) {
    const std::string stamps = root + "/stamps";
    fs::create_directories(stamps);
    std::string out;
    ASSERT_EQ(with_depversions("write_stamp '" + stamps + "' ffmpeg 7:7.1.5-0+deb13u1 7:7.1.6-0+deb13u1 2", &out), 0);
    EXPECT_EQ(testutil::list_dir(stamps), (std::vector<std::string>{"ffmpeg-7_7.1.6-0+deb13u1-r2"}));
    const struct {
        const char* query;
        const char* built;   // nullptr: no stamp for it
    } cases[] = {
        {"ffmpeg 7:7.1.5-0+deb13u1 2", "7:7.1.6-0+deb13u1"},
        {"ffmpeg 7:7.1.5-0+deb13u1 3", nullptr},   // another recipe revision
        {"ffmpeg 7:7.1.4-0+deb13u1 2", nullptr},   // another pin
        {"ffmpeg 7:7.1.6-0+deb13u1 2", nullptr},   // the version built is not the pin
        {"sdl3 3.2.10+ds-1 ''", "3.2.10+ds-1"},    // a stamp of the earlier form, empty
    };
    testutil::write_text(stamps + "/sdl3-3.2.10+ds-1", "");
    for (const auto& c : cases) {
        out.clear();
        const int status = with_depversions("built_version '" + stamps + "' " + c.query, &out);
        EXPECT_EQ(status == 0, c.built != nullptr) << c.query;
        if (c.built) {
            EXPECT_EQ(out, std::string(c.built) + "\n") << c.query;
        }
    }
}

// scripts/notices: every folder holds its project's own licence text and `source`, covers
// a piece of the image, and every piece is covered; the copies leave `covers` out and name
// the version scripts/deps built.
struct Notices : Packaging {
    std::string notices, manifest, stamps, out;
    void SetUp() override {
        Packaging::SetUp();
        notices = root + "/notices";
        manifest = root + "/deps.manifest";
        stamps = root + "/stamps";
        out = root + "/out";
        fs::create_directories(stamps);
        folder("liba", {{"LICENSE", "A licence\n"}, {"copyright", "Debian's\n"}, {"covers", "liba.so.*\nliba.a\n"},
                        {"source", "liba: the source package liba 1.0-1, unmodified\n"}});
        folder("fontb", {{"B-OFL.txt", "B licence\n"}, {"covers", "B-OFL.txt\n"}, {"source", "fontb from npm\n"}});
        testutil::write_text(manifest, "# name pkg version\nliba liba 1.0-1 what\nfonts npm b-1.0 fonts\n");
        std::string ignored;
        ASSERT_EQ(with_depversions("write_stamp '" + stamps + "' liba 1.0-1 1.0-1 ''", &ignored), 0);
    }
    void folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        fs::remove_all(notices + "/" + name);
        fs::create_directories(notices + "/" + name);
        for (auto& [file, text] : files) testutil::write_text(notices + "/" + name + "/" + file, text);
    }
    int notices_run(const std::vector<std::string>& pieces, std::string* err) {
        std::vector<std::string> args{"/bin/sh", "-c", "\"$@\" 2>&1", "sh", kSource + "/scripts/notices", notices, manifest, stamps, out};
        args.insert(args.end(), pieces.begin(), pieces.end());
        err->clear();
        return testutil::run(args, err);
    }
};

TEST_F(Notices, EveryFolderHoldsItsLicenceTextAndSource) {
    const std::vector<std::string> pieces{"liba.so.1", "liba.a", "B-OFL.txt"};
    std::string err;
    ASSERT_EQ(notices_run(pieces, &err), 0) << err;
    EXPECT_EQ(testutil::list_dir(out), (std::vector<std::string>{"fontb", "liba"}));
    EXPECT_EQ(testutil::list_dir(out + "/liba"), (std::vector<std::string>{"LICENSE", "copyright", "source"}));
    EXPECT_EQ(slurp(out + "/liba/source"), "liba: the source package liba 1.0-1, unmodified\n");

    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> liba;   // the folder liba as it is made
        std::vector<std::string> pieces;
        const char* told;
    } cases[] = {
        {"covers alone", {{"covers", "liba.*\n"}}, pieces, "notices/liba has no source file"},
        {"no licence text", {{"covers", "liba.*\n"}, {"source", "liba 1.0-1\n"}}, pieces,
         "notices/liba holds no licence text of its own"},
        {"Debian's copyright only", {{"covers", "liba.*\n"}, {"source", "liba 1.0-1\n"}, {"copyright", "x\n"}}, pieces,
         "notices/liba holds no licence text of its own"},
        {"an empty licence", {{"covers", "liba.*\n"}, {"source", "liba 1.0-1\n"}, {"LICENSE", ""}}, pieces,
         "notices/liba holds no licence text of its own"},
        {"an empty source", {{"covers", "liba.*\n"}, {"source", ""}, {"LICENSE", "A\n"}}, pieces,
         "notices/liba has no source file (or an empty one)"},
        {"no covers", {{"source", "liba 1.0-1\n"}, {"LICENSE", "A\n"}}, pieces, "notices/liba has no covers file"},
        {"a piece nobody covers", {{"covers", "liba.*\n"}, {"source", "liba 1.0-1\n"}, {"LICENSE", "A\n"}},
         {"liba.a", "libc.a", "B-OFL.txt"}, "no licence notice in " },
        {"a folder that covers nothing", {{"covers", "liba.*\n"}, {"source", "liba 1.0-1\n"}, {"LICENSE", "A\n"}},
         {"B-OFL.txt"}, "notices/liba covers nothing in this image"},
        {"a source that names another version", {{"covers", "liba.*\n"}, {"source", "liba 0.9-1\n"}, {"LICENSE", "A\n"}},
         pieces, "notices/liba/source does not name 1.0-1, the version deps.manifest pins"},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        folder("liba", c.liba);
        EXPECT_NE(notices_run(c.pieces, &err), 0) << c.what;
        EXPECT_NE(err.find(c.told), std::string::npos) << c.what << ": " << err;
        EXPECT_FALSE(fs::exists(out)) << c.what;   // nothing copied
    }
}

// When scripts/deps built another version than the pinned one, the shipped `source` names
// the version built, and the log says so.
TEST_F(Notices, SourceNamesTheVersionBuilt) {
    fs::remove_all(stamps);
    fs::create_directories(stamps);
    std::string err;
    ASSERT_EQ(with_depversions("write_stamp '" + stamps + "' liba 1.0-1 1.2-3 ''", &err), 0);
    ASSERT_EQ(notices_run({"liba.a", "B-OFL.txt"}, &err), 0) << err;
    EXPECT_EQ(slurp(out + "/liba/source"), "liba: the source package liba 1.2-3, unmodified\n");
    EXPECT_NE(err.find("liba was built from 1.2-3, not the pinned 1.0-1"), std::string::npos) << err;
    EXPECT_EQ(slurp(notices + "/liba/source"), "liba: the source package liba 1.0-1, unmodified\n");
    // Without a stamp for the pin, nobody knows what was built: no image.
    fs::remove_all(stamps);
    fs::remove_all(out);
    fs::create_directories(stamps);
    EXPECT_NE(notices_run({"liba.a", "B-OFL.txt"}, &err), 0);
    EXPECT_NE(err.find("no stamp in " + stamps + " tells which version of liba was built"), std::string::npos) << err;
}

// The project's own notices pass these checks for the pieces its images hold, with the
// dependencies built at their pinned versions.
TEST_F(Notices, TheProjectsNoticesAreComplete) {
    notices = kSource + "/packaging/notices";
    manifest = kSource + "/scripts/deps.manifest";
    std::string err;
    std::ifstream m(manifest);
    std::string line;
    while (std::getline(m, line)) {
        std::istringstream words(line);
        std::string name, pkg, pinned;
        if (!(words >> name >> pkg >> pinned) || name[0] == '#') continue;
        ASSERT_EQ(with_depversions("write_stamp '" + stamps + "' " + name + " '" + pinned + "' '" + pinned +
                                       "' \"${RECIPE[" + name + "]:-}\"",
                                   &err),
                  0);
    }
    const std::vector<std::string> pieces{
        "libSDL3.so.0",       "libavutil.so.59", "libavcodec.so.61",   "libavformat.so.61", "libswresample.so.5",
        "libswscale.so.8",    "libsodium.so.23", "libchdr.a",          "libymfm.a",         "libdrmp3.a",
        "liborvane_stb.a",    "libsquashfuse_ll.a", "libsquashfuse.a", "libfuse3.a",        "libzstd.a",
        "Archivo-OFL.txt",    "DelaGothicOne-OFL.txt"};
    ASSERT_EQ(notices_run(pieces, &err), 0) << err;
    // zstd's own licence, not the BSD text of another project in Debian's copyright file.
    EXPECT_NE(slurp(out + "/zstd/LICENSE").find("For Zstandard software"), std::string::npos);
    EXPECT_FALSE(fs::exists(out + "/zstd/copyright"));
    for (const char* own : {"libsodium/LICENSE", "squashfuse/LICENSE", "fuse3/LICENSE", "fuse3/LGPL-2.1"})
        EXPECT_TRUE(fs::exists(out + "/" + own)) << own;
}

}  // namespace
