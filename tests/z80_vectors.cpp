// Runs the per-instruction Z80 test vectors (text files, one test per line) against
// our core.
//
//   z80_vectors [folder]
//   z80_vectors --sample N OUTDIR [folder]   writes the first N tests of each file (of
//                                            the full set, or the folder) into OUTDIR
//
// Without a folder it reads the project's sample and then the full set when present
// (vector_dirs.h); finding no files at all is a failure. Prints the first failures and
// ends with "z80 vectors: N passed, N failed".
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vector_dirs.h"
#include "z80cpu.h"

namespace {

constexpr int kFailureLimit = 20;

// Register fields of a test line, in the file's order.
enum Field {
  PC, SP, A, F, B, C, D, E, H, L, I, R, IX, IY, AF2, BC2, DE2, HL2, WZ, IM, IFF1, IFF2, EI, P, Q,
  kFields
};
constexpr const char* kFieldName[kFields] = {
    "pc", "sp", "a", "f", "b", "c", "d", "e", "h", "l", "i", "r", "ix",
    "iy", "af'", "bc'", "de'", "hl'", "wz", "im", "iff1", "iff2", "ei", "p", "q"};

struct PortAccess {
  uint16_t port;
  uint8_t value;
  bool write;
};

struct Vector {
  std::string name;
  uint32_t before[kFields], after[kFields];
  std::vector<std::pair<uint16_t, uint8_t>> mem_before, mem_after;
  int cycles;
  std::vector<PortAccess> ports;
};

// Deliberate differences between our core and the suite, each named with its reason.
// An entry names the tests (by the start of their name), one register and the bits of
// it that may differ; everything else is still compared.
struct Exception {
  const char* name_prefix;
  Field field;
  uint32_t bits;
  const char* reason;
};
// Our core clears the previous instruction's flag latch (Q) at every DD/FD prefix, so
// SCF and CCF right behind a prefix take flag bits 5 and 3 from A | F; the suite keeps
// Q across the prefix. Only those two bits of F (and of q, which mirrors F) may differ.
constexpr const char* kPrefixQReason = "DD/FD prefix clears Q before SCF/CCF";
constexpr Exception kExceptions[] = {
    {"DD 37", F, 0x28, kPrefixQReason}, {"DD 37", Q, 0x28, kPrefixQReason},
    {"DD 3F", F, 0x28, kPrefixQReason}, {"DD 3F", Q, 0x28, kPrefixQReason},
    {"FD 37", F, 0x28, kPrefixQReason}, {"FD 37", Q, 0x28, kPrefixQReason},
    {"FD 3F", F, 0x28, kPrefixQReason}, {"FD 3F", Q, 0x28, kPrefixQReason},
};

long exception_uses[std::size(kExceptions)];

// Test names give the opcode bytes in hex; samples may write them in either case.
bool name_starts_with(const std::string& name, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::toupper(static_cast<unsigned char>(name[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// True when got and want differ only in bits a named exception allows for this test.
bool excepted(const std::string& name, Field f, uint32_t got, uint32_t want) {
  for (const Exception& e : kExceptions) {
    if (e.field != f || !name_starts_with(name, e.name_prefix)) continue;
    if (((got ^ want) & ~e.bits) == 0) {
      exception_uses[&e - kExceptions]++;
      return true;
    }
  }
  return false;
}

// ---- the machine the core sees: flat 64 KB and a scripted port log ----
uint8_t mem[65536];
std::vector<uint16_t> touched;  // addresses to clear before the next test
const std::vector<PortAccess>* port_script;
size_t port_pos;
std::string port_error;

uint8_t t_read(uint16_t a) { return mem[a]; }
void t_write(uint16_t a, uint8_t v) {
  mem[a] = v;
  touched.push_back(a);
}
void port_mismatch(const char* what, uint16_t port, uint8_t value) {
  if (!port_error.empty()) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "unexpected %s port 0x%04X value 0x%02X (access %zu)", what,
                port, value, port_pos);
  port_error = buf;
}
uint8_t t_in(uint16_t port) {
  if (port_pos < port_script->size()) {
    const PortAccess& p = (*port_script)[port_pos];
    if (!p.write && p.port == port) {
      port_pos++;
      return p.value;
    }
  }
  port_mismatch("read of", port, 0);
  port_pos++;
  return 0xFF;
}
void t_out(uint16_t port, uint8_t value) {
  if (port_pos < port_script->size()) {
    const PortAccess& p = (*port_script)[port_pos];
    if (p.write && p.port == port && p.value == value) {
      port_pos++;
      return;
    }
  }
  port_mismatch("write to", port, value);
  port_pos++;
}

// ---- parsing ----
bool parse_regs(const std::string& s, uint32_t* out) {
  std::istringstream in(s);
  for (int i = 0; i < kFields; i++)
    if (!(in >> out[i])) return false;
  return true;
}
bool parse_mem(const std::string& s, std::vector<std::pair<uint16_t, uint8_t>>& out) {
  std::istringstream in(s);
  std::string item;
  while (in >> item) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    out.emplace_back(uint16_t(std::stoul(item.substr(0, eq))),
                     uint8_t(std::stoul(item.substr(eq + 1))));
  }
  return true;
}
bool parse_ports(const std::string& s, std::vector<PortAccess>& out) {
  std::istringstream in(s);
  std::string item;
  while (in >> item) {
    size_t eq = item.find('='), colon = item.find(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) return false;
    out.push_back({uint16_t(std::stoul(item.substr(0, eq))),
                   uint8_t(std::stoul(item.substr(eq + 1, colon - eq - 1))),
                   item.substr(colon + 1) == "w"});
  }
  return true;
}
bool parse_line(const std::string& line, Vector& v) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    f.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (f.size() != 7) return false;
  try {
    v.name = f[0];
    v.cycles = std::stoi(f[5]);
    return parse_regs(f[1], v.before) && parse_regs(f[3], v.after) &&
           parse_mem(f[2], v.mem_before) && parse_mem(f[4], v.mem_after) &&
           parse_ports(f[6], v.ports);
  } catch (const std::exception&) {
    return false;
  }
}

void load(z80_cpu& c, const uint32_t* r) {
  c.pc = uint16_t(r[PC]);
  c.sp = uint16_t(r[SP]);
  c.af = uint16_t(r[A] << 8 | r[F]);
  c.bc = uint16_t(r[B] << 8 | r[C]);
  c.de = uint16_t(r[D] << 8 | r[E]);
  c.hl = uint16_t(r[H] << 8 | r[L]);
  c.i = uint8_t(r[I]);
  c.r = uint8_t(r[R]);
  c.ix = uint16_t(r[IX]);
  c.iy = uint16_t(r[IY]);
  c.af2 = uint16_t(r[AF2]);
  c.bc2 = uint16_t(r[BC2]);
  c.de2 = uint16_t(r[DE2]);
  c.hl2 = uint16_t(r[HL2]);
  c.wz = uint16_t(r[WZ]);
  c.im = uint8_t(r[IM]);
  c.iff1 = uint8_t(r[IFF1]);
  c.iff2 = uint8_t(r[IFF2]);
  c.ei_delay = uint8_t(r[EI]);
  c.ir_read = uint8_t(r[P]);
  c.q = uint8_t(r[Q]);
}
void save(const z80_cpu& c, uint32_t* r) {
  r[PC] = c.pc;
  r[SP] = c.sp;
  r[A] = c.af >> 8;
  r[F] = c.af & 0xFF;
  r[B] = c.bc >> 8;
  r[C] = c.bc & 0xFF;
  r[D] = c.de >> 8;
  r[E] = c.de & 0xFF;
  r[H] = c.hl >> 8;
  r[L] = c.hl & 0xFF;
  r[I] = c.i;
  r[R] = c.r;
  r[IX] = c.ix;
  r[IY] = c.iy;
  r[AF2] = c.af2;
  r[BC2] = c.bc2;
  r[DE2] = c.de2;
  r[HL2] = c.hl2;
  r[WZ] = c.wz;
  r[IM] = c.im;
  r[IFF1] = c.iff1;
  r[IFF2] = c.iff2;
  r[EI] = c.ei_delay;
  r[P] = c.ir_read;
  r[Q] = c.q;
}

// Runs one test; returns an empty string when it passes, else what differed.
std::string run(const Vector& v) {
  for (uint16_t a : touched) mem[a] = 0;
  touched.clear();
  for (auto [a, b] : v.mem_before) {
    mem[a] = b;
    touched.push_back(a);
  }
  port_script = &v.ports;
  port_pos = 0;
  port_error.clear();

  z80_cpu c{};
  c.read = t_read;
  c.write = t_write;
  c.in = t_in;
  c.out = t_out;
  z80cpu_reset(&c);  // builds the flag tables
  load(c, v.before);
  int cycles = z80cpu_step(&c);

  std::string diff;
  char buf[128];
  uint32_t got[kFields];
  save(c, got);
  for (int f = 0; f < kFields; f++) {
    if (got[f] == v.after[f] || excepted(v.name, Field(f), got[f], v.after[f])) continue;
    std::snprintf(buf, sizeof buf, " %s=%u (want %u)", kFieldName[f], got[f], v.after[f]);
    diff += buf;
  }
  for (auto [a, b] : v.mem_after) {
    if (mem[a] == b) continue;
    std::snprintf(buf, sizeof buf, " mem[%u]=%u (want %u)", a, mem[a], b);
    diff += buf;
  }
  if (cycles != v.cycles) {
    std::snprintf(buf, sizeof buf, " cycles=%d (want %d)", cycles, v.cycles);
    diff += buf;
  }
  if (!port_error.empty()) diff += " " + port_error;
  else if (port_pos != v.ports.size()) {
    std::snprintf(buf, sizeof buf, " %zu of %zu port accesses made", port_pos, v.ports.size());
    diff += buf;
  }
  return diff;
}

// Runs every test of one folder's files.
void run_folder(const std::filesystem::path& dir, long& passed, long& failed) {
  for (const auto& path : vector_files(dir, ".txt")) {
    std::ifstream in(path);
    if (!in) {
      std::printf("FAIL %s: cannot read\n", path.c_str());
      failed++;
      continue;
    }
    std::string line;
    long line_no = 0;
    while (std::getline(in, line)) {
      line_no++;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      Vector v;
      std::string diff;
      if (!parse_line(line, v)) diff = " unreadable test line";
      else diff = run(v);
      if (diff.empty()) {
        passed++;
        continue;
      }
      if (failed < kFailureLimit)
        std::printf("FAIL %s:%ld [%s]%s\n", path.filename().c_str(), line_no, v.name.c_str(),
                    diff.c_str());
      failed++;
    }
  }
}

// Copies the first n test lines of every file of from into to.
bool write_sample(const std::filesystem::path& from, const std::filesystem::path& to, int n) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  for (const auto& path : vector_files(from, ".txt")) {
    std::ifstream in(path);
    std::ofstream out(to / path.filename(), std::ios::binary);
    std::string line;
    for (int k = 0; k < n && std::getline(in, line);)
      if (!line.empty()) {
        out << line << '\n';
        k++;
      }
    if (!in.good() && !in.eof()) return false;
    out.close();
    if (!out) {
      std::fprintf(stderr, "z80_vectors: cannot write %s\n", (to / path.filename()).c_str());
      return false;
    }
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: z80_vectors [folder]\n       z80_vectors --sample N OUTDIR [folder]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--sample") {
    if (argc != 4 && argc != 5) return usage();
    std::filesystem::path from;
    std::string error;
    if (argc == 5) from = argv[4];
    else if (!vector_full_folder("z80", ".txt", from, error) || from.empty()) {
      std::fprintf(stderr, "z80_vectors: no full set to sample%s%s\n", error.empty() ? "" : ": ",
                   error.c_str());
      return 2;
    }
    return write_sample(from, argv[3], std::atoi(argv[2])) ? 0 : 2;
  }
  if (argc > 2) return usage();

  std::vector<vector_folder> folders;
  std::string error;
  if (!vector_folders("z80", ".txt", argc == 2 ? argv[1] : "", folders, error)) {
    std::fprintf(stderr, "z80_vectors: %s\n", error.c_str());
    std::printf("z80 vectors: 0 passed, 1 failed\n");
    return 1;
  }
  long passed = 0, failed = 0;
  for (const vector_folder& f : folders) {
    const long before = passed + failed;
    run_folder(f.path, passed, failed);
    std::printf("z80 vectors: %ld tests from %s (%s)\n", passed + failed - before, f.path.c_str(), f.what);
  }
  for (size_t i = 0; i < std::size(kExceptions); i++)
    if (exception_uses[i])
      std::printf("named exception %s %s (%s): %ld tests\n", kExceptions[i].name_prefix,
                  kFieldName[kExceptions[i].field], kExceptions[i].reason, exception_uses[i]);
  std::printf("z80 vectors: %ld passed, %ld failed\n", passed, failed);
  return failed ? 1 : 0;
}
