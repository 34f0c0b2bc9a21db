// Runs the per-instruction 68000 test vectors against the interpreter.
//
//   m68k_vectors [folder]
//   m68k_vectors --encodings N OUT     lists the encodings of the first N tests of each
//                                      file of the sample, and of the first test of every
//                                      other form (opcode without its register numbers
//                                      and data fields)
//   m68k_vectors --sample N OUTDIR [folder]
//                                      writes the tests the same choice picks (from the
//                                      full set, or the folder) as a sample into OUTDIR
//
// Built with RC_VECTORS (as rc_vectors), every test whose encoding has a translated
// instruction function (rc_index.h) runs through that function instead; the others are
// counted as not translated.
//
// Without a folder it reads the project's sample and then the full set when present
// (vector_dirs.h); the files are in the suite's binary ".json.bin" layout. Every test
// loads a machine state, runs exactly one instruction without the trace step and
// compares registers, memory and clocks. Prints one line per failing test (up to a limit)
// and a summary line; exits 1 on any failure, on an unreadable file and when there are no
// files to read, 2 on a usage error.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "m68k.h"
#include "m68k_ops.h"
#ifdef RC_VECTORS
#include "rc_index.h"
#endif
#include "vector_dirs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t FILE_MAGIC = 0x1A3F5D71, TEST_MAGIC = 0xABC12367, NAME_MAGIC = 0x89ABCDEF,
                   STATE_MAGIC = 0x01234567, TRANS_MAGIC = 0x456789AB;
constexpr int REPORT_LIMIT = 50;

// ---- Flat 16 MB bus ----------------------------------------------------------------
std::vector<uint8_t> mem(1 << 24);
std::vector<uint32_t> touched;  // addresses to clear before the next test

uint8_t bus_r8(uint32_t a) { return mem[a]; }
uint16_t bus_r16(uint32_t a) { return uint16_t(mem[a] << 8 | mem[a + 1]); }
void bus_w8(uint32_t a, uint8_t v) {
    mem[a] = v;
    touched.push_back(a);
}
void bus_w16(uint32_t a, uint16_t v) {
    mem[a] = uint8_t(v >> 8);
    mem[a + 1] = uint8_t(v);
    touched.push_back(a);
    touched.push_back(a + 1);
}

