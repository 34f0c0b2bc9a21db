// The program's command line as a player or a script sees it.
#include <gtest/gtest.h>

#include "test_util.h"

TEST(Main, VersionPrintsTheProductLine) {
    std::string out;
    EXPECT_EQ(testutil::run({ORVANE_PATH, "--version"}, &out), 0);
    EXPECT_EQ(out, "Orvane 1.1\n");
}

TEST(Main, HelpAndUnknownOptions) {
    for (const char* help : {"--help", "-h"}) {
        std::string out;
        EXPECT_EQ(testutil::run({ORVANE_PATH, help}, &out), 0);
        EXPECT_EQ(out.rfind("Usage: orvane", 0), 0u) << out;
    }
    // An unknown option says so on the error stream and starts nothing (no window).
    std::string out;
    EXPECT_EQ(testutil::run({ORVANE_PATH, "--fulscreen", "disc.cue"}, &out), 2);
    EXPECT_EQ(out, "");
}
