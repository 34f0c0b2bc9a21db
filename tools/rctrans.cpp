// rctrans: translates the 68000 code a disc runs into native block and instruction
// functions for the dispatcher (src/recomp.h).
//
//   rctrans capture --disc IMAGE --frames N [--script FILE]... [--state FILE] --out FILE.rcc
//                   [--cov FILE]
//       Boots the disc headlessly (the frame runner of main_run.cpp), optionally loads a
//       save state, runs N frames under the input scripts with the coverage recorder on,
//       and notes every instruction both CPUs execute with its code words at that moment,
//       and which instruction ran next by falling through.
//   rctrans emit --out DIR FILE.rcc...
//       Forms blocks from one or more captures and writes the generated sources into
//       DIR: rc_blocks00..15.cpp (the block functions, each file with the instruction
//       functions its blocks use, for inlining), rc_tables.cpp, rc_entries.cpp.
//   rctrans encodings --out DIR LIST
//       Writes instruction functions for a list of encodings (one per line, hex words)
//       and rc_index.cpp, which maps each encoding to its function (for the vectors test).
//
// The output holds the disc's own code. It stays on the machine it is made on.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cov.h"
#include "m68k.h"
#include "m68k_ops.h"
#include "main.h"

namespace {

constexpr int kFiles = 16;
// Instructions per block file at most, beyond 16 files: every instruction is its handler
// inlined and folded (twice in runs without guards), and the compiler holds a whole file
// at once, so this bounds the memory of one compiler process (about 0.45 MB per
// instruction at -O2 -g, so about 0.8 GB).
constexpr size_t kInsnsPerFile = 1800;
constexpr int kMaxEntries = 256;
constexpr int kMaxWords = 5;

// ---- captured instructions ----------------------------------------------------------

struct Node {
    uint8_t cpu;
    uint32_t addr;
    uint8_t len;
    std::array<uint16_t, kMaxWords> w{};
    bool operator<(const Node& o) const {
        if (cpu != o.cpu) return cpu < o.cpu;
        if (addr != o.addr) return addr < o.addr;
        if (len != o.len) return len < o.len;
        return w < o.w;
    }
    bool operator==(const Node& o) const { return cpu == o.cpu && addr == o.addr && len == o.len && w == o.w; }
};

struct NodeHash {
    size_t operator()(const Node& n) const {
        uint64_t h = 1469598103934665603ull ^ (uint64_t(n.cpu) << 32 | n.addr);
        for (int i = 0; i < n.len; i++) h = (h ^ n.w[i]) * 1099511628211ull;
        return size_t(h);
    }
};

struct Capture {
    std::vector<Node> nodes;
    std::unordered_map<Node, int, NodeHash> index;
    std::set<std::pair<int, int>> edges;   // falls through from first to second