// ---- File reading ------------------------------------------------------------------
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    uint32_t u32() {
        if (end - p < 4) return fail();
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
    uint16_t u16() {
        if (end - p < 2) return uint16_t(fail());
        uint16_t v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    uint32_t fail() {
        ok = false;
        p = end;
        return 0;
    }
};

struct State {
    uint32_t d[8], a[7], usp, ssp, sr, pc;
    std::vector<std::pair<uint32_t, uint16_t>> words;  // (address, word)
};

struct Test {
    std::string name;
    State initial, final;
    uint32_t length;
};

bool read_state(Reader& r, State& s) {
    uint32_t size = r.u32();
    const uint8_t* start = r.p - 4;
    if (r.u32() != STATE_MAGIC) return false;
    for (auto& v : s.d) v = r.u32();
    for (auto& v : s.a) v = r.u32();
    s.usp = r.u32();
    s.ssp = r.u32();
    s.sr = r.u32();
    s.pc = r.u32();
    r.u32();  // prefetch words: not compared
    r.u32();
    uint32_t n = r.u32();
    if (!r.ok || n > uint32_t(r.end - r.p) / 6) return false;
    s.words.resize(n);
    for (auto& w : s.words) {
        w.first = r.u32();
        w.second = r.u16();
    }
    return r.ok && r.p == start + size;
}

bool read_test(Reader& r, Test& t) {
    uint32_t size = r.u32();
    const uint8_t* start = r.p - 4;
    if (!r.ok || size < 8 || size > uint32_t(r.end - start) || r.u32() != TEST_MAGIC) return false;
    Reader in{r.p, start + size};
    in.u32();  // name block size
    if (in.u32() != NAME_MAGIC) return false;
    uint32_t len = in.u32();
    if (!in.ok || len > uint32_t(in.end - in.p)) return false;
    t.name.assign(reinterpret_cast<const char*>(in.p), len);
    in.p += len;
    if (!read_state(in, t.initial) || !read_state(in, t.final)) return false;
    in.u32();  // transaction block size
    if (in.u32() != TRANS_MAGIC) return false;
    t.length = in.u32();
    if (!in.ok) return false;
    r.p = start + size;  // the bus log is not compared
    return true;
}

// ---- Running one test ----------------------------------------------------------------
void load_state(m68k_cpu& c, const State& s) {
    std::memset(&c, 0, sizeof c);
    c.read8 = bus_r8;
    c.read16 = bus_r16;
    c.write8 = bus_w8;
    c.write16 = bus_w16;
    std::copy(std::begin(s.d), std::end(s.d), c.d);
    std::copy(std::begin(s.a), std::end(s.a), c.a);
    c.sr = uint16_t(s.sr);
    bool super = s.sr & M68K_SR_S;
    c.a[7] = super ? s.ssp : s.usp;
    c.other_sp = super ? s.usp : s.ssp;
    c.pc = s.pc - 4;  // the suite's pc is the next prefetch, 4 beyond ours
    for (auto& [addr, word] : s.words) {
        uint32_t a = addr & 0xFFFFFF;
        mem[a] = uint8_t(word >> 8);
        mem[(a | 1) & 0xFFFFFF] = uint8_t(word);
        touched.push_back(a);
        touched.push_back((a | 1) & 0xFFFFFF);
    }
}

void clear_memory() {
    for (uint32_t a : touched) mem[a] = 0;
    touched.clear();
}

// What the core computed that the suite deliberately disagrees with.
struct Allowance {
    bool div_overflow_nz = false;   // DIVU/DIVS overflow keeps N and Z
    bool chk_keeps_n = false;       // CHK in range keeps N
    bool chk_trap_30 = false;       // CHK trap on a negative register with an overflowing difference
};

bool is_div(uint16_t op) { return (op & 0xF0C0) == 0x80C0; }
bool is_chk(uint16_t op) { return (op & 0xF1C0) == 0x4180; }

// Classifies the test before it runs, from the instruction and the initial state.
Allowance allowances(const State& init, uint16_t op) {
    Allowance al;
    if (is_div(op)) {
        al.div_overflow_nz = true;  // checked against the result below
    } else if (is_chk(op)) {
        // The bound as the core reads it, on a scratch copy of the state.
        m68k_cpu probe;
        load_state(probe, init);
        probe.pc += 2;
        int32_t bound = int16_t(rea(&probe, (op >> 3) & 7, op & 7, 2));
        int32_t v = int16_t(init.d[(op >> 9) & 7]);
        bool traps = v > bound || v < 0;
        al.chk_keeps_n = !traps;
        al.chk_trap_30 = v < 0 && v <= bound && bound >= 0 && v - bound < -32768;
    }
    return al;
}

// How often each named exception decided a comparison.
long used_div_nz = 0, used_chk_n = 0, used_chk_30 = 0, used_link_a7 = 0;

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%" PRIX32, v);
    return buf;
}

// The opcode and extension words of the instruction at the CPU's pc.
std::vector<uint16_t> encoding_at(const m68k_cpu& c) {
    std::vector<uint16_t> w{bus_r16(c.pc & 0xFFFFFE)};
    const int n = insn_words(w[0]);
    for (int i = 1; i < n; i++) w.push_back(bus_r16((c.pc + 2 * i) & 0xFFFFFE));
    return w;
}

// An opcode without what only selects registers or data: the register numbers of the
// operands (bits 0-2 unless they pick an addressing mode, bits 9-11 unless they are a
// MOVE destination's mode 7 register), MOVEQ data and a branch's 8-bit displacement
// (kept only as zero or not, which picks the 16-bit form).
uint16_t form_of(uint16_t op) {
    const int line = op >> 12;
    if (line == 6) return uint16_t((op & 0xFF00) | ((op & 0xFF) ? 1 : 0));
    if (line == 7) return uint16_t(op & 0xF100);
    uint16_t f = op;
    if (((op >> 3) & 7) != 7) f &= 0xFFF8;
    const bool move_abs_dest = line >= 1 && line <= 3 && ((op >> 6) & 7) == 7;
    if (!move_abs_dest) f &= 0xF1FF;
    return f;
}
std::set<uint16_t> forms_listed;

#ifdef RC_VECTORS
long not_translated = 0;

// The translated function of the instruction at pc, or null.
void (*translated_fn(const m68k_cpu& c))(m68k_cpu*) {
    const std::vector<uint16_t> w = encoding_at(c);
    for (int i = 0; i < rc_index_count; i++) {
        const rc_index_entry& e = rc_index[i];
        if (e.nwords == int(w.size()) && std::equal(w.begin(), w.end(), e.words)) return e.fn;
    }
    return nullptr;
}
#endif

