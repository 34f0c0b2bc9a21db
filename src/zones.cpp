// Act-continue patch.
//
// The game's resident main program (in work RAM) calls the three acts of a round one after
// another through BSR.W instructions, and checks at the start of a round whether a new
// game begins. zones_frame swaps the 21 act calls for trap A900 and the round-start check
// for trap A901 once the program is in work RAM intact. A900 records the act reached in
// bytes 676-690 of the game's own backup-RAM file and then performs the call; A901 jumps
// straight to the recorded act when the round being started is the recorded one.
#include "zones.h"

#include <cstdint>
#include <cstring>

#include "hle.h"
#include "m68k.h"
#include "zcd.h"

namespace {

constexpr int kRounds = 7, kActs = 3;

struct zone_round {
    uint32_t site[kActs];     // act-call sites (BSR.W, then A900)
    uint32_t resume[kActs];   // where a resumed act starts; none for act 1
};
constexpr zone_round kRoundsTable[kRounds] = {
    {{0xFF019A, 0xFF019E, 0xFF01A2}, {0, 0xFF019E, 0xFF01A2}},
    {{0xFF01EA, 0xFF01F6, 0xFF01FA}, {0, 0xFF01EE, 0xFF01FA}},   // act 2 resumes ahead of its call
    {{0xFF022A, 0xFF022E, 0xFF0232}, {0, 0xFF022E, 0xFF0232}},
    {{0xFF0262, 0xFF0266, 0xFF026A}, {0, 0xFF0266, 0xFF026A}},
    {{0xFF029A, 0xFF029E, 0xFF02A2}, {0, 0xFF029E, 0xFF02A2}},
    {{0xFF02D2, 0xFF02D6, 0xFF02DA}, {0, 0xFF02D6, 0xFF02DA}},
    {{0xFF030A, 0xFF030E, 0xFF0312}, {0, 0xFF030E, 0xFF0312}},
};
// The subroutine each act-call site must call.
constexpr uint32_t kTargets[kRounds][kActs] = {
    {0xFF03CC, 0xFF03DC, 0xFF03EC}, {0xFF03FC, 0xFF040C, 0xFF041C},
    {0xFF042C, 0xFF043C, 0xFF044C}, {0xFF045C, 0xFF046C, 0xFF047C},
    {0xFF048C, 0xFF049A, 0xFF04A8}, {0xFF04B8, 0xFF04C6, 0xFF04D4},
    {0xFF04E4, 0xFF04F2, 0xFF0500},
};

constexpr uint32_t kCheck = 0xFF011C;   // CMPI.B #0,$FF1506: does a new game begin?
constexpr uint16_t kCheckOld[4] = {0x0C39, 0x0000, 0x00FF, 0x1506};
constexpr uint16_t kCheckNew[4] = {0xA901, 0x4E71, 0x4E71, 0x4E71};
constexpr uint16_t kBsrW = 0x6100, kActTrap = 0xA900;

constexpr uint32_t kRoundToStart = 0xFF1506;
constexpr uint8_t kSaveName[11] = {'Z', 'E', 'L', 'K', 'O', 'C', 'D', '_', '_', '_', '_'};

// The progress record: bytes 676-690 of the save file's data.
constexpr int kRecord = 676, kRecordLen = 15, kActByte = 686, kRoundByte = 687;
constexpr int kRestored = 688;   // 688-690 are put back on a resume
constexpr uint32_t kRestoredFrom[3] = {0xFF156A, 0xFF156D, 0xFF158E};

uint8_t& work8(uint32_t address) { return zcd.work_ram[address & 0xFFFF]; }
uint16_t work16(uint32_t address) { return uint16_t(work8(address) << 8 | work8(address + 1)); }
void work_w16(uint32_t address, uint16_t v) {
    work8(address) = uint8_t(v >> 8);
    work8(address + 1) = uint8_t(v);
}

// The game's save file when it is long enough to hold the record, else null.
uint8_t* save_data() {
    int size = 0;
    uint8_t* data = bram_file(kSaveName, &size);
    return (data && size > kRecord + kRecordLen - 1) ? data : nullptr;
}

void record_progress(uint8_t* file, int row, int act) {
    work8(0xFF0F1D) |= 0x40;
    uint8_t rec[kRecordLen];
    memcpy(rec, file + kRecord, sizeof rec);   // 681-683 stay as the file has them
    rec[0] = work8(0xFF0F02);
    rec[1] = work8(0xFF0F18);
    rec[2] = work8(0xFF0F19);
    rec[3] = work8(0xFF0F1A);
    rec[4] = work8(0xFF0F1D);
    rec[8] = work8(0xFF0F21);   // the word at FF0F20, low byte first
    rec[9] = work8(0xFF0F20);
    rec[kActByte - kRecord] = uint8_t(act);
    rec[kRoundByte - kRecord] = uint8_t(row);
    for (int i = 0; i < 3; i++) rec[kRestored - kRecord + i] = work8(kRestoredFrom[i]);
    if (memcmp(rec, file + kRecord, sizeof rec) != 0) {
        memcpy(file + kRecord, rec, sizeof rec);
        bram_touch();
    }
}

// Trap A900: an act call.
int act_call(m68k_cpu* cpu) {
    const uint32_t site = (cpu->pc - 2) & 0xFFFFFF;
    for (int row = 0; row < kRounds; row++) {
        for (int act = 0; act < kActs; act++) {
            if (kRoundsTable[row].site[act] != site) continue;
            if (uint8_t* file = save_data()) {
                if (act > 0) {
                    record_progress(file, row, act);
                } else if (file[kActByte] != 0) {
                    file[kActByte] = 0;
                    bram_touch();
                }
            }
            // The BSR.W the trap replaced.
            const uint32_t ret = site + 4;
            cpu->a[7] -= 4;
            main_w16(cpu->a[7] & 0xFFFFFF, uint16_t(ret >> 16));
            main_w16((cpu->a[7] + 2) & 0xFFFFFF, uint16_t(ret));
            const int16_t disp = int16_t(main_r16(site + 2));
            cpu->pc = (site + 2 + uint32_t(int32_t(disp))) & 0xFFFFFF;
            cpu->cycles += 14;
            return 1;
        }
    }
    return 0;
}

// Trap A901: a round starts.
int round_start(m68k_cpu* cpu) {
    const uint8_t r = work8(kRoundToStart);   // unsigned: 0x80 and above are no round
    if (const uint8_t* file = save_data()) {
        const uint8_t act = file[kActByte];
        if (r < kRounds && file[kRoundByte] == r && (act == 1 || act == 2)) {
            for (int i = 0; i < 3; i++) work8(kRestoredFrom[i]) = file[kRestored + i];
            cpu->pc = kRoundsTable[r].resume[act];
            return 1;
        }
    }
    // The CMPI.B #0,$FF1506 the trap replaced.
    uint16_t cc = 0;
    if (r & 0x80) cc |= M68K_SR_N;
    if (r == 0) cc |= M68K_SR_Z;
    cpu->sr = uint16_t((cpu->sr & ~(M68K_SR_N | M68K_SR_Z | M68K_SR_V | M68K_SR_C)) | cc);
    cpu->cycles += 4;
    return 1;
}

}  // namespace

bool zones_frame() {
    bool check_old = true;
    for (int i = 0; i < 4; i++) check_old &= work16(kCheck + 2u * i) == kCheckOld[i];
    bool all_calls = true;
    for (int row = 0; row < kRounds; row++) {
        for (int act = 0; act < kActs; act++) {
            const uint32_t site = kRoundsTable[row].site[act];
            if (work16(site + 2) != uint16_t(kTargets[row][act] - site - 2)) return false;
            all_calls &= work16(site) == kBsrW;
        }
    }
    if (!check_old || !all_calls) return false;   // already patched, or not the known program
    for (int i = 0; i < 4; i++) work_w16(kCheck + 2u * i, kCheckNew[i]);
    for (const zone_round& r : kRoundsTable)
        for (uint32_t site : r.site) work_w16(site, kActTrap);
    return true;
}

int zones_trap(m68k_cpu* cpu, int n) {
    if (n == 0) return act_call(cpu);
    if (n == 1) return round_start(cpu);
    return 0;
}
