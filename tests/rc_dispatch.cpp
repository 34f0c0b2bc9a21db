// The dispatcher and the generated block form on hand-made tables: rc_dispatch.rcc is a
// hand-written capture, translated at build time and linked into this program only. The
// coverage recorder's tests are here too, for the tables (no block may run while it
// records); CTest runs every test in a process of its own, which the recorder's
// process-wide table needs (saving before it was ever enabled).
// Most cases run a scenario twice, translated and interpreter-only, and require the CPU
// record and memory to come out identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cov.h"
#include "recomp.h"
#include "zcd.h"

namespace {

std::vector<uint8_t> mem(1 << 24);
uint32_t irq_address = 0xFFFFFFFF;   // a word written here raises level 7 on the writer
m68k_cpu* current = nullptr;
int bus_reads = 0;

// The main CPU sees work RAM at 0xFF0000, the sub CPU PRG-RAM below 0x80000; the rest is
// flat memory. So the dispatcher's direct paths and the callbacks agree.
uint8_t* byte_at(uint32_t a) {
    if (current && current->id == 0 && a >= 0xFF0000) return &zcd.work_ram[a & 0xFFFF];
    if (current && current->id != 0 && a < 0x80000) return &zcd.prg_ram[a];
    return &mem[a];
}
uint8_t r8(uint32_t a) { return *byte_at(a); }
uint16_t r16(uint32_t a) {
    bus_reads++;
    return uint16_t(*byte_at(a) << 8 | *byte_at(a + 1));
}
void w8(uint32_t a, uint8_t v) { *byte_at(a) = v; }
void w16(uint32_t a, uint16_t v) {
    *byte_at(a) = uint8_t(v >> 8);
    *byte_at(a + 1) = uint8_t(v);
    if (a == irq_address) current->ipl = 7;
}

void put16(uint32_t a, uint16_t v) { w16(a, v); }
void put_words(uint32_t a, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) {
        put16(a, w);
        a += 2;
    }
}

// Vectors 5, 8, 9 and the level-7 autovector lead to an RTE at 0x7000 (never translated).
void machine_setup(m68k_cpu& c, uint8_t id) {
    std::fill(mem.begin(), mem.end(), 0);
    memset(zcd.work_ram, 0, sizeof zcd.work_ram);
    memset(zcd.prg_ram, 0, sizeof zcd.prg_ram);
    c = m68k_cpu{};
    c.id = id;
    c.read8 = r8;
    c.read16 = r16;
    c.write8 = w8;
    c.write16 = w16;
    current = &c;
    irq_address = 0xFFFFFFFF;
    rc_resume[0] = rc_resume[1] = {};   // where an earlier run's last slice stopped
    m68k_init_tables();
    for (int v : {5, 8, 9, 31}) {
        put16(uint32_t(v) * 4, 0);
        put16(uint32_t(v) * 4 + 2, 0x7000);
    }
    put16(0x7000, 0x4E73);   // RTE
    c.sr = 0x2700;
    c.a[7] = 0x9F00;
    c.other_sp = 0x9E00;
    c.a[0] = 0x8000;
    // The code of rc_dispatch.rcc, as it stands in memory.
    put_words(0x1000, {0x7005, 0x5280, 0x3080, 0x60F8});
    put_words(0x2000, {0x80C1, 0x5282, 0x4E75});
    put_words(0x3000, {0x46FC, 0x2700, 0x5282, 0x46FC, 0xA700, 0x5283, 0x4E75});
    put_words(0x5000, {0x7002, 0x4E75});
    for (uint32_t i = 0; i < 300; i++) put16(0x6000 + 2 * i, 0x4E71);
    put16(0x6000 + 600, 0x4E75);
    put_words(0x5800, {0x23FC, 0x1234, 0x5678, 0x0000, 0x8010, 0x5284, 0x60F2});
    put_words(0x5900, {0x6100, 0x00FE, 0x5285, 0x60F8});
    put_words(0x5A00, {0x5286, 0x4E75});
    put_words(0x5B00, {0x5497, 0x4E75});
    put_words(0x5C00, {0x6100, 0xFEFE, 0x5285, 0x60F8});
    put_words(0x5D00, {0x5284, 0x6002, 0x4E71, 0x5285, 0x60FC});
    if (id == 0) put_words(0xFF1000, {0x7007, 0x5280, 0x60FC});
    else put_words(0x4000, {0x46FC, 0x2700, 0x5282, 0x46FC, 0xA700, 0x5283, 0x4E75});
    // Return addresses for the RTS endings: a stack holding 0x1000.
    put_words(0x9F00, {0x0000, 0x1000});
}

