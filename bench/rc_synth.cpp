// Synthetic captures for the translated-code benchmarks, in the capture format rctrans
// reads ("rcc 1": n CPU ADDRESS LENGTH WORDS..., e FROM TO):
//
//   rc_synth game OUT.rcc [instructions]
//       A game-sized program of random valid instructions (default 111,400 instructions
//       from a pool of about 22,000 encodings, blocks of a few instructions each ending in
//       a control transfer), laid out over sub-CPU PRG-RAM, word RAM and work RAM, and
//       over them again as overlays when they are full: for timing the generator and the
//       compiler on a translation of that size.
//   rc_synth decoys OUT.rcc IN.rcc [count]
//       For every address of the capture IN, `count` (default 40) one-word instructions
//       that differ from every code word captured there: a table whose keys all have
//       candidates that never match, for the cost of code the capture missed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "m68k_ops.h"

namespace {

using Words = std::vector<uint16_t>;

struct Writer {
    FILE* f;
    int nodes = 0;
    void node(int cpu, uint32_t addr, const Words& w) {
        fprintf(f, "n %d %06x %zu", cpu, addr, w.size());
        for (uint16_t x : w) fprintf(f, " %04x", x);
        fprintf(f, "\n");
        nodes++;
    }
};

// One random encoding of a kind the translator takes; `end` asks for a control transfer.
Words random_insn(std::mt19937& rng, bool end) {
    for (;;) {
        const u16 op = u16(rng());
        if (never_translated(op) || control_transfer(op) != end) continue;
        Words w{op};
        for (int i = 1; i < insn_words(op); i++) w.push_back(u16(rng()));
        return w;
    }
}

int game(const char* out, long wanted) {
    std::mt19937 rng(12345);
    // A pool of encodings reused with a skew, as real code reuses its common forms.
    const int pool_size = int(wanted * 21846 / 111343);
    std::vector<Words> body, ends;
    for (int i = 0; i < pool_size; i++) {
        if (i % 5 == 0) ends.push_back(random_insn(rng, true));
        else body.push_back(random_insn(rng, false));
    }
    auto pick = [&](std::vector<Words>& pool) -> const Words& {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return pool[size_t(u * u * double(pool.size()))];
    };
    FILE* f = fopen(out, "w");
    if (!f) return 1;
    fprintf(f, "rcc 1\n");
    Writer wr{f};
    struct Region { int cpu; uint32_t start, end; };
    const Region regions[] = {{1, 0x000000, 0x080000}, {0, 0x200000, 0x240000}, {0, 0xFF0000, 0x1000000}};
    size_t region = 0;
    uint32_t addr = regions[0].start;
    long insns = 0;
    while (insns < wanted) {
        // 1 to 9 instructions before the transfer: a median of 3 to 4 and a few long ones.
        int n = 1 + int(std::geometric_distribution<int>(0.27)(rng));
        if (n > 40) n = 40;
        std::vector<Words> insn;
        for (int i = 0; i + 1 < n; i++) insn.push_back(pick(body));
        insn.push_back(pick(ends));
        uint32_t bytes = 0;
        for (const Words& w : insn) bytes += 2 * uint32_t(w.size());
        if (addr + bytes > regions[region].end) {
            region = (region + 1) % std::size(regions);   // full: the next region, or an overlay
            addr = regions[region].start;
        }
        const int first = wr.nodes;
        for (const Words& w : insn) {
            wr.node(regions[region].cpu, addr, w);
            addr += 2 * uint32_t(w.size());
        }
        for (int i = first; i + 1 < wr.nodes; i++) fprintf(f, "e %d %d\n", i, i + 1);
        insns += long(insn.size());
    }
    fclose(f);
    printf("rc_synth: %ld instructions\n", insns);
    return 0;
}

int decoys(const char* out, const char* in, int count) {
    FILE* f = fopen(in, "r");
    if (!f) {
        fprintf(stderr, "rc_synth: cannot open %s\n", in);
        return 1;
    }
    std::map<std::pair<int, uint32_t>, std::set<uint16_t>> seen;   // first words at each address
    char line[256];
    while (fgets(line, sizeof line, f)) {
        unsigned cpu, addr, len, w0;
        if (sscanf(line, "n %u %x %u %x", &cpu, &addr, &len, &w0) == 4) seen[{int(cpu), addr}].insert(uint16_t(w0));
    }
    fclose(f);
    FILE* o = fopen(out, "w");
    if (!o) return 1;
    fprintf(o, "rcc 1\n");
    Writer wr{o};
    for (const auto& [where, words] : seen) {
        // moveq #k,d7 for k = 0, 1, ...: one word, and not the word captured there.
        int made = 0;
        for (int k = 0; made < count && k < 256; k++) {
            const uint16_t w = uint16_t(0x7E00 | k);
            if (words.count(w)) continue;
            wr.node(where.first, where.second, {w});
            made++;
        }
    }
    fclose(o);
    printf("rc_synth: %zu addresses, %d candidates each\n", seen.size(), count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "game") == 0) return game(argv[2], argc > 3 ? atol(argv[3]) : 111400);
    if (argc >= 4 && strcmp(argv[1], "decoys") == 0) return decoys(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 40);
    fprintf(stderr, "usage: rc_synth game OUT.rcc [instructions]\n       rc_synth decoys OUT.rcc IN.rcc [count]\n");
    return 2;
}