    int intern(const Node& n) {
        auto it = index.find(n);
        if (it != index.end()) return it->second;
        nodes.push_back(n);
        index.emplace(n, int(nodes.size()) - 1);
        return int(nodes.size()) - 1;
    }
};

Capture cap;
int last_node[2] = {-1, -1};
uint32_t last_next[2] = {0, 0};

// Sees every instruction just before it runs (through the coverage hook).
void observe(m68k_cpu* c) {
    const int cpu = c->id ? 1 : 0;
    const uint32_t pc = c->pc & 0xFFFFFF;
    if (pc & 1) {   // never translated: the interpreter handles odd addresses
        last_node[cpu] = -1;
        return;
    }
    Node n{uint8_t(cpu), pc, 0};
    n.w[0] = c->read16(pc);
    n.len = uint8_t(insn_words(n.w[0]));
    for (int i = 1; i < n.len; i++) n.w[i] = c->read16((pc + 2 * i) & 0xFFFFFE);
    const int id = cap.intern(n);
    if (last_node[cpu] >= 0 && last_next[cpu] == pc) cap.edges.emplace(last_node[cpu], id);
    if (never_translated(n.w[0]) || control_transfer(n.w[0])) {
        last_node[cpu] = -1;
    } else {
        last_node[cpu] = id;
        last_next[cpu] = (pc + 2 * n.len) & 0xFFFFFF;
    }
}

bool write_capture(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    fprintf(f, "rcc 1\n");
    for (const Node& n : cap.nodes) {
        fprintf(f, "n %d %06x %d", n.cpu, n.addr, n.len);
        for (int i = 0; i < n.len; i++) fprintf(f, " %04x", n.w[i]);
        fprintf(f, "\n");
    }
    for (auto [a, b] : cap.edges) fprintf(f, "e %d %d\n", a, b);
    return fclose(f) == 0;
}

// Reads a capture into the merged set; node numbers of the file map to merged ones.
bool read_capture(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "rctrans: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    std::vector<int> local;
    char line[256];
    bool ok = fgets(line, sizeof line, f) && strncmp(line, "rcc 1", 5) == 0;
    while (ok && fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n') continue;   // comments in hand-made files
        if (line[0] == 'n') {
            unsigned cpu, addr, len, w[kMaxWords] = {};
            int got = sscanf(line, "n %u %x %u %x %x %x %x %x", &cpu, &addr, &len, &w[0], &w[1], &w[2], &w[3], &w[4]);
            if (got < 4 || cpu > 1 || addr > 0xFFFFFE || (addr & 1) || len < 1 || len > kMaxWords ||
                got != 3 + int(len) || insn_words(uint16_t(w[0])) != int(len)) {
                ok = false;
                break;
            }
            Node n{uint8_t(cpu), addr, uint8_t(len)};
            for (unsigned i = 0; i < len; i++) n.w[i] = uint16_t(w[i]);
            local.push_back(cap.intern(n));
        } else if (line[0] == 'e') {
            int a, b;
            if (sscanf(line, "e %d %d", &a, &b) != 2 || a < 0 || b < 0 || a >= int(local.size()) ||
                b >= int(local.size())) {
                ok = false;
                break;
            }
            cap.edges.emplace(local[a], local[b]);
        } else {
            ok = false;
        }
    }
    fclose(f);
    if (!ok) fprintf(stderr, "rctrans: %s is not a capture file\n", path);
    return ok;
}

// ---- blocks ----------------------------------------------------------------------------

struct Block {
    std::vector<int> insns;                        // node numbers, in address order
    std::vector<std::pair<uint8_t, uint32_t>> bases;
};

// Splits the captured instructions into blocks: chains of fall-through successors that
// start where control arrives from elsewhere and end at the first control transfer.
std::vector<Block> form_blocks() {
    const int n = int(cap.nodes.size());
    std::vector<std::vector<int>> succ(n), pred(n);
    for (auto [a, b] : cap.edges) {
        if (never_translated(cap.nodes[b].w[0])) continue;
        succ[a].push_back(b);
        pred[b].push_back(a);
    }
    auto translatable = [&](int i) { return !never_translated(cap.nodes[i].w[0]); };
    auto leader = [&](int i) { return pred[i].size() != 1 || succ[pred[i][0]].size() != 1; };

    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return cap.nodes[a] < cap.nodes[b]; });

    std::vector<char> placed(n, 0);
    std::vector<std::vector<int>> chains;
    auto chain_from = [&](int start, std::vector<int>& more) {
        std::vector<int> chain{start};
        placed[start] = 1;
        int cur = start;
        while (!control_transfer(cap.nodes[cur].w[0]) && succ[cur].size() == 1) {
            const int next = succ[cur][0];
            if (leader(next) || placed[next]) break;
            if (int(chain.size()) == kMaxEntries) {
                more.push_back(next);   // the next one begins a block of its own
                break;
            }
            chain.push_back(next);
            placed[next] = 1;
            cur = next;
        }
        chains.push_back(std::move(chain));
    };
    std::vector<int> work;
    for (int i : order)
        if (translatable(i) && leader(i)) work.push_back(i);
    // Chains first from the natural leaders, then whatever a size cut or a loop left over.
    for (size_t k = 0; k < work.size(); k++)
        if (!placed[work[k]]) chain_from(work[k], work);
    for (int i : order)
        if (translatable(i) && !placed[i]) {
            std::vector<int> more{};
            chain_from(i, more);
            for (size_t k = 0; k < more.size(); k++)
                if (!placed[more[k]]) chain_from(more[k], more);
        }
    std::sort(chains.begin(), chains.end(), [&](const std::vector<int>& a, const std::vector<int>& b) {
        return cap.nodes[a[0]] < cap.nodes[b[0]];
    });

    // One block per distinct run of words, registered at every base where it occurs.
    std::vector<Block> blocks;
    std::map<std::vector<uint16_t>, int> by_words;   // words, then each instruction's length
    for (const auto& chain : chains) {
        std::vector<uint16_t> sig;
        for (int i : chain) sig.insert(sig.end(), cap.nodes[i].w.begin(), cap.nodes[i].w.begin() + cap.nodes[i].len);
        for (int i : chain) sig.push_back(uint16_t(0x8000 | cap.nodes[i].len));
        auto [it, added] = by_words.emplace(sig, int(blocks.size()));
        if (added) blocks.push_back(Block{chain, {}});
        blocks[it->second].bases.emplace_back(cap.nodes[chain[0]].cpu, cap.nodes[chain[0]].addr);
    }
    return blocks;
}

// ---- emitting ----------------------------------------------------------------------------

struct Encoding {
    std::vector<uint16_t> w;   // opcode, then extension words
};

std::string words_list(const uint16_t* w, int n) {
    std::string s;
    char buf[16];
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%s0x%04x", i ? ", " : "", w[i]);
        s += buf;
    }
    return s;
}

