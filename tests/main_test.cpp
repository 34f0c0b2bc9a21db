// The program's command line as a player or a script sees it.
#include <gtest/gtest.h>

#include "test_util.h"

TEST(Main, VersionPrintsTheProductLine) {
    std::string out;
    EXPECT_EQ(testutil::run({ORVANE_PATH, "--version"}, &out), 0);
    EXPECT_EQ(out, "Orvane 1.1\n");
}
