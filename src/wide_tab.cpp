// The shipped widescreen site table.
//
// Every stage program holds the same screen-edge instructions at its own offsets: 18 sites
// in most programs, 14 in DEMO43C.MMD and in R41B__.MMD-R43D__.MMD. Only the offsets of the
// programs listed with rows below are known; the others keep count 0, are never recognised
// in word RAM and so are never patched. Their rows can be added here, in program order,
// without any change to the patch code.
#include "wide_tab.h"

namespace {

// The words each kind of site holds before and after patching.
struct kind_words {
    uint8_t nwords;
    uint16_t old_words[2];
    uint16_t new_words[2];
};
constexpr uint16_t kNop = 0x4E71;
constexpr kind_words kKinds[8] = {
    {0, {0, 0}, {0, 0}},
    {1, {0x7AF0, 0}, {0xA801, 0}},            // MOVEQ #-16,D5
    {2, {0x3A3C, 0x0140}, {0xA802, kNop}},    // MOVE.W #320,D5
    {1, {0x7C15, 0}, {0xA803, 0}},            // MOVEQ #21,D6
    {1, {0x3203, 0}, {0xA804, 0}},            // MOVE.W D3,D1
    {2, {0x0C41, 0x0140}, {0xA805, kNop}},    // CMPI.W #320,D1
    {2, {0x3628, 0x0008}, {0xA806, kNop}},    // MOVE.W 8(A0),D3
    {1, {0x7A00, 0}, {0xA807, 0}},            // MOVEQ #0,D5
};

constexpr wide_site site(uint32_t offset, int kind) {
    const kind_words& k = kKinds[kind];
    return wide_site{offset, k.nwords, 0, {k.old_words[0], k.old_words[1]},
                     {k.new_words[0], k.new_words[1]}, 0};
}

constexpr wide_site kSites[] = {
    // DEMO43C.MMD
    site(0x32C4, 1), site(0x32CC, 1), site(0x32DC, 1), site(0x32E6, 1), site(0x32F4, 1),
    site(0x32FC, 1), site(0x330A, 2), site(0x3314, 2), site(0x3322, 3), site(0x35B2, 7),
    site(0x35BC, 7), site(0x3AD6, 4), site(0x3AE0, 5), site(0x3C00, 6),
    // R11A__.MMD
    site(0x310A, 1), site(0x3112, 1), site(0x3122, 1), site(0x312C, 1), site(0x313A, 1),
    site(0x3142, 1), site(0x3150, 2), site(0x315A, 2), site(0x319A, 1), site(0x31D2, 1),
    site(0x31E0, 2), site(0x324E, 3), site(0x34E2, 7), site(0x34EC, 7), site(0x35D0, 1),
    site(0x3B0C, 4), site(0x3B16, 5), site(0x3C36, 6),
};
constexpr int32_t kDemo43c = 0, kDemo43cRows = 14;
constexpr int32_t kR11a = kDemo43c + kDemo43cRows, kR11aRows = 18;
constexpr int32_t kEnd = kR11a + kR11aRows;
static_assert(kEnd == int32_t(sizeof kSites / sizeof kSites[0]));

// In the game's program order; rows are consecutive (each first = previous first + count).
constexpr wide_file kFiles[] = {
    {"DEMO11A.MMD", 0, 0},
    {"DEMO43C.MMD", kDemo43c, kDemo43cRows},
    {"DEMO82A.MMD", kR11a, 0},
    {"R11A__.MMD", kR11a, kR11aRows},
    {"R11B__.MMD", kEnd, 0}, {"R11C__.MMD", kEnd, 0}, {"R11D__.MMD", kEnd, 0},
    {"R12A__.MMD", kEnd, 0}, {"R12B__.MMD", kEnd, 0}, {"R12C__.MMD", kEnd, 0},
    {"R12D__.MMD", kEnd, 0}, {"R13C__.MMD", kEnd, 0}, {"R13D__.MMD", kEnd, 0},
    {"R31A__.MMD", kEnd, 0}, {"R31B__.MMD", kEnd, 0}, {"R31C__.MMD", kEnd, 0},
    {"R31D__.MMD", kEnd, 0}, {"R32A__.MMD", kEnd, 0}, {"R32B__.MMD", kEnd, 0},
    {"R32C__.MMD", kEnd, 0}, {"R32D__.MMD", kEnd, 0}, {"R33C__.MMD", kEnd, 0},
    {"R33D__.MMD", kEnd, 0}, {"R41A__.MMD", kEnd, 0}, {"R41B__.MMD", kEnd, 0},
    {"R41C__.MMD", kEnd, 0}, {"R41D__.MMD", kEnd, 0}, {"R42A__.MMD", kEnd, 0},
    {"R42B__.MMD", kEnd, 0}, {"R42C__.MMD", kEnd, 0}, {"R42D__.MMD", kEnd, 0},
    {"R43C__.MMD", kEnd, 0}, {"R43D__.MMD", kEnd, 0}, {"R51A__.MMD", kEnd, 0},
    {"R51B__.MMD", kEnd, 0}, {"R51C__.MMD", kEnd, 0}, {"R51D__.MMD", kEnd, 0},
    {"R52A__.MMD", kEnd, 0}, {"R52B__.MMD", kEnd, 0}, {"R52C__.MMD", kEnd, 0},
    {"R52D__.MMD", kEnd, 0}, {"R53C__.MMD", kEnd, 0}, {"R53D__.MMD", kEnd, 0},
    {"R61A__.MMD", kEnd, 0}, {"R61B__.MMD", kEnd, 0}, {"R61C__.MMD", kEnd, 0},
    {"R61D__.MMD", kEnd, 0}, {"R62A__.MMD", kEnd, 0}, {"R62B__.MMD", kEnd, 0},
    {"R62C__.MMD", kEnd, 0}, {"R62D__.MMD", kEnd, 0}, {"R63C__.MMD", kEnd, 0},
    {"R63D__.MMD", kEnd, 0}, {"R71A__.MMD", kEnd, 0}, {"R71B__.MMD", kEnd, 0},
    {"R71C__.MMD", kEnd, 0}, {"R71D__.MMD", kEnd, 0}, {"R72A__.MMD", kEnd, 0},
    {"R72B__.MMD", kEnd, 0}, {"R72C__.MMD", kEnd, 0}, {"R72D__.MMD", kEnd, 0},
    {"R73C__.MMD", kEnd, 0}, {"R73D__.MMD", kEnd, 0}, {"R81A__.MMD", kEnd, 0},
    {"R81B__.MMD", kEnd, 0}, {"R81C__.MMD", kEnd, 0}, {"R81D__.MMD", kEnd, 0},
    {"R82A__.MMD", kEnd, 0}, {"R82B__.MMD", kEnd, 0}, {"R82C__.MMD", kEnd, 0},
    {"R82D__.MMD", kEnd, 0}, {"R83C__.MMD", kEnd, 0}, {"R83D__.MMD", kEnd, 0},
};
static_assert(sizeof kFiles / sizeof kFiles[0] == 73, "the game has 73 stage programs");

}  // namespace

wide_site wide_site_of(uint32_t offset, int kind) {
    return (kind >= 1 && kind <= 7) ? site(offset, kind) : wide_site{offset, 0, 0, {0, 0}, {0, 0}, 0};
}

const wide_file* wide_files = kFiles;
int32_t wide_nfiles = int32_t(sizeof kFiles / sizeof kFiles[0]);
const wide_site* wide_sites = kSites;
int32_t wide_nsites = kEnd;

void wide_tab_builtin() {
    wide_files = kFiles;
    wide_nfiles = int32_t(sizeof kFiles / sizeof kFiles[0]);
    wide_sites = kSites;
    wide_nsites = kEnd;
}