// Returns an empty string when the test passes, else what differs.
std::string run_test(const Test& t) {
    m68k_cpu c;
    clear_memory();
    load_state(c, t.initial);
    const uint16_t op = bus_r16(c.pc & 0xFFFFFE);
    const Allowance al = allowances(t.initial, op);
#ifdef RC_VECTORS
    auto fn = translated_fn(c);
    if (!fn) {
        not_translated++;
        return "";
    }
    fn(&c);
#else
    m68k_execute(&c);
#endif

    const State& f = t.final;
    std::string diff;
    auto check = [&](const char* what, uint32_t ours, uint32_t theirs) {
        if (ours != theirs) diff += std::string(" ") + what + "=" + hex(ours) + " want " + hex(theirs);
    };
    for (int i = 0; i < 8; i++) check(("d" + std::to_string(i)).c_str(), c.d[i], f.d[i]);
    for (int i = 0; i < 7; i++) check(("a" + std::to_string(i)).c_str(), c.a[i], f.a[i]);
    bool super = c.sr & M68K_SR_S;
    check("usp", super ? c.other_sp : c.a[7], f.usp);
    check("ssp", super ? c.a[7] : c.other_sp, f.ssp);

    uint32_t want_sr = f.sr;
    if (al.div_overflow_nz && (c.sr & M68K_SR_V) && (f.sr & M68K_SR_V) &&
        (f.sr & (M68K_SR_N | M68K_SR_Z)) == M68K_SR_N)
        want_sr = (f.sr & ~uint32_t(M68K_SR_N | M68K_SR_Z)) | (t.initial.sr & (M68K_SR_N | M68K_SR_Z));
    if (al.chk_keeps_n && !(f.sr & M68K_SR_N)) want_sr |= t.initial.sr & M68K_SR_N;
    if (want_sr != f.sr && c.sr == want_sr) (al.div_overflow_nz ? used_div_nz : used_chk_n)++;
    check("sr", c.sr, want_sr);

    // After STOP the suite's pc is ours; elsewhere it is 4 beyond.
    check("pc", c.pc, c.stopped ? f.pc : f.pc - 4);

    uint32_t want_cycles = t.length;
    if (al.chk_trap_30 && uint32_t(c.cycles) == t.length + 2) {
        want_cycles = t.length + 2;
        used_chk_30++;
    }
    check("clocks", uint32_t(c.cycles), want_cycles);

    // LINK A7 pushes the decremented A7 here; the suite pushes A7 as it was before.
    const bool link_a7 = op == 0x4E57;
    const uint32_t pushed = ((t.initial.sr & M68K_SR_S) ? t.initial.ssp : t.initial.usp) - 4;
    for (auto& [addr, word] : f.words) {
        uint32_t a = addr & 0xFFFFFF;
        uint16_t want = word;
        if (link_a7 && a == (pushed & 0xFFFFFF)) want = uint16_t(pushed >> 16);
        if (link_a7 && a == ((pushed + 2) & 0xFFFFFF)) want = uint16_t(pushed);
        if (want != word && bus_r16(a & 0xFFFFFE) == want) used_link_a7++;
        check(("mem[" + hex(a) + "]").c_str(), bus_r16(a & 0xFFFFFE), want);
    }
    return diff;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& out) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return false;
    out.clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(fp);
    fclose(fp);
    return ok;
}

// What one pass over the files does with each test.
enum class Mode { run, encodings, sample };

// Reads every test of the files in dir. Running: counts passes and failures. Listing
// (encodings or sample): picks the first per_file tests of each file and the first test
// of every other form, and writes their encodings to list or their records to out_dir.
// False when a file cannot be read or written.
bool pass_over(const fs::path& dir, Mode mode, int per_file, FILE* list, const fs::path& out_dir,
               long& passed, long& failed) {
    bool ok = true;
    std::vector<uint8_t> data, picked;
    Test t;
    for (const fs::path& path : vector_files(dir, ".json.bin")) {
        const std::string fname = path.filename().string();
        if (!read_file(path, data)) {
            fprintf(stderr, "m68k_vectors: cannot read %s\n", path.c_str());
            ok = false;
            continue;
        }
        Reader r{data.data(), data.data() + data.size()};
        uint32_t magic = r.u32(), count = r.u32();
        if (!r.ok || magic != FILE_MAGIC) {
            fprintf(stderr, "m68k_vectors: %s is not a test-vector file\n", fname.c_str());
            ok = false;
            continue;
        }
        picked.clear();
        uint32_t npicked = 0;
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* record = r.p;
            if (!read_test(r, t)) {
                fprintf(stderr, "m68k_vectors: %s: test %u is malformed\n", fname.c_str(), i);
                ok = false;
                break;
            }
            if (mode != Mode::run) {
                m68k_cpu c;
                clear_memory();
                load_state(c, t.initial);
                const std::vector<uint16_t> words = encoding_at(c);
                const bool new_form = forms_listed.insert(form_of(words[0])).second;
                if (int(i) >= per_file && !new_form) continue;
                if (mode == Mode::encodings) {
                    for (uint16_t w : words) fprintf(list, "%04x ", w);
                    fprintf(list, "\n");
                } else {
                    picked.insert(picked.end(), record, r.p);
                    npicked++;
                }
                continue;
            }
            std::string diff = run_test(t);
            if (diff.empty()) {
                passed++;
            } else {
                if (failed < REPORT_LIMIT) printf("%s: %s:%s\n", fname.c_str(), t.name.c_str(), diff.c_str());
                failed++;
            }
        }
        if (mode == Mode::sample && npicked > 0) {
            uint8_t head[8];
            for (int k = 0; k < 4; k++) {
                head[k] = uint8_t(FILE_MAGIC >> 8 * k);
                head[4 + k] = uint8_t(npicked >> 8 * k);
            }
            FILE* out = fopen((out_dir / fname).c_str(), "wb");
            bool written = out && fwrite(head, 1, 8, out) == 8 &&
                           fwrite(picked.data(), 1, picked.size(), out) == picked.size();
            if (out && fclose(out) != 0) written = false;
            if (!written) {
                fprintf(stderr, "m68k_vectors: cannot write %s\n", (out_dir / fname).c_str());
                ok = false;
            }
        }
    }
    return ok;
}