void reset_stats() {
    rc_stats[0] = rc_stats[1] = {};
    rc_searches = 0;
}

struct Snapshot {
    m68k_cpu cpu;
    std::vector<uint8_t> mem, work, prg;
};

Snapshot snap(const m68k_cpu& c) {
    return {c, mem, std::vector<uint8_t>(zcd.work_ram, zcd.work_ram + sizeof zcd.work_ram),
            std::vector<uint8_t>(zcd.prg_ram, zcd.prg_ram + sizeof zcd.prg_ram)};
}

void expect_same(const Snapshot& a, const Snapshot& b) {
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(a.cpu.d[i], b.cpu.d[i]) << "d" << i;
        EXPECT_EQ(a.cpu.a[i], b.cpu.a[i]) << "a" << i;
    }
    EXPECT_EQ(a.cpu.other_sp, b.cpu.other_sp);
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(a.cpu.ppc, b.cpu.ppc);
    EXPECT_EQ(a.cpu.ir, b.cpu.ir);
    EXPECT_EQ(a.cpu.sr, b.cpu.sr);
    EXPECT_EQ(a.cpu.cycles, b.cpu.cycles);
    EXPECT_EQ(a.cpu.stopped, b.cpu.stopped);
    EXPECT_EQ(a.cpu.ipl, b.cpu.ipl);
    EXPECT_TRUE(a.mem == b.mem) << "memory differs";
    EXPECT_TRUE(a.work == b.work) << "work RAM differs";
    EXPECT_TRUE(a.prg == b.prg) << "PRG-RAM differs";
}

// Runs the scenario through the given slices translated, then interpreter-only, and
// compares. Returns the translated run's statistics for the CPU.
rc_stat differential(uint8_t id, const std::function<void(m68k_cpu&)>& setup, std::vector<int32_t> limits) {
    m68k_cpu c;
    machine_setup(c, id);
    setup(c);
    reset_stats();
    rc_on = 1;
    for (int32_t limit : limits) {
        c.cycles = 0;
        m68k_exec(&c, limit);
    }
    const rc_stat translated = rc_stats[id];
    const Snapshot t = snap(c);

    machine_setup(c, id);
    setup(c);
    rc_on = 0;
    for (int32_t limit : limits) {
        c.cycles = 0;
        m68k_exec(&c, limit);
    }
    rc_on = 1;
    expect_same(t, snap(c));
    return translated;
}

// The lookup value registered for a key, or RC_NONE.
uint32_t value_for(uint32_t key, int which = 0) {
    for (int32_t i = 0; i < rc_nentries; i++)
        if (rc_keys[i] == key && which-- == 0) return rc_vals[i];
    return RC_NONE;
}