const char* kHeader =
    "// Generated by tools/rctrans from the 68000 code of a disc. It holds that disc's code:\n"
    "// never commit it, never edit it.\n";

struct Out {
    FILE* f = nullptr;
    std::string path;
    bool open(const std::string& dir, const std::string& name) {
        path = dir + "/" + name;
        f = fopen(path.c_str(), "w");
        if (!f) fprintf(stderr, "rctrans: cannot create %s: %s\n", path.c_str(), strerror(errno));
        return f;
    }
    bool close() {
        bool ok = f && !ferror(f);
        if (f && fclose(f) != 0) ok = false;
        f = nullptr;
        if (!ok) fprintf(stderr, "rctrans: cannot write %s\n", path.c_str());
        return ok;
    }
};

std::string two_digits(int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02d", i);
    return buf;
}

// The extension-word table (if any) and the body of the instruction function of encoding
// k: the prologue of an interpreter step, then the interpreter's handler for the kind with
// the opcode as a constant, reading its extension words from the table.
void emit_insn(FILE* f, size_t k, const Encoding& e, const char* attributes) {
    const u16 op = e.w[0];
    if (e.w.size() > 1)
        fprintf(f, "static const uint16_t X%zu[] = {%s};\n", k, words_list(&e.w[1], int(e.w.size()) - 1).c_str());
    fprintf(f, "%svoid rcI%zu(m68k_cpu* c) {\n", attributes, k);
    fprintf(f, "    c->ppc = c->pc;\n    c->pc += 2;\n    c->ir = 0x%04x;\n", op);
    if (e.w.size() > 1) fprintf(f, "    c->ext_cursor = X%zu;\n", k);
    fprintf(f, "    %s<CursorExt>(c, 0x%04x);\n}\n\n", M68K_KIND_NAMES[size_t(kind_of(op))], op);
}

// rc_insn00..15: encoding K in file K mod 16, each file with its private helper library.
bool emit_insns(const std::string& dir, const std::vector<Encoding>& encs) {
    for (int file = 0; file < kFiles; file++) {
        Out o;
        if (!o.open(dir, "rc_insn" + two_digits(file) + ".cpp")) return false;
        fprintf(o.f, "%s// Instruction functions: encoding K is rcI<K>, in file K mod 16.\n", kHeader);
        fprintf(o.f, "#include \"m68k_ops.h\"\n\n");
        for (size_t k = size_t(file); k < encs.size(); k += kFiles) {
            fprintf(o.f, "void rcI%zu(m68k_cpu* c);\n", k);
            emit_insn(o.f, k, encs[k], "[[gnu::flatten]] ");
        }
        if (!o.close()) return false;
    }
    return true;
}

// The address a Bcc, BRA, BSR or DBcc at offset `at` (bytes from the block's base) goes
// to when it branches, as an offset from the same base (negative before the base);
// kNoBranch for other instructions.
constexpr int64_t kNoBranch = INT64_MIN;
int64_t branch_target(const uint16_t* w, int64_t at) {
    const u16 op = w[0];
    if (kind_of(op) == m68k_kind::dbcc) return at + 2 + int16_t(w[1]);
    if (kind_of(op) != m68k_kind::bcc) return kNoBranch;
    return at + 2 + ((op & 0xFF) == 0 ? int16_t(w[1]) : int8_t(op & 0xFF));
}

// The pc a JMP or JSR to an absolute address leaves (32 bits, as the handler computes it);
// -1 for any other instruction.
int64_t absolute_target(const uint16_t* w) {
    const u16 op = w[0];
    if (kind_of(op) != m68k_kind::jmp && kind_of(op) != m68k_kind::jsr) return -1;
    if ((op & 0x3F) == 0x38) return int64_t(uint32_t(int32_t(int16_t(w[1]))));
    if ((op & 0x3F) == 0x39) return int64_t(uint32_t(w[1]) << 16 | w[2]);
    return -1;
}

// Whether an instruction, when it does not raise an exception, reaches neither the bus
// nor the trace bit or interrupt mask: afterwards only the clocks can stop the block
// (the interrupt level changes only through bus accesses). Conservative: false for
// anything not plainly register-only.
bool register_only(u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    const bool ea_reg = mode <= 1 || (mode == 7 && reg == 4);   // Dn, An or an immediate
    switch (kind_of(op)) {
        case m68k_kind::moveq: case m68k_kind::nop: case m68k_kind::swap: case m68k_kind::ext:
        case m68k_kind::exg: case m68k_kind::shift_reg: case m68k_kind::dbcc: case m68k_kind::lea:
            return true;
        case m68k_kind::bcc:
            return (op & 0x0F00) != 0x0100;   // BSR pushes
        case m68k_kind::move:
            return ea_reg && ((op >> 6) & 7) <= 1;
        case m68k_kind::addq_subq: case m68k_kind::tst: case m68k_kind::scc: case m68k_kind::addsub:
        case m68k_kind::logic: case m68k_kind::cmp: case m68k_kind::cmpa: case m68k_kind::adda_suba:
        case m68k_kind::eor: case m68k_kind::mulu: case m68k_kind::muls: case m68k_kind::divu:
        case m68k_kind::divs: case m68k_kind::immop: case m68k_kind::bit: case m68k_kind::negx_neg_not_clr:
        case m68k_kind::move_to_ccr:
            return ea_reg;
        default:
            return false;
    }
}