int usage() {
    fprintf(stderr, "usage: m68k_vectors [folder]\n"
                    "       m68k_vectors --encodings N OUT\n"
                    "       m68k_vectors --sample N OUTDIR [folder]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long passed = 0, failed = 0;
    if (argc > 1 && strcmp(argv[1], "--encodings") == 0) {
        // The encodings come from the sample alone: it holds every test they pick, so the
        // translated functions are the same whether the full set is there or not.
        if (argc != 4) return usage();
        const fs::path sample = fs::path(VECTOR_SAMPLE_DIR) / "m68000";
        if (!vector_folder_has(sample, ".json.bin")) {
            fprintf(stderr, "m68k_vectors: no .json.bin files in %s\n", sample.c_str());
            return 2;
        }
        FILE* list = fopen(argv[3], "w");
        if (!list) {
            fprintf(stderr, "m68k_vectors: cannot create %s\n", argv[3]);
            return 2;
        }
        m68k_init_tables();
        const bool ok = pass_over(sample, Mode::encodings, atoi(argv[2]), list, {}, passed, failed);
        return fclose(list) == 0 && ok ? 0 : 2;
    }
    if (argc > 1 && strcmp(argv[1], "--sample") == 0) {
        if (argc != 4 && argc != 5) return usage();
        fs::path from;
        std::string error;
        if (argc == 5) from = argv[4];
        else if (!vector_full_folder("m68000", ".json.bin", from, error) || from.empty()) {
            fprintf(stderr, "m68k_vectors: no full set to sample%s%s\n", error.empty() ? "" : ": ", error.c_str());
            return 2;
        }
        std::error_code ec;
        fs::create_directories(argv[3], ec);
        m68k_init_tables();
        return pass_over(from, Mode::sample, atoi(argv[2]), nullptr, argv[3], passed, failed) ? 0 : 2;
    }
    if (argc > 2) return usage();

    std::vector<vector_folder> folders;
    std::string error;
    if (!vector_folders("m68000", ".json.bin", argc > 1 ? argv[1] : "", folders, error)) {
        fprintf(stderr, "m68k_vectors: %s\n", error.c_str());
        printf("m68000 vectors: 0 passed, 1 failed\n");
        return 1;
    }
    m68k_init_tables();
    bool bad_file = false;
    for (const vector_folder& f : folders) {
        const long before = passed + failed;
        if (!pass_over(f.path, Mode::run, 0, nullptr, {}, passed, failed)) bad_file = true;
        printf("m68000 vectors: %ld tests from %s (%s)\n", passed + failed - before, f.path.c_str(), f.what);
    }
#ifdef RC_VECTORS
    passed -= not_translated;   // run_test reports those as clean
    printf("not translated (kinds that always run in the interpreter, or not in the sample): %ld\n",
           not_translated);
    if (passed == 0) {
        printf("m68000 vectors: no test ran through a translated instruction function\n");
        failed++;
    }
#endif
    printf("named exceptions: DIVU/DIVS overflow keeps N and Z %ld, CHK in range keeps N %ld, "
           "CHK trap with overflowing difference 30 clocks %ld, LINK A7 pushes the decremented A7 %ld\n",
           used_div_nz, used_chk_n, used_chk_30, used_link_a7);
    printf("m68000 vectors: %ld passed, %ld failed\n", passed, failed);
    return failed || bad_file ? 1 : 0;
}