TEST(RcTables, HandMadeCaptureBecomesSortedTables) {
    ASSERT_GT(rc_nblocks, 0);
    for (int32_t i = 1; i < rc_nentries; i++)
        ASSERT_TRUE(rc_keys[i - 1] < rc_keys[i] || (rc_keys[i - 1] == rc_keys[i] && rc_vals[i - 1] < rc_vals[i]));
    // The loop at 0x1000 is one block with four entries, the last at 0x1006.
    const uint32_t v = value_for(0x1000);
    ASSERT_NE(v, RC_NONE);
    EXPECT_EQ(v & 0xFF, 0u);
    EXPECT_EQ(rc_blocks[v >> 8].nentries, 4);
    EXPECT_EQ(value_for(0x1006), v | 3);
    // The same five instructions at main 0x3000 and sub 0x4000 are one block at two bases.
    EXPECT_EQ(value_for(0x3000), value_for(0x01004000));
    // Two candidates at 0x5000, the RTS after them a block of its own.
    EXPECT_NE(value_for(0x5000, 1), RC_NONE);
    EXPECT_EQ(value_for(0x5000, 2), RC_NONE);
    // 300 NOPs: a full block of 256 entries, then the rest.
    const uint32_t nops = value_for(0x6000);
    EXPECT_EQ(rc_blocks[nops >> 8].nentries, 256);
    EXPECT_EQ(value_for(0x6000 + 512) & 0xFF, 0u);
}

TEST(RcDispatch, LimitAlreadyReachedRunsNothing) {
    m68k_cpu c;
    machine_setup(c, 0);
    c.pc = 0x1000;
    c.cycles = 40;
    reset_stats();
    m68k_exec(&c, 40);
    m68k_exec(&c, 12);
    EXPECT_EQ(c.pc, 0x1000u);
    EXPECT_EQ(c.cycles, 40);
    EXPECT_EQ(rc_stats[0].blocks_run + rc_stats[0].insns_interpreted, 0u);
}

TEST(RcDispatch, LoopRunsTranslatedLikeTheInterpreter) {
    // Slices of 40 clocks cut the loop at every instruction in turn; each resumes at its
    // entry where the last one stopped, without searching the keys again.
    const rc_stat s = differential(0, [](m68k_cpu& c) { c.pc = 0x1000; }, std::vector<int32_t>(50, 40));
    EXPECT_EQ(s.blocks_run, 50u);
    EXPECT_EQ(s.insns_interpreted, 0u);
    m68k_cpu c;
    machine_setup(c, 0);
    c.pc = 0x1000;
    reset_stats();
    for (int slice = 0; slice < 50; slice++) {
        c.cycles = 0;
        m68k_exec(&c, 40);
    }
    EXPECT_LE(rc_searches, 1u);   // none when an earlier test left the key in the cache
    // The next slice resumes where this one stopped: the noted entry is at pc.
    const rc_resume_point r = rc_resume[0];
    EXPECT_EQ(r.pc, c.pc);
    EXPECT_EQ(r.value, value_for(c.pc));
}

TEST(RcDispatch, ResumeFindsOtherCodeAndSearchesAgain) {
    // The slice stops inside the loop; before the next one the code there changes. The
    // resumed block runs nothing, and the search (here: no candidate) decides.
    for (const uint16_t replaced : {uint16_t(0x5281), uint16_t(0x4E71)}) {
        const rc_stat s = differential(0, [&](m68k_cpu& c) {
            c.pc = 0x1000;
            c.cycles = 0;
            m68k_exec(&c, 6);   // moveq and addq: stopped before the move at 0x1004
            put16(0x1004, replaced);
        }, {60});
        EXPECT_GT(s.insns_interpreted, 0u) << replaced;
    }
}

TEST(RcDispatch, SlicesOfEveryLengthMatchTheInterpreter) {
    for (int32_t limit = 1; limit <= 30; limit++)
        differential(0, [](m68k_cpu& c) { c.pc = 0x1000; }, std::vector<int32_t>(20, limit));
}