// Whether an instruction can raise an exception (which leaves pc at the handler); every
// other instruction inside a block ends with pc just past its last word, so the block
// needs no progress check after it.
bool may_raise(u16 op) {
    switch (kind_of(op)) {
        case m68k_kind::immsr: case m68k_kind::move_to_sr: case m68k_kind::rte: case m68k_kind::divu:
        case m68k_kind::divs: case m68k_kind::chk: case m68k_kind::trap: case m68k_kind::trapv:
        case m68k_kind::illegal: case m68k_kind::linea: case m68k_kind::linef: case m68k_kind::move_usp:
        case m68k_kind::stop: case m68k_kind::reset:
            return true;
        default:
            return false;
    }
}

// ---- clocks of register-only instructions ---------------------------------------------
// An instruction runs alone in the interpreter on a sandbox record whose bus reads give
// its own words and whose other accesses are noted: nothing but its extension words may
// be read.
std::array<uint16_t, kMaxWords> sandbox_words;
constexpr uint32_t kSandboxPc = 0x1000;
bool sandbox_bus_used = false;
uint16_t sandbox_read16(uint32_t a) {
    const uint32_t i = (a - kSandboxPc) / 2;
    if (a < kSandboxPc || i >= kMaxWords) {
        sandbox_bus_used = true;
        return 0;
    }
    return sandbox_words[i];
}
uint8_t sandbox_read8(uint32_t) {
    sandbox_bus_used = true;
    return 0;
}
void sandbox_write8(uint32_t, uint8_t) { sandbox_bus_used = true; }
void sandbox_write16(uint32_t, uint16_t) { sandbox_bus_used = true; }

// The clocks a register-only instruction takes whatever its operands, found by running it
// in the interpreter with several register and flag sets; -1 when they differ (shifts by
// a register, multiplications, bit numbers from a register, Scc), or when the instruction
// may raise an exception, transfers control or touched the bus after all. Such
// instructions end a run that a block may take without guards in between.
int fixed_clocks(const Node& n) {
    const u16 op = n.w[0];
    if (!register_only(op) || may_raise(op) || control_transfer(op)) return -1;
    m68k_init_tables();
    sandbox_words = n.w;
    int clocks = -1;
    for (const uint32_t fill : {0u, 0xFFFFFFFFu, 0x0000FFFFu, 0x80000001u}) {
        m68k_cpu c{};
        for (int r = 0; r < 8; r++) c.d[r] = c.a[r] = fill;
        c.sr = uint16_t(0x2700 | (fill & 0x1F));
        c.pc = kSandboxPc;
        c.read8 = sandbox_read8;
        c.read16 = sandbox_read16;
        c.write8 = sandbox_write8;
        c.write16 = sandbox_write16;
        sandbox_bus_used = false;
        m68k_execute(&c);
        if (sandbox_bus_used || c.pc != kSandboxPc + 2 * n.len || (clocks >= 0 && c.cycles != clocks)) return -1;
        clocks = c.cycles;
    }
    return clocks;
}

// The first candidate (in table order) of each key.
using first_candidates = std::unordered_map<uint32_t, uint32_t>;

// The CPU a block is called for: 0 or 1 when all its bases are on that CPU, -1 for both.
int block_cpu(const Block& blk) {
    int one_cpu = blk.bases.front().first ? 1 : 0;
    for (const auto& [other, at_base] : blk.bases)
        if ((other ? 1 : 0) != one_cpu) one_cpu = -1;
    return one_cpu;
}

