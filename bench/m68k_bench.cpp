// 68000 interpreter speed: a fixed workload of moves, arithmetic, branches, MOVEM and
// memory-to-memory copies run through m68k_step on a flat bus for a few seconds.
// Prints millions of instructions per second and the multiple of a 7.67 MHz 68000.
//   m68k_bench [seconds [slices]]
// With a number of slices the run stops after them: a fixed workload, for counting host
// instructions (valgrind --tool=callgrind m68k_bench 1000 20000).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "m68k.h"

namespace {

std::vector<uint8_t> mem(1 << 24);

uint8_t r8(uint32_t a) { return mem[a]; }
uint16_t r16(uint32_t a) { return uint16_t(mem[a] << 8 | mem[a + 1]); }
void w8(uint32_t a, uint8_t v) { mem[a] = v; }
void w16(uint32_t a, uint16_t v) {
    mem[a] = uint8_t(v >> 8);
    mem[a + 1] = uint8_t(v);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const long max_slices = argc > 2 ? std::atol(argv[2]) : -1;
    const char* path = GUEST_DIR "/m68k_bench_mix.bin";
    FILE* fp = fopen(path, "rb");
    if (!fp) {
        fprintf(stderr, "m68k_bench: cannot open %s\n", path);
        return 1;
    }
    size_t n = fread(mem.data(), 1, 0x10000, fp);
    fclose(fp);
    if (n < 0x400) {
        fprintf(stderr, "m68k_bench: %s is too short\n", path);
        return 1;
    }

    // Source data for the copy loop, so the compare and the branches vary.
    for (uint32_t i = 0; i < 0x100; i++) mem[0x8000 + i] = uint8_t(i * 37 + (i >> 3));

    m68k_cpu cpu{};
    cpu.read8 = r8;
    cpu.read16 = r16;
    cpu.write8 = w8;
    cpu.write16 = w16;
    m68k_reset(&cpu);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    uint64_t insns = 0, clocks = 0;
    double elapsed = 0;
    long slices = 0;
    while (elapsed < seconds && slices != max_slices) {
        // Slices of at most 40 clocks, as the scheduler runs the main CPU.
        for (int slice = 0; slice < 10000 && slices != max_slices; slice++, slices++) {
            cpu.cycles = 0;
            while (cpu.cycles < 40) {
                m68k_step(&cpu);
                insns++;
            }
            clocks += uint64_t(cpu.cycles);
        }
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    }
    const double mips = double(insns) / elapsed / 1e6;
    const double multiple = double(clocks) / elapsed / (53693175.0 / 7.0);
    printf("m68k: %.2f s, %llu instructions, %.1f million instructions per second, %.1f clocks per "
           "instruction, %.1fx a 7.67 MHz 68000\n",
           elapsed, static_cast<unsigned long long>(insns), mips, double(clocks) / double(insns), multiple);
    return 0;
}