TEST(RcDispatch, NothingTranslatedWhenSwitchedOffHookedOrStopped) {
    auto hook = [](m68k_cpu*) {};
    const std::function<void(m68k_cpu&)> setups[] = {
        [](m68k_cpu& c) { c.pc = 0x1000; rc_on = 0; },
        [&](m68k_cpu& c) { c.pc = 0x1000; c.insn_hook = hook; },
        [](m68k_cpu& c) { c.pc = 0x1000; c.stopped = 1; },
        [](m68k_cpu& c) { c.pc = 0x1000; c.halted = 1; },
        [](m68k_cpu& c) { c.pc = 0x1001; },                  // odd pc
        [](m68k_cpu& c) { c.pc = 0x1000; c.sr |= 0x8000; },  // trace
        [](m68k_cpu& c) { c.pc = 0x1000; c.sr = 0x2200; c.ipl = 3; },
        [](m68k_cpu& c) { c.pc = 0x1000; c.ipl = 7; },       // level 7 whatever the mask
    };
    for (const auto& setup : setups) {
        m68k_cpu c;
        machine_setup(c, 0);
        setup(c);
        reset_stats();
        m68k_exec(&c, 1);
        EXPECT_EQ(rc_stats[0].blocks_run, 0u);
        EXPECT_EQ(rc_stats[0].insns_interpreted, 1u);
        rc_on = 1;
    }
    // An interrupt at or below the mask does not stop translated code.
    m68k_cpu c;
    machine_setup(c, 0);
    c.pc = 0x1000;
    c.sr = 0x2300;
    c.ipl = 3;
    reset_stats();
    m68k_exec(&c, 1);
    EXPECT_EQ(rc_stats[0].blocks_run, 1u);
}

TEST(RcDispatch, UnknownAddressIsSearchedOnceThenCachedAsNone) {
    m68k_cpu c;
    machine_setup(c, 0);
    put16(0x1100, 0x4E71);
    c.pc = 0x1100;
    std::vector<uint32_t> miss(2 * RC_MISS_PER_CPU);
    rc_miss = miss.data();
    m68k_exec(&c, 1);
    rc_miss = nullptr;
    EXPECT_EQ(rc_cache_peek(0x1100).key, 0x1100u);
    EXPECT_EQ(rc_cache_peek(0x1100).value, RC_NONE);
    EXPECT_EQ(miss[0x1100 >> 4], 1u);
}

// With the miss counters on, code that has a translation but runs in the interpreter
// (straight on from code without one, or with translated code switched off) is counted
// apart: the counters hold only code that a capture would add.
TEST(RcDispatch, MissCountersHoldOnlyCodeWithoutATranslation) {
    struct Case {
        uint8_t on;
        int32_t limit;
        uint32_t misses_before, misses_in_block;   // at the two NOPs' granule, the block's
        uint64_t covered;
    };
    // Two NOPs without a translation run on into the block at 0x1000: its moveq, addq,
    // move and bra in the interpreter, then the block itself from the bra's target on.
    const Case cases[] = {
        {1, 200, 2, 0, 4},
        {0, 38, 2, 0, 4},   // interpreter only: the same six instructions
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.on));
        m68k_cpu c;
        machine_setup(c, 0);
        put_words(0x0FFC, {0x4E71, 0x4E71});
        c.pc = 0x0FFC;
        reset_stats();
        rc_on = k.on;
        std::vector<uint32_t> miss(2 * RC_MISS_PER_CPU);
        rc_miss = miss.data();
        m68k_exec(&c, k.limit);
        rc_miss = nullptr;
        rc_on = 1;
        EXPECT_EQ(miss[0x0FFC >> 4], k.misses_before);
        EXPECT_EQ(miss[0x1000 >> 4], k.misses_in_block);
        EXPECT_EQ(rc_stats[0].insns_covered, k.covered);
        EXPECT_GE(rc_stats[0].insns_interpreted, 6u);
        EXPECT_EQ(rc_stats[0].blocks_run > 0, k.on == 1);
    }
}