// One block function. Each instruction has its guard (on a stop, the block notes where it
// stopped), its word check and its inlined instruction function. After the last one the
// block goes on by itself where the next pc is known ahead: back into its own loop, or on
// to the block registered first at the branch target or the next address (that block
// compares its words with memory like any other, so it is right at whatever base, but it
// must be made for the CPU this one runs on). A block of more than one instruction finds
// its words in RAM once per call (rc_block_code) and compares each instruction there.
void emit_block(FILE* f, size_t b, const Block& blk, const std::vector<int>& enc, const first_candidates& first,
                const std::vector<int>& cpu_of) {
    std::vector<int64_t> at;   // byte offset of each instruction from the base
    int64_t off = 0;
    for (int i : blk.insns) {
        at.push_back(off);
        off += 2 * cap.nodes[i].len;
    }
    const Node& last = cap.nodes[blk.insns.back()];
    const int64_t target = branch_target(last.w.data(), at.back());
    const auto loop = std::find(at.begin(), at.end(), target);
    const int64_t loop_entry = loop == at.end() ? -1 : loop - at.begin();
    const auto [cpu, base] = blk.bases.front();
    const int key_cpu = int(cpu);   // a structured binding cannot be captured before clang 16
    // Blocks are called only for the CPU of their keys: with one CPU, its code test, its
    // resume point and its return stack are fixed.
    const int one_cpu = cpu_of[b];
    auto block_at = [&](int64_t address) -> int64_t {
        const auto it = first.find(uint32_t(key_cpu) << 24 | (uint32_t(address) & 0xFFFFFF));
        if (address < 0 || it == first.end()) return -1;
        const int to_cpu = cpu_of[it->second >> 8];
        return to_cpu == one_cpu || to_cpu < 0 ? int64_t(it->second) : -1;
    };
    const bool whole = blk.insns.size() > 1;   // compares through the block's code base

    std::string body;
    std::set<int64_t> goes_to;   // the blocks it goes on into, declared before it
    auto line = [&](const char* format, auto... args) {
        char buf[512];
        snprintf(buf, sizeof buf, format, args...);
        body += buf;
    };
    auto go_on = [&](const char* test, int64_t v) {
        goes_to.insert(v >> 8);
        line("        if (%s) return rcB%lld(c, limit, %lld);\n", test, (long long)(v >> 8), (long long)(v & 0xFF));
    };
    // Instructions entered past their guard: after a register-only instruction only the
    // clocks can have changed what the guard tests.
    const bool loops_unguarded = loop_entry >= 0 && register_only(last.w[0]);
    auto unguarded = [&](size_t e) {
        const bool after_register_only = e > 0 && register_only(cap.nodes[blk.insns[e - 1]].w[0]);
        return after_register_only || (loops_unguarded && int64_t(e) == loop_entry);
    };
    // Runs without guards: from an instruction of fixed clocks through the next ones of fixed
    // clocks to the first other one (or the block's end), when the clocks left allow them
    // all. They touch neither the bus nor the status register's upper byte, so no guard in
    // between could stop them, and all their words are compared before the first runs.
    // Without the exits in between, the compiler drops what a later instruction overwrites
    // (flags, pc, ppc, ir). Each run head gets this fast path; the code after it is the
    // usual one, for entries in mid-run and for when the clocks are short.
    const size_t count = blk.insns.size();
    std::vector<int> clocks(count);
    for (size_t e = 0; e < count; e++) clocks[e] = fixed_clocks(cap.nodes[blk.insns[e]]);
    std::vector<size_t> run_end(count, 0);   // 0: no run starts here
    std::set<size_t> run_ends;
    constexpr size_t kMaxRun = 16;   // instructions a run passes over at most; the next begins there
    for (size_t e = 0; whole && e + 1 < count; e++) {
        const bool head = clocks[e] >= 0 &&
                          (e == 0 || clocks[e - 1] < 0 || int64_t(e) == loop_entry || run_ends.count(e));
        if (!head) continue;
        size_t t = e + 1;
        while (t + 1 < count && clocks[t] >= 0 && t - e < kMaxRun) t++;
        run_end[e] = t;
        run_ends.insert(t);
    }
    auto fast_run = [&](size_t s) {
        const size_t t = run_end[s];
        int bound = 0;
        std::string words;
        for (size_t k = s; k < t; k++) bound += clocks[k];
        for (size_t k = s; k <= t; k++) {
            const Node& n = cap.nodes[blk.insns[k]];
            words += "\n            && rc_words_at<" + words_list(n.w.data(), n.len) + ">(code + " +
                     std::to_string(at[k]) + ")";
        }
        body += "        if (code && c->cycles + " + std::to_string(bound) + " < limit" + words + ") {\n";
        for (size_t k = s; k <= t; k++) line("            rcI%d(c);\n", enc[k]);
        line("            goto d%zu;\n        }\n", t);
    };
    char test[96];
    for (size_t e = 0; e < blk.insns.size(); e++) {
        const Node& n = cap.nodes[blk.insns[e]];
        line("    case %zu:\n", e);
        if (int64_t(e) == loop_entry && !loops_unguarded) line("    again:\n");
        line("        if (rc_stop(c, limit)) return rc_pause<%d>(c, 0x%zxu);\n", one_cpu, b << 8 | e);
        if (unguarded(e)) line("    i%zu:\n", e);
        if (run_end[e]) fast_run(e);
        if (whole)
            line("        if (!rc_code_in<%d, %lld, %s>(c, code)) return;\n", one_cpu, (long long)(at[e] / 2),
                 words_list(n.w.data(), n.len).c_str());
        else
            line("        if (!rc_code_on<%d, %s>(c)) return;\n", one_cpu, words_list(n.w.data(), n.len).c_str());
        line("        rcI%d(c);\n", enc[e]);
        if (run_ends.count(e)) line("    d%zu:\n", e);
        if (e + 1 < blk.insns.size()) {
            if (may_raise(n.w[0])) line("        if (c->pc != c->ppc + %d) return;\n", 2 * n.len);
            if (register_only(n.w[0]))
                line("        if (c->cycles >= limit) return rc_pause<%d>(c, 0x%zxu);\n        goto i%zu;\n", one_cpu,
                     b << 8 | (e + 1), e + 1);
            else
                line("        [[fallthrough]];\n");
            continue;
        }
        const m68k_kind kind = kind_of(n.w[0]);
        const bool call = kind == m68k_kind::jsr || (kind == m68k_kind::bcc && (n.w[0] & 0x0F00) == 0x0100);
        if (const int64_t v = call ? block_at(int64_t(base) + off) : -1; v >= 0)
            line("        rc_called<%d>(c, c->ppc + %d, 0x%llxu);\n", one_cpu, 2 * n.len, (long long)v);
        if (kind == m68k_kind::rts) line("        return rc_returned<%d>(c, limit);\n", one_cpu);
        if (loops_unguarded) {
            line("        if (c->pc == c->ppc + 0x%08xu) {\n", uint32_t(target - at.back()));
            line("            if (c->cycles >= limit) return rc_pause<%d>(c, 0x%llxu);\n", one_cpu,
                 (long long)(b << 8 | size_t(loop_entry)));
            line("            goto i%lld;\n        }\n", (long long)loop_entry);
        } else if (loop_entry >= 0) {
            line("        if (c->pc == c->ppc + 0x%08xu) goto again;\n", uint32_t(target - at.back()));
        } else if (const int64_t v = target != kNoBranch ? block_at(int64_t(base) + target) : -1; v >= 0) {
            snprintf(test, sizeof test, "c->pc == c->ppc + 0x%08xu", uint32_t(target - at.back()));
            go_on(test, v);
        }
        if (const int64_t to = absolute_target(n.w.data()); to >= 0) {
            if (const int64_t v = block_at(to); v >= 0) {
                snprintf(test, sizeof test, "c->pc == 0x%08llxu", (long long)to);
                go_on(test, v);
            }
        }
        // Where a branch not taken, or a block cut short, carries on.
        const bool falls = target != kNoBranch ? kind_of(n.w[0]) != m68k_kind::bcc || (n.w[0] & 0x0F00) != 0x0100
                                       : !control_transfer(n.w[0]);
        if (const int64_t v = falls ? block_at(int64_t(base) + off) : -1; v >= 0) {
            snprintf(test, sizeof test, "c->pc == c->ppc + %d", 2 * n.len);
            go_on(test, v);
        }
        if (kind != m68k_kind::rts) line("        return;\n");
    }
    for (int64_t v : goes_to) fprintf(f, "void rcB%lld(m68k_cpu* c, int32_t limit, int32_t entry);\n", (long long)v);
    fprintf(f, "[[gnu::flatten, gnu::noinline]] void rcB%zu(m68k_cpu* c, int32_t limit, int32_t entry) {\n", b);
    if (whole) {
        std::string offsets;
        for (int64_t a : at) offsets += (offsets.empty() ? "" : ", ") + std::to_string(a / 2);
        fprintf(f, "    static constexpr uint16_t at[] = {%s};\n", offsets.c_str());
        fprintf(f, "    const uint8_t* const code = rc_block_code<%d>(c, uint32_t(entry) < %zu ? at[entry] : 0, %lld);\n",
                one_cpu, blk.insns.size(), (long long)(off / 2));
    }
    fprintf(f, "    switch (entry) {\n    default:\n%s", body.c_str());
    fprintf(f, "    }\n}\n\n");
}