TEST(RcDispatch, CandidatesFollowTheCodeInMemory) {
    m68k_cpu c;
    machine_setup(c, 0);
    const uint32_t one = value_for(0x5000, 0), two = value_for(0x5000, 1);
    const uint32_t v2 = rc_blocks[one >> 8].code_words[0] == 0x7002 ? one : two;
    const uint32_t v1 = v2 == one ? two : one;
    c.pc = 0x5000;
    reset_stats();
    m68k_exec(&c, 1);
    EXPECT_EQ(c.d[0], 2u);
    EXPECT_EQ(rc_cache_peek(0x5000).value, v2);
    // Another program loaded there: the cached candidate fails, the other one is found.
    put16(0x5000, 0x7001);
    c.pc = 0x5000;
    c.cycles = 0;
    m68k_exec(&c, 1);
    EXPECT_EQ(c.d[0], 1u);
    EXPECT_EQ(rc_cache_peek(0x5000).value, v1);
    EXPECT_EQ(rc_stats[0].blocks_run, 2u);
    // Code that no candidate matches: the interpreter, and the slot notes the failure
    // with the words compared, so later visits to the same code search nothing.
    put16(0x5000, 0x7003);
    rc_searches = 0;
    for (int visit = 0; visit < 5; visit++) {
        c.pc = 0x5000;
        c.cycles = 0;
        m68k_exec(&c, 1);
        EXPECT_EQ(c.d[0], 3u);
    }
    EXPECT_EQ(rc_stats[0].insns_interpreted, 5u);
    EXPECT_EQ(rc_cache_peek(0x5000).value, RC_FAILED);
    EXPECT_EQ(rc_searches, 1u);
    // The program that a candidate matches comes back: found again at the next visit.
    for (const uint16_t word : {uint16_t(0x7002), uint16_t(0x7004), uint16_t(0x7001)}) {
        put16(0x5000, word);
        c.pc = 0x5000;
        c.cycles = 0;
        m68k_exec(&c, 1);
        EXPECT_EQ(c.d[0], uint32_t(word & 0xFF)) << word;
    }
    EXPECT_EQ(rc_cache_peek(0x5000).value, v1);
    EXPECT_EQ(rc_searches, 4u);
    EXPECT_EQ(rc_stats[0].blocks_run, 4u);
}

TEST(RcDispatch, FailedKeyInWorkRamSwitchesBackWhenItsCodeReturns) {
    // The same in work RAM, where the remembered words are compared straight from RAM.
    m68k_cpu c;
    machine_setup(c, 0);
    reset_stats();
    for (const uint16_t word : {uint16_t(0x7009), uint16_t(0x7009), uint16_t(0x7007), uint16_t(0x7009)}) {
        zcd.work_ram[0x1000] = uint8_t(word >> 8);
        zcd.work_ram[0x1001] = uint8_t(word);
        c.pc = 0xFF1000;
        c.cycles = 0;
        const uint64_t blocks = rc_stats[0].blocks_run;
        m68k_exec(&c, 1);
        EXPECT_EQ(c.d[0], uint32_t(word & 0xFF)) << word;
        EXPECT_EQ(rc_stats[0].blocks_run - blocks, word == 0x7007 ? 1u : 0u) << word;
    }
    EXPECT_EQ(rc_searches, 2u);   // the first visit and the return of the code
}

TEST(RcDispatch, TranslatedCodeIsFoundAgainAfterALongStretchWithoutOne) {
    // The loop in work RAM with its addq changed runs interpreted for many slices, so the
    // dispatcher looks up less and less often; once the translated words are back, blocks
    // run again within a bounded number of slices and from then on every slice.
    m68k_cpu c;
    machine_setup(c, 0);
    put16(0xFF1002, 0x5480);   // addq.l #2,d0: no candidate matches
    c.pc = 0xFF1000;
    reset_stats();
    for (int slice = 0; slice < 2000; slice++) {   // long enough for the budget to reach its top
        c.cycles = 0;
        m68k_exec(&c, 40);
    }
    EXPECT_EQ(rc_stats[0].blocks_run, 1u);   // the moveq
    EXPECT_EQ(c.d[0], 7u + 2u * uint32_t((rc_stats[0].insns_interpreted + 1) / 2));
    put16(0xFF1002, 0x5280);
    int slices = 0;
    while (rc_stats[0].blocks_run == 1 && slices < 1000) {
        c.cycles = 0;
        m68k_exec(&c, 40);
        slices++;
    }
    EXPECT_LE(slices, 258);   // 1023 quiet steps of 8 or 10 clocks, 40-clock slices
    const uint64_t interpreted = rc_stats[0].insns_interpreted;
    for (int slice = 0; slice < 20; slice++) {
        c.cycles = 0;
        m68k_exec(&c, 40);
    }
    EXPECT_EQ(rc_stats[0].insns_interpreted, interpreted);
    EXPECT_EQ(rc_stats[0].blocks_run, 22u);
}

TEST(RcDispatch, FiveWordInstructionIsComparedWordForWord) {
    // move.l #imm,abs.l: each of its five words decides, in a block and in a failed key.
    for (uint32_t word = 0; word < 5; word++) {
        const rc_stat s = differential(0, [&](m68k_cpu& c) {
            c.pc = 0x5800;
            put16(0x5800 + 2 * word, uint16_t(rc_fetch(&c, 0x5800 + 2 * word) ^ 0x0004));
        }, {100, 100, 100});
        EXPECT_GE(s.insns_interpreted, 3u) << word;   // the changed instruction, every time
    }
    const rc_stat s = differential(0, [](m68k_cpu& c) { c.pc = 0x5800; }, {100, 100, 100});
    EXPECT_EQ(s.insns_interpreted, 0u);
    // Sub CPU in PRG-RAM: the direct path compares the fifth word too.
    differential(1, [](m68k_cpu& c) {
        c.pc = 0x5800;
        put16(0x5808, 0x8012);
    }, {100, 100});
}

TEST(RcDispatch, CodeChangedUnderABlockStopsItThere) {
    // Changed before the run: the block stops before the changed instruction.
    differential(0, [](m68k_cpu& c) {
        c.pc = 0x1000;
        put16(0x1004, 0x3081);   // move.w d1,(a0)
    }, {200});
    // Changed by the block itself: move.w d0,(a0) writes over the BRA after it.
    differential(0, [](m68k_cpu& c) {
        c.pc = 0x1000;
        c.a[0] = 0x1006;
    }, {40});
    // Work RAM through the direct path, also once cached.
    differential(0, [](m68k_cpu& c) { c.pc = 0xFF1000; }, {100, 100});
    const rc_stat s = differential(0, [](m68k_cpu& c) {
        c.pc = 0xFF1000;
        zcd.work_ram[0x1003] = 0x81;   // addq.l #1,d1
    }, {100});
    EXPECT_GT(s.insns_interpreted, 0u);
}

TEST(RcDispatch, CodeAtTheEndOfADirectRegionIsFetchedThroughTheBus) {
    // The last words of PRG-RAM (sub) and of work RAM (main) hold the start of the
    // instruction; its other words come through read16 from the flat memory beyond.
    const rc_stat sub = differential(1, [](m68k_cpu& c) {
        put_words(0x7FFFC, {0x203C, 0x1234});
        put_words(0x80000, {0x5678, 0x60F8});
        c.pc = 0x7FFFC;
    }, {100, 100});
    EXPECT_GT(sub.blocks_run, 0u);
    EXPECT_EQ(sub.insns_interpreted, 0u);
    const rc_stat main = differential(0, [](m68k_cpu& c) {
        put_words(0xFFFFFC, {0x203C, 0x1234});
        put_words(0x000000, {0x5678, 0x60F8});
        c.pc = 0xFFFFFC;
    }, {100, 100});
    EXPECT_GT(main.blocks_run, 0u);
    EXPECT_EQ(main.insns_interpreted, 0u);
}