bool emit_all(const std::string& dir) {
    const std::vector<Block> blocks = form_blocks();
    if (blocks.size() >= 0xFFFFFF) {   // block 0xFFFFFF would collide with RC_FAILED
        fprintf(stderr, "rctrans: too many blocks (%zu)\n", blocks.size());
        return false;
    }
    // Encodings in order of first occurrence over the blocks in block order.
    std::vector<Encoding> encs;
    std::map<std::vector<uint16_t>, int> enc_index;
    std::vector<std::vector<int>> block_enc(blocks.size());
    for (size_t b = 0; b < blocks.size(); b++) {
        for (int i : blocks[b].insns) {
            const Node& n = cap.nodes[i];
            std::vector<uint16_t> w(n.w.begin(), n.w.begin() + n.len);
            auto [it, added] = enc_index.emplace(w, int(encs.size()));
            if (added) encs.push_back(Encoding{w});
            block_enc[b].push_back(it->second);
        }
    }
    // rc_entries: every entry of every block at every base, sorted by key then value.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t b = 0; b < blocks.size(); b++) {
        for (auto [cpu, base] : blocks[b].bases) {
            uint32_t off = 0;
            for (size_t e = 0; e < blocks[b].insns.size(); e++) {
                const uint32_t key = uint32_t(cpu) << 24 | ((base + 2 * off) & 0xFFFFFF);
                pairs.emplace_back(key, uint32_t(b) << 8 | uint32_t(e));
                off += cap.nodes[blocks[b].insns[e]].len;
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    first_candidates first;
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) first[it->first] = it->second;
    std::vector<int> cpu_of(blocks.size());
    for (size_t b = 0; b < blocks.size(); b++) cpu_of[b] = block_cpu(blocks[b]);

    // rc_blocksNN: block N in file N mod the file count (16, more for a large program), with
    // a private, inlinable copy of the instruction functions its blocks use.
    size_t insns = 0;
    for (const Block& b : blocks) insns += b.insns.size();
    const int files = int(std::max<size_t>(kFiles, (insns + kInsnsPerFile - 1) / kInsnsPerFile));
    for (int file = 0; file < files; file++) {
        Out o;
        if (!o.open(dir, "rc_blocks" + two_digits(file) + ".cpp")) return false;
        fprintf(o.f, "%s// Block functions: block N is rcB<N>, in file N mod %d.\n", kHeader, files);
        fprintf(o.f, "#include \"m68k_ops.h\"\n#include \"recomp.h\"\n\nnamespace {\n\n");
        std::set<int> used;
        for (size_t b = size_t(file); b < blocks.size(); b += size_t(files))
            used.insert(block_enc[b].begin(), block_enc[b].end());
        for (int k : used) emit_insn(o.f, size_t(k), encs[size_t(k)], "inline ");
        fprintf(o.f, "}  // namespace\n\n");
        for (size_t b = size_t(file); b < blocks.size(); b += size_t(files))
            emit_block(o.f, b, blocks[b], block_enc[b], first, cpu_of);
        if (!o.close()) return false;
    }

    // rc_tables: the block records with their words and entry offsets.
    Out t;
    if (!t.open(dir, "rc_tables.cpp")) return false;
    fprintf(t.f, "%s// Block records: rcB<N> with its words W<N> and entry offsets S<N>.\n", kHeader);
    fprintf(t.f, "#include \"recomp.h\"\n\n");
    for (size_t b = 0; b < blocks.size(); b++) {
        std::vector<uint16_t> words, offsets;
        for (int i : blocks[b].insns) {
            const Node& n = cap.nodes[i];
            offsets.push_back(uint16_t(words.size()));
            words.insert(words.end(), n.w.begin(), n.w.begin() + n.len);
        }
        fprintf(t.f, "void rcB%zu(m68k_cpu* c, int32_t limit, int32_t entry);\n", b);
        fprintf(t.f, "static const uint16_t W%zu[] = {%s};\n", b, words_list(words.data(), int(words.size())).c_str());
        fprintf(t.f, "static const uint16_t S%zu[] = {%s};\n", b, words_list(offsets.data(), int(offsets.size())).c_str());
    }
    fprintf(t.f, "\nextern const int32_t rc_nblocks = %zu;\n", blocks.size());
    fprintf(t.f, "extern const rc_block_desc rc_blocks[%zu] = {\n", std::max<size_t>(blocks.size(), 1));
    for (size_t b = 0; b < blocks.size(); b++) {
        size_t nwords = 0;
        for (int i : blocks[b].insns) nwords += cap.nodes[i].len;
        fprintf(t.f, "    {rcB%zu, W%zu, S%zu, %zu, %zu},\n", b, b, b, nwords, blocks[b].insns.size());
    }
    if (blocks.empty()) fprintf(t.f, "    {},\n");
    fprintf(t.f, "};\n");
    if (!t.close()) return false;

    Out en;
    if (!en.open(dir, "rc_entries.cpp")) return false;
    fprintf(en.f, "%s// Lookup pairs: key (cpu << 24 | address) -> value (block << 8 | entry).\n", kHeader);
    fprintf(en.f, "#include \"recomp.h\"\n\n");
    fprintf(en.f, "extern const int32_t rc_nentries = %zu;\n", pairs.size());
    const size_t size = std::max<size_t>(pairs.size(), 1);
    fprintf(en.f, "extern const uint32_t rc_keys[%zu] = {\n", size);
    for (auto [k, v] : pairs) fprintf(en.f, "    0x%08x,\n", k);
    if (pairs.empty()) fprintf(en.f, "    0,\n");
    fprintf(en.f, "};\nextern const uint32_t rc_vals[%zu] = {\n", size);
    for (auto [k, v] : pairs) fprintf(en.f, "    0x%08x,\n", v);
    if (pairs.empty()) fprintf(en.f, "    0,\n");
    fprintf(en.f, "};\n");
    if (!en.close()) return false;

    printf("rctrans: %zu blocks, %zu instructions, %zu encodings, %zu entries\n", blocks.size(), insns,
           encs.size(), pairs.size());
    return true;
}

// Instruction functions for a list of encodings, and an index of them.
bool emit_encodings(const std::string& dir, const char* list) {
    FILE* f = fopen(list, "r");
    if (!f) {
        fprintf(stderr, "rctrans: cannot open %s: %s\n", list, strerror(errno));
        return false;
    }
    std::vector<Encoding> encs;
    std::set<std::vector<uint16_t>> seen;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        unsigned w[kMaxWords];
        int got = sscanf(line, "%x %x %x %x %x", &w[0], &w[1], &w[2], &w[3], &w[4]);
        if (got < 1 || got != insn_words(uint16_t(w[0])) || never_translated(uint16_t(w[0]))) continue;
        std::vector<uint16_t> e(w, w + got);
        if (seen.insert(e).second) encs.push_back(Encoding{e});
    }
    fclose(f);
    if (!emit_insns(dir, encs)) return false;
    Out o;
    if (!o.open(dir, "rc_index.cpp")) return false;
    fprintf(o.f, "// Generated by tools/rctrans: the encodings of rc_insn00..15 and their functions.\n");
    fprintf(o.f, "#include \"rc_index.h\"\n\n");
    for (size_t k = 0; k < encs.size(); k++) fprintf(o.f, "void rcI%zu(m68k_cpu* c);\n", k);
    fprintf(o.f, "\nextern const int rc_index_count = %zu;\nextern const rc_index_entry rc_index[%zu] = {\n", encs.size(),
            std::max<size_t>(encs.size(), 1));
    for (size_t k = 0; k < encs.size(); k++) {
        std::vector<uint16_t> w = encs[k].w;
        w.resize(kMaxWords);
        fprintf(o.f, "    {rcI%zu, %zu, {%s}},\n", k, encs[k].w.size(), words_list(w.data(), kMaxWords).c_str());
    }
    if (encs.empty()) fprintf(o.f, "    {},\n");
    fprintf(o.f, "};\n");
    if (!o.close()) return false;
    printf("rctrans: %zu encodings\n", encs.size());
    return true;
}