TEST(RcBlocks, EntryAtTheLastInstructionAndBeyond) {
    m68k_cpu c;
    machine_setup(c, 0);
    const uint32_t v = value_for(0x1000);
    const rc_block_desc& b = rc_blocks[v >> 8];
    c.pc = 0x1006;   // entry 3: only the BRA, then the slice is over
    b.block_fn(&c, 10, 3);
    EXPECT_EQ(c.pc, 0x1000u);
    EXPECT_EQ(c.cycles, 10);
    for (int32_t entry : {4, 255, -1}) {   // out of range: from instruction 0
        c.pc = 0x1000;
        c.cycles = 0;
        c.d[0] = 0;
        b.block_fn(&c, 30, entry);
        EXPECT_EQ(c.pc, 0x1000u) << entry;
        EXPECT_EQ(c.d[0], 6u) << entry;
        EXPECT_EQ(c.cycles, 4 + 8 + 8 + 10) << entry;
    }
    // A limit reached mid-block: the block returns at an instruction boundary and notes it.
    c.pc = 0x1000;
    c.cycles = 0;
    b.block_fn(&c, 5, 0);
    EXPECT_EQ(c.pc, 0x1004u);
    EXPECT_EQ(c.cycles, 12);
    EXPECT_EQ(rc_resume[0].pc, 0x1004u);
    EXPECT_EQ(rc_resume[0].value, v | 2);
    // The loop's branch goes back into the block: it runs on while the slice lasts.
    c.pc = 0x1000;
    c.cycles = 0;
    c.d[0] = 0;
    b.block_fn(&c, 100, 0);
    EXPECT_EQ(c.cycles, 3 * 30 + 4 + 8);
    EXPECT_EQ(c.pc, 0x1004u);
    EXPECT_EQ(c.d[0], 6u);
}

TEST(RcBlocks, ExceptionsInsideABlockStopIt) {
    // Division by zero: the handler (an RTE) runs in the interpreter afterwards.
    differential(0, [](m68k_cpu& c) {
        c.pc = 0x2000;
        c.d[0] = 1000;
        c.d[1] = 0;
    }, {60, 60});
    differential(0, [](m68k_cpu& c) {
        c.pc = 0x2000;
        c.d[0] = 1000;
        c.d[1] = 7;
    }, {200});
    // Privilege violation in user mode.
    differential(0, [](m68k_cpu& c) {
        c.pc = 0x3000;
        c.sr = 0x0000;
    }, {200});
}

TEST(RcBlocks, CallsAndReturnsGoOnFromBlockToBlock) {
    // A subroutine call and its return, each going on into the next block by itself.
    const rc_stat s = differential(0, [](m68k_cpu& c) { c.pc = 0x5900; }, {200, 200, 7, 200});
    EXPECT_EQ(s.insns_interpreted, 0u);
    // A subroutine that returns elsewhere than after the call: the noted return address
    // does not match, and the dispatcher finds the block there.
    const rc_stat t = differential(0, [](m68k_cpu& c) { c.pc = 0x5C00; }, {200, 200, 5, 200});
    EXPECT_EQ(t.insns_interpreted, 0u);
    // The code after the call changed before the return: nothing of it runs translated.
    differential(0, [](m68k_cpu& c) {
        c.pc = 0x5900;
        put16(0x5904, 0x5287);   // addq.l #1,d7
    }, {200, 200});
}

TEST(RcBlocks, TraceSetInsideABlockHandsOverToTheInterpreter) {
    const rc_stat s = differential(0, [](m68k_cpu& c) { c.pc = 0x3000; }, {300});
    EXPECT_GT(s.insns_interpreted, 0u);   // the instruction after the MOVE to SR, traced
    // And on the sub CPU, from PRG-RAM.
    differential(1, [](m68k_cpu& c) { c.pc = 0x4000; }, {300});
}

TEST(RcBlocks, InterruptRaisedByAWriteStopsTheBlock) {
    const rc_stat s = differential(0, [](m68k_cpu& c) {
        c.pc = 0x1000;
        c.sr = 0x2000;
        irq_address = 0x8000;
    }, {200});
    EXPECT_GT(s.insns_interpreted, 0u);
}

TEST(RcBlocks, ABlockOfBothCpusGoesOnOnlyIntoBlocksOfBoth) {
    // 0x5D00 was captured on both CPUs, the loop it branches to on the main CPU only. On the
    // sub CPU the block hands over to the dispatcher at the branch target, where nothing is
    // translated for the sub: it must not go on into the main CPU's loop, whose stops
    // would mark the main CPU's resume point.
    m68k_cpu c;
    machine_setup(c, 1);
    c.pc = 0x5D00;
    for (int slice = 0; slice < 5; slice++) {
        c.cycles = 0;
        m68k_exec(&c, 40);
    }
    EXPECT_EQ(rc_resume[0].pc, 0u);
    EXPECT_EQ(rc_resume[0].value, 0u);
    EXPECT_EQ(rc_resume[1].pc, c.pc);
    differential(1, [](m68k_cpu& c) { c.pc = 0x5D00; }, {40, 40, 40});
}