bool make_dir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return true;
    fprintf(stderr, "rctrans: cannot create %s: %s\n", dir.c_str(), strerror(errno));
    return false;
}

int usage() {
    fprintf(stderr,
            "usage: rctrans capture --disc IMAGE --frames N [--script FILE]... [--state FILE] --out FILE.rcc [--cov FILE]\n"
            "       rctrans emit --out DIR FILE.rcc...\n"
            "       rctrans encodings --out DIR LIST\n");
    return 2;
}

int capture(int argc, char** argv) {
    main_options o;
    std::string out;
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "--disc") {
            o.disc_path = v;
            o.has_disc = true;
        } else if (a == "--frames") {
            o.frames = atoi(v);
        } else if (a == "--script") {
            o.scripts.emplace_back(v);
        } else if (a == "--out") {
            out = v;
        } else if (a == "--cov") {
            o.cov_path = v;
        } else if (a == "--state") {
            o.state_path = v;
            o.has_state = true;
        } else {
            return usage();
        }
    }
    if (!o.has_disc || o.frames < 0 || out.empty()) return usage();
    // The recorder's hook turns translated code off and shows us every instruction.
    o.has_cov = true;
    const bool keep_cov = !o.cov_path.empty();
    if (!keep_cov) o.cov_path = out + ".cov";
    cov_observer = observe;
    o.road = main_road::headless;
    const int applied = main_apply(o);
    const int status = applied ? applied : main_headless(o);
    cov_observer = nullptr;
    if (!keep_cov) remove(o.cov_path.c_str());
    if (status != 0) return status;
    if (!write_capture(out.c_str())) {
        fprintf(stderr, "rctrans: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("rctrans: %zu instructions captured\n", cap.nodes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "capture") return capture(argc, argv);
    if (argc < 5 || strcmp(argv[2], "--out") != 0) return usage();
    const std::string dir = argv[3];
    if (!make_dir(dir)) return 1;
    if (cmd == "emit") {
        for (int i = 4; i < argc; i++)
            if (!read_capture(argv[i])) return 1;
        return emit_all(dir) ? 0 : 1;
    }
    if (cmd == "encodings") return emit_encodings(dir, argv[4]) ? 0 : 1;
    return usage();
}