TEST(RcBlocks, LongRunsSplitAtTheEntryLimit) {
    const rc_stat s = differential(0, [](m68k_cpu& c) { c.pc = 0x6000; }, {2000});
    EXPECT_EQ(s.insns_interpreted, 0u);
    EXPECT_GE(s.blocks_run, 2u);
}

// ---- Coverage recorder ----------------------------------------------------------------

std::string temp_path(const char* name) { return ::testing::TempDir() + "rc_cov_" + name; }

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// The lines of a coverage file that begin with prefix ("m 001000", say).
std::vector<std::string> cov_lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

TEST(CovRecorder, SavingBeforeEnablingFailsAndWritesNothing) {
    const std::string path = temp_path("never.txt");
    remove(path.c_str());
    EXPECT_FALSE(cov_save(path.c_str()));
    EXPECT_EQ(fopen(path.c_str(), "r"), nullptr);
}

TEST(CovRecorder, OneLinePerCpuAddressAndCode) {
    cov_enable();
    m68k_cpu c;
    machine_setup(c, 0);
    put_words(0x1100, {0x0000, 0x0000, 0x5D4F, 0xCAA6});   // four words whose hash is 0
    c.pc = 0x1100;
    cov_hook(&c);
    c.pc = 0x1000;
    for (int i = 0; i < 3; i++) cov_hook(&c);   // executed again and again: one line
    put16(0x1000, 0x7006);                       // other code at the same address: a second
    cov_hook(&c);
    m68k_cpu s;
    machine_setup(s, 1);   // the sub CPU at the same address, reading PRG-RAM
    s.pc = 0x1000;
    cov_hook(&s);
    const std::string path = temp_path("lines.txt"), again = temp_path("again.txt");
    ASSERT_TRUE(cov_save(path.c_str()));
    ASSERT_TRUE(cov_save(again.c_str()));
    const std::string text = file_text(path);
    EXPECT_EQ(text, file_text(again));   // nothing ran in between: the same file
    // Every line "m|s ADDRESS HASH": six and eight lower-case hex digits.
    const std::regex form("[ms] [0-9a-f]{6} [0-9a-f]{8}");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) EXPECT_TRUE(std::regex_match(line, form)) << line;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The hash: 32-bit FNV-1a over four whole words, 0 written as 1.
    EXPECT_EQ(cov_lines(text, "m 001100"), std::vector<std::string>{"m 001100 00000001"});
    std::vector<std::string> main_lines = cov_lines(text, "m 001000");
    std::sort(main_lines.begin(), main_lines.end());
    EXPECT_EQ(main_lines, (std::vector<std::string>{"m 001000 d9dead9b", "m 001000 def536a8"}));
    EXPECT_EQ(cov_lines(text, "s 001000"), std::vector<std::string>{"s 001000 def536a8"});
}

TEST(CovRecorder, NoBlockRunsWhileRecording) {
    machine_setup(mcpu, 0);
    cov_enable();
    mcpu.pc = 0x1000;
    reset_stats();
    m68k_exec(&mcpu, 300);
    EXPECT_EQ(rc_stats[0].blocks_run, 0u);
    EXPECT_GT(rc_stats[0].insns_interpreted, 20u);
    const std::string path = temp_path("loop.txt");
    ASSERT_TRUE(cov_save(path.c_str()));
    const std::string text = file_text(path);
    for (const char* at : {"m 001000", "m 001002", "m 001004", "m 001006"})
        EXPECT_FALSE(cov_lines(text, at).empty()) << at;
    mcpu.insn_hook = nullptr;
    scpu.insn_hook = nullptr;
}

}  // namespace
